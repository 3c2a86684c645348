// Helpers of the ACL library's tests: the message of the thread's pending
// error, compiling a text, and reading a compiled buffer's sub-ACLs back.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_text.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_tree_builder.h"
#include "platform/kz_cu/cu_error.h"

namespace acltest {

// The "2650-nnn" id of the pending error's text, or "" when none.
inline std::string pending_id() {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  std::string id;
  if (cu_get_error_1(&e) == 0 && e->cu_error_id != 0 && cu_get_errmsg_1(e, &text) == 0 && text) {
    std::string t = text;
    if (t.rfind("2650-", 0) == 0) id = t.substr(0, 8);
  }
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return id;
}

using Bytes = std::vector<unsigned char>;

inline Bytes bytes_of(const sec_buffer_s& b) {
  const auto* p = static_cast<const unsigned char*>(b.value);
  return p ? Bytes(p, p + b.length) : Bytes{};
}

// Compiles text as the loader does (strict); the code of the first failure.
inline int compile(const std::string& text, sec_buffer_s* acl) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* cursor = buf.data();
  int remaining = static_cast<int>(text.size()) + 1, line = 1, rc = 0;
  acl::TreeBuilder builder;
  sec_acltree_s** trees = nullptr;
  int count = 0;
  acl->length = 0;
  acl->value = nullptr;
  for (;;) {
    sec_acle_s e;
    int r = sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e);
    if (r == 0) break;
    if (r > 1) {
      rc = r;
      break;
    }
    if (e.type && (rc = builder.add(&e))) break;
  }
  if (rc == 0) rc = builder.take(&trees, &count);
  if (rc == 0) rc = sec__acltrees_to_acl(trees, count, acl);
  sec__free_acltrees(trees, count);
  return rc;
}

// "type:mech:identity:perms" of every entry, in buffer order.
inline std::vector<std::string> listing(sec_buffer_s* acl) {
  sec_aclelist_s list{};
  std::vector<std::string> out;
  if (sec_list_acl(acl, &list) != 0) return {"list failed"};
  for (int i = 0; i < list.count; ++i) {
    const sec_acle_s* e = list.entries[i];
    out.push_back(std::to_string(e->type) + ":" + e->mnemonic + ":" + (e->identity ? e->identity : "") + ":" +
                  std::to_string(e->permissions));
  }
  sec_release_aclelist(&list);
  return out;
}

}  // namespace acltest
