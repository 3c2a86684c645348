// Fuzz target of the readers of compiled ACL buffers that come from outside
// (a cache file, an application): the bytes are a buffer, evaluated as it
// stands, then converted and validated, listed, edited and evaluated again.
#include <fnmatch.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_eval.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_tree.h"

namespace {

int glob(const char* identity, const char* pattern) { return fnmatch(pattern, identity, 0); }

void evaluate(sec_buffer_s* acl) {
  kz_uint32_t perms = 0;
  sec__single_acle_perm(acl, SEC_ACLE_UNAUTH, nullptr, nullptr, &perms);
  sec__single_acle_perm(acl, SEC_ACLE_ANYOTHER, nullptr, nullptr, &perms);
  sec__single_acle_perm(acl, SEC_ACLE_USER, "unix", "opsb", &perms);
  sec__single_acle_perm(acl, SEC_ACLE_EXPANDED, "unix", "opsb", &perms);
  sec_acl_group_s groups[] = {{0, const_cast<char*>("staff")}, {0, const_cast<char*>("zzz")}};
  sec__group_acles_perm(acl, 2, groups, &perms);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sec__register_id_expander("unix", glob);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  sec_buffer_s raw{static_cast<std::int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  evaluate(&raw);
  sec_aclelist_s list{};
  sec_list_acl(&raw, &list);
  sec_release_aclelist(&list);

  if (sec_convert_acl_to_host(1, &raw) != 0) return 0;
  evaluate(&raw);
  if (sec_list_acl(&raw, &list) == 0) sec_release_aclelist(&list);
  sec_list_acl_by_type(&raw, SEC_ACLE_USER, nullptr, &list);
  sec_release_aclelist(&list);

  // Edits on a copy the library owns; what they leave must stay valid.
  sec_buffer_s copy{};
  if (sec_read_acl_from_data(raw.length, raw.value, &copy) != 0) return 0;
  sec_acle_s* e = nullptr;
  if (sec_create_acle(SEC_ACLE_USER, 0x3, "unix", "opsb", &e) == 0) {
    int added = sec_add_acle_to_acl(e, &copy);
    if (copy.length && sec__check_acl_buffer(&copy) != 0 && added == 0) std::abort();
    sec_del_acle_from_acl(e, &copy);
    sec_release_acle(e);
  }
  if (sec_create_acle(SEC_ACLE_GROUP, 0x1, nullptr, "staff", &e) == 0) {
    sec_del_acle_from_acl(e, &copy);
    sec_release_acle(e);
  }
  evaluate(&copy);
  sec_release_acl(&copy);
  std::free(copy.value);
  return 0;
}
