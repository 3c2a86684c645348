// Fuzz target of the loader's cache path: the bytes are the content of a
// current ".cacl" file beside a small ACL file (newer, the same owner and
// mode); the loader either uses it, and then it is a valid buffer, or reads
// the text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_tree.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string dir;

void put(const std::string& path, const void* data, std::size_t n, std::time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (n && write(fd, data, n) != static_cast<ssize_t>(n)) std::abort();
  fchmod(fd, 0644);
  struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
  futimens(fd, t);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (dir.empty()) {
    dir = fuzzin::private_dir("acl-cache-fuzz");
    put(dir + "/f.acl", "n r\n", 4, 1000000);
  }
  put(dir + "/f.acl.cacl", data, size, 1000001);
  for (unsigned flags : {0u, unsigned{SEC_ACL_F_CONVERT}}) {
    sec_buffer_s acl{};
    unsigned out = 0;
    int rc = sec_read_acl_file((dir + "/f.acl").c_str(), nullptr, nullptr, flags, &acl, &out);
    if (rc != 0) std::abort();  // a bad cache never fails the load
    if (!(out & SEC_ACL_F_TEXT) && sec__check_acl_buffer(&acl) != 0) std::abort();
    sec_aclelist_s list{};
    if (sec_list_acl(&acl, &list) != 0) std::abort();
    sec_release_aclelist(&list);
    sec_release_acl(&acl);
  }
  return 0;
}
