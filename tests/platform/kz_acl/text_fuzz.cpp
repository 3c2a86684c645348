// Fuzz target of the text ACL reader: the bytes are an ACL file's content,
// parsed line by line (going on after errors, as the check command does with
// -c), collected into trees and compiled; the compiled buffer must pass the
// library's own validation and list back every entry added. The loader's tree
// builder, given the same entries, must refuse the same ones and compile the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_text.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_tree_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char* cursor = text.data();
  int remaining = static_cast<int>(size) + 1, line = 1;
  sec_acltree_s** trees = nullptr;
  int count = 0, added = 0;
  acl::TreeBuilder builder;
  for (int guard = 0; guard <= static_cast<int>(size) + 1; ++guard) {
    sec_acle_s e;
    int rc = sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e);
    if (rc == 0) break;
    if (rc == 1 && e.type) {
      int one = sec__add_acle_to_trees(&e, &trees, &count);
      if (builder.add(&e) != one) std::abort();
      if (one == 0) ++added;
    }
    if (rc != 1 && rc != 36 && rc != 37 && rc != 42) std::abort();
    if (remaining < 1) std::abort();
  }
  sec_acltree_s** built = nullptr;
  int builtCount = 0;
  if (builder.take(&built, &builtCount) != 0) std::abort();
  sec_buffer_s acl{}, other{};
  int a = sec__acltrees_to_acl(trees, count, &acl), b = sec__acltrees_to_acl(built, builtCount, &other);
  if (a != b || (a == 0 && (acl.length != other.length ||
                            (acl.length && std::memcmp(acl.value, other.value, static_cast<std::size_t>(acl.length))))))
    std::abort();
  sec_release_acl(&other);
  sec__free_acltrees(built, builtCount);
  if (a == 0) {
    if (sec__check_acl_buffer(&acl) != 0) std::abort();
    sec_aclelist_s list{};
    if (sec_list_acl(&acl, &list) != 0 || list.count != added) std::abort();
    sec_release_aclelist(&list);
    sec_release_acl(&acl);
  }
  sec__free_acltrees(trees, count);
  return 0;
}
