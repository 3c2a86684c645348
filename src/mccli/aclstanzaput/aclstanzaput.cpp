// aclstanzaput: replaces, removes or adds whole stanzas of the monitoring
// daemon's ACL file from stanzas read on standard input (stanza_put.h),
// under the lock every writer of the file takes (6 attempts, 1 second
// apart). It takes no options and no operands: whatever follows its name is
// not looked at. The new file is written to "<ACL file>.<pid>" and renamed
// over the old one, after the old one became the ".orig" copy by a hard
// link, so the ACL file is never missing. It does not ask the daemon to
// refresh. Exit status 0 when the new file is in place, 1 for every failure
// (messages on standard error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "mccli/aclstanzaput/stanza_put.h"
#include "platform/aclfile/acl_paths.h"

namespace {

enum class Read { kOk, kNoOpen, kFailed };

// The whole file. Only a file that cannot be opened counts as missing: one
// that opened and then failed to read is an error, or the default copy would
// replace every stanza it held.
Read read_file(const std::string& path, std::string* text, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return Read::kNoOpen;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      ::close(fd);
      return Read::kFailed;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Read::kOk;
}

std::string dir_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int run() {
  std::vector<stanzaput::Stanza> stanzas;
  std::string error;
  if (!stanzaput::read_stanzas(stdin, &stanzas, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  if (stanzas.empty()) {
    std::fputs("No stanza input detected\n", stderr);
    return 1;
  }
  const std::string lock_path = aclfile::lock_path();
  int lock = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
  if (lock < 0) {
    std::fprintf(stderr, "Cannot open lock file %s, errno=%d\n", lock_path.c_str(), errno);
    return 1;
  }
  for (int attempt = 1;; ++attempt) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(lock, F_SETLK, &fl) == 0) break;
    if (errno != EACCES && errno != EAGAIN) {
      std::fprintf(stderr, "Cannot lock file %s, errno=%d\n", lock_path.c_str(), errno);
      return 1;
    }
    if (attempt == 6) {
      std::fprintf(stderr, "Cannot lock file %s, too many attempts\n", lock_path.c_str());
      return 1;
    }
    ::sleep(1);
  }
  // The lock is held until the process ends.

  const std::string acl = aclfile::acl_path();
  std::string text;
  int err = 0;
  Read got = read_file(acl, &text, &err);
  if (got == Read::kFailed) {
    std::fprintf(stderr, "Cannot read ACL file %s, errno = %d\n", acl.c_str(), err);
    return 1;
  }
  bool have_old = got == Read::kOk;
  if (!have_old) {
    text.clear();
    const std::string dflt = aclfile::default_acl_path();
    got = read_file(dflt, &text, &err);
    if (got != Read::kOk) {
      std::fprintf(stderr, got == Read::kNoOpen ? "Cannot open default ACL file %s, errno = %d\n"
                                                : "Cannot read default ACL file %s, errno = %d\n",
                   dflt.c_str(), err);
      return 1;
    }
  }
  std::string out;
  if (!stanzaput::rewrite(text, &stanzas, &out, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }

  const std::string tmp = acl + "." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "Cannot open temporary ACL file %s, errno = %d\n", tmp.c_str(), errno);
    return 1;
  }
  auto fail = [&] {
    ::close(fd);
    ::unlink(tmp.c_str());
    return 1;
  };
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::write(fd, out.data() + off, out.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "Cannot write to file %s, errno = %d\n", tmp.c_str(), n < 0 ? errno : ENOSPC);
      return fail();
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    std::fprintf(stderr, "Cannot data sync %s, errno = %d\n", tmp.c_str(), errno);
    return fail();
  }
  if (::close(fd) != 0) {
    std::fprintf(stderr, "Cannot write to file %s, errno = %d\n", tmp.c_str(), errno);
    ::unlink(tmp.c_str());
    return 1;
  }
  fd = -1;
  if (have_old) {
    // The backup is a second name of the old file, made under a fresh name
    // and renamed over an older backup, where a rename of the file itself
    // would leave its path empty until the new one is in place: a daemon
    // reading it then would take the default copy's grants, and a failed
    // second rename would leave no ACL file at all.
    const std::string orig = acl + ".orig";
    std::string link_tmpl = dir_of(acl) + "/.kztav.acls.orig.XXXXXX";
    std::vector<char> lname(link_tmpl.begin(), link_tmpl.end());
    lname.push_back('\0');
    int lfd = ::mkostemp(lname.data(), O_CLOEXEC);
    bool ok = lfd >= 0;
    if (ok) {
      ::close(lfd);
      ::unlink(lname.data());
      ok = ::link(acl.c_str(), lname.data()) == 0;
    }
    if (!ok || ::rename(lname.data(), orig.c_str()) != 0) {
      if (ok) ::unlink(lname.data());
      std::fprintf(stderr, "Cannot rename %s to %s\n", acl.c_str(), orig.c_str());
      ::unlink(tmp.c_str());
      return 1;
    }
  }
  if (::rename(tmp.c_str(), acl.c_str()) != 0) {
    std::fprintf(stderr, "Cannot rename %s to %s\n", tmp.c_str(), acl.c_str());
    ::unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

int main() {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::fputs("Cannot allocate memory\n", stderr);
    return 1;
  }
}
