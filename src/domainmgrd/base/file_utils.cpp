#include "domainmgrd/base/file_utils.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

int remove_entry(const char* path, const struct stat*, int flag, struct FTW*) {
  int rc = flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
  return rc == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

void remove_link(const char* path) {
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path);
}

int remove_tree(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0 || errno == ENOENT ? 0 : -1;
  return ::nftw(path, remove_entry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0 ? 0 : -1;
}

int mkdir_replace(const char* path, unsigned mode, int replace) {
  auto make = [&] {
    if (::mkdir(path, static_cast<mode_t>(mode)) != 0) return false;
    // The domain's tree is made under the file-creation mask 022; the mask is
    // the process's, and other threads create files meanwhile, so it is not
    // set: the directory gets the mode that mask gives instead.
    if (::chmod(path, static_cast<mode_t>(mode & ~022u)) != 0) return false;
    return true;
  };
  if (make()) return 0;
  if (errno == EEXIST && replace == 1) {
    // Removed here, not by a command line ("rm -rf <path>"): the path holds
    // a domain id another node sent, which a shell would read as syntax. A
    // removal that leaves something behind is seen as mkdir's failure.
    remove_tree(path);
    if (make()) return 0;
  }
  throw norq_rmf::RMOperError("mkdir_replace", __LINE__, __FILE__, "mkdir", errno);
}

void write_file_replace(const std::string& path, const std::string& content, mode_t mode, const FileWriteNames& n) {
  // One writer at a time in this process: two writers of one file (the
  // node tables from a fetch and from a commit, the security node file
  // from two changes) would share the temporary name, and one would rename
  // the other's half-written file into place or find its own gone.
  static std::mutex writers;
  std::lock_guard<std::mutex> one(writers);
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw norq_rmf::RMOperError(n.function, __LINE__, __FILE__, n.open, errno);
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw norq_rmf::RMOperError(n.function, __LINE__, __FILE__, what, e);
  };
  if (::fchmod(fd, mode) != 0) fail(n.write);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail(n.write);
    done += static_cast<std::size_t>(w);
  }
  if (::fdatasync(fd) != 0) fail(n.sync);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw norq_rmf::RMOperError(n.function, __LINE__, __FILE__, n.close, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw norq_rmf::RMOperError(n.function, __LINE__, __FILE__, n.rename, e);
  }
}

bool read_small_file(const std::string& path, std::size_t limit, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (r == 0) break;
    if (out->size() + static_cast<std::size_t>(r) > limit) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    out->append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return true;
}

int getToken(char** start, int* length) {
  *length = 0;
  char* p = *start;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '#' || *p == '/' || *p == '\0') return 0;
  char* q = p;
  while (*q && !std::isspace(static_cast<unsigned char>(*q))) ++q;
  if (q == p) return 0;
  *start = p;
  *length = static_cast<int>(q - p);
  return 1;
}

int DMGfputs(const char* s, std::FILE* stream, const char* function) {
  int rc = std::fputs(s, stream);
  if (rc == EOF) throw norq_rmf::RMOperError(function, __LINE__, __FILE__, "fputs", errno);
  return rc;
}
}  // namespace dmg
