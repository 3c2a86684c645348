/*
 * Finds and makes the private directory, then opens files in it by name. private_dir reports
 * failure as an empty string, and both open functions refuse an empty directory, so its result can
 * be passed straight on.
 */
#include "nodefleetd/common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace nodefleet {

namespace {

std::string default_dir() {
  if (const char* d = std::getenv("KZ_NODEFLEET_DIR"); d && *d) return d;
  const char* root = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(root && *root ? root : "/var/kz") + "/IW/nodefleet";
}

// Makes every missing directory of `path` (the last one 0700).
void make_dirs(const std::string& path) {
  // Results of mkdir are ignored, since an existing directory is the usual case; private_dir
  // judges the outcome. For "/var/kz/IW" the loop makes "/var" and "/var/kz"; it starts at 1 to
  // skip the root slash.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

std::string private_dir() {
  std::string dir = default_dir();
  make_dirs(dir);
  struct stat st {};
  // lstat does not follow a link in the last component, so a link to a directory fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return "";
  return dir;
}

int open_private_write(const std::string& dir, const char* name) {
  if (dir.empty()) return -1;
  std::string path = dir + "/" + name;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

FILE* open_private_read(const std::string& dir, const char* name) {
  if (dir.empty()) return nullptr;
  std::string path = dir + "/" + name;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; fstat then examines the
  // very file that was opened, whatever the path names by then.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "r");
  // fdopen takes over the descriptor only when it succeeds.
  if (!f) ::close(fd);
  return f;
}

std::string exchange_dir() {
  const char* d = std::getenv("KZ_NODEFLEET_TMPDIR");
  return d && *d == '/' ? d : "/tmp";
}

}  // namespace nodefleet
