#include "platform/aclfile/acl_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace aclfile {

namespace {
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
std::string var_root() { return env_or("KZ_TAV_VAR_DIR", "/var/kz"); }
}  // namespace

std::string acl_path() { return env_or("KZ_CFG_DIR", var_root() + "/cfg") + "/kztav.acls"; }
std::string default_acl_path() { return env_or("KZ_TAV_INSTALL_DIR", "/usr/sbin/norq") + "/cfg/kztav.acls"; }
std::string lock_path() { return var_root() + "/lck/kztav.acls.lock"; }

int lock_acl_file(const std::string& path, int attempts, int* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  for (int i = 0; i < attempts; ++i) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) == 0) return fd;
    *err = errno;
    if (errno != EACCES && errno != EAGAIN) break;
    if (i + 1 < attempts) ::sleep(1);
  }
  ::close(fd);
  return -1;
}

void unlock_acl_file(int fd) {
  if (fd < 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fd, F_SETLK, &fl);
  ::close(fd);
}

}  // namespace aclfile
