// Diagnostic dumps of entries, trees, sub-ACLs and buffers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_perms.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_view.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/wire/byte_order.h"

using namespace acl;

namespace {

// The thread's pending error as text on `to`, then cleared.
void print_error(std::FILE* to, const char* format) {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text) std::fprintf(to, format, text);
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  cu_set_no_error_1();
}

// Records a dump text as an informational message and prints it unchanged.
void print_info(const char* format, int msg, ...) {
  va_list ap;
  va_start(ap, msg);
  cu_vset_error_1(kInfo, nullptr, "kzseclib.cat", 1, msg, message_text(msg), ap);
  va_end(ap);
  print_error(stderr, format);
}

}  // namespace

void sec__dump_acle(sec_acle_s* entry, sec_perm_set_s* perms, const char* prefix) {
  if (!entry) return;
  char* mech = nullptr;
  char* id = nullptr;
  char letters[33];
  int rc = sec_display_acle_id(entry, &mech, &id);
  if (rc == 0) rc = sec__translate_bitmask(entry->permissions, perms, letters);
  if (rc) {
    print_error(stderr, "%s");
  } else if (has_mechanism(entry->type)) {
    print_info("%s", kMsgDumpUser, prefix, type_letter(entry->type), mech, id, letters);
  } else if (entry->type == SEC_ACLE_GROUP) {
    print_info("%s", kMsgDumpGroup, prefix, type_letter(entry->type), id, letters);
  } else {
    print_info("%s", kMsgDumpPlain, prefix, type_letter(entry->type), letters);
  }
  std::free(mech);
  std::free(id);
  cu_set_no_error_1();
}

void sec__dump_acltree(sec_acltree_s* tree, const char* prefix) {
  std::vector<sec_acltree_s*> stack;
  sec_acltree_s* n = tree;
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    sec__dump_acle(n->entry, nullptr, prefix);
    n = n->right;
  }
}

void sec__dump_subacl(sec_subacl_s* sub, const char* prefix) {
  if (!sub) return;
  std::string pre(prefix ? prefix : "");
  if (pre.size() > 6) pre.resize(6);
  SubHead h;
  std::uint32_t avail = load_u32(sub + kSubLength, ByteOrder::kLittle);
  // The bytes are a caller's or a file's: a head that does not lie within
  // its own length is not read further.
  if (!read_subhead(sub, avail, &h)) return;
  print_info("%s\n", kMsgDumpSubacl, pre.c_str(), pre.c_str(), static_cast<int>(h.length), h.type,
             h.mnemonic ? h.mnemonic : "", static_cast<int>(h.count));
  sec_acltree_s* tree = nullptr;
  if (sec__subacl_to_acltree(sub, &tree) != 0) {
    print_error(stdout, "%s\n");
    return;
  }
  sec__dump_acltree(tree, (pre + "\t").c_str());
  sec__free_acltree(tree);
}

void sec__dump_acl(sec_buffer_s* acl) {
  if (!acl || acl->length <= 0 || !acl->value) return;
  auto* p = static_cast<std::uint8_t*>(acl->value);
  if (p[0] != kAclId || acl->length < static_cast<std::int32_t>(kHeadSize)) {
    print_info("%s\n", kMsgDumpInvalid);
    return;
  }
  std::size_t len = static_cast<std::size_t>(acl->length), count = load_u16(p + kHeadCount, ByteOrder::kLittle);
  print_info("%s\n", kMsgDumpAcl, std::to_string(len).c_str(), p[kHeadVersion], p[kHeadOrder], static_cast<int>(count));
  std::size_t pos = kHeadSize;
  for (std::size_t i = 0; i < count; ++i) {
    SubHead h;
    if (!read_subhead(p + pos, len - pos, &h)) {
      // The walk would leave the buffer: the rest is reported invalid.
      print_info("%s\n", kMsgDumpInvalid);
      return;
    }
    sec__dump_subacl(p + pos, "\t");
    pos += h.length;
  }
}
