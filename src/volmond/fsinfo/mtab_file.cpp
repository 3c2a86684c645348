#include "volmond/fsinfo/mtab_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "volmond/fsinfo/mount_table.h"

namespace volmon {

namespace {

std::string sys_error(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string MtabFile::kernelLine(const std::string& device, bool* readable) const {
  std::string text;
  bool read = read_small_file(files_.mounts, &text);
  if (readable) *readable = read;
  if (!read) return "";
  for (const MountLine& m : parse_mount_table(text, 255))
    if (m.device == device) return m.raw;
  return "";
}

MtabOutcome MtabFile::append(const std::string& line) { return rewrite(line, ""); }
MtabOutcome MtabFile::removeDevice(const std::string& device) { return rewrite("", device); }

MtabOutcome MtabFile::rewrite(const std::string& append, const std::string& device) {
  MtabOutcome out;
  // An append is made through the same rewrite as a removal, so that a reader
  // never sees a half-written line; its failures are told as an append into
  // the mount table itself would fail: at its open, or at its write.
  const bool appending = device.empty();
  const std::string openFailed = "open \"" + files_.mtab + "\" failed: ";
  struct stat st{};
  if (::lstat(files_.mtab.c_str(), &st) != 0) {
    out.result = MtabResult::kNotKept;
    out.error = appending ? openFailed + std::strerror(errno)
                          : "Call stat() to \"" + files_.mtab + "\" failed. " + std::strerror(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.result = MtabResult::kNotKept;
    return out;
  }
  // The lock: the temporary file's, held until the rename is done. A file
  // renamed into place by another writer while this one waited is not the
  // lock any more: then the lock is taken again on the new one. The lock is
  // waited for (a while) rather than refused at once: mounts and unmounts of
  // several file systems run at the same time, and an update refused for
  // meeting another would leave the table without its mount, or with an
  // unmounted one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms_);
  int fd = -1;
  for (;;) {
    fd = ::open(files_.mtabTemp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (fd < 0) {
      out.error = appending ? openFailed + std::strerror(errno) : sys_error("Cannot open file", files_.mtabTemp);
      return out;
    }
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) == 0) {
      struct stat a{}, b{};
      if (::fstat(fd, &a) == 0 && ::lstat(files_.mtabTemp.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino)
        break;
    }
    ::close(fd);
    fd = -1;
    // An append, too, changes nothing without the lock rather than go on: its
    // rename would replace a table another writer is rewriting, and one of
    // the two changes would be lost.
    if (std::chrono::steady_clock::now() >= deadline) {
      out.result = MtabResult::kLockRefused;
      out.error = "lock mtab failed.";
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto fail = [&](std::string why) {
    ::unlink(files_.mtabTemp.c_str());
    ::close(fd);
    out.result = MtabResult::kFailed;
    out.error = std::move(why);
    return out;
  };
  std::string old;
  if (!read_small_file(files_.mtab, &old))
    return fail(appending ? openFailed + std::strerror(errno) : sys_error("Cannot open file", files_.mtab));
  std::string next;
  bool changed = false, present = false;
  std::size_t pos = 0;
  while (pos < old.size()) {
    std::size_t end = old.find('\n', pos);
    if (end == std::string::npos) end = old.size();
    std::string line = old.substr(pos, end - pos);
    pos = end + 1;
    if (!device.empty()) {
      auto m = parse_mount_line(line);
      if (m && m->device == device) {
        changed = true;
        continue;
      }
    }
    if (!append.empty() && line == append) present = true;
    next += line;
    next += '\n';
  }
  if (!append.empty() && !present) {
    next += append;
    next += '\n';
    changed = true;
  }
  if (!changed) {
    ::unlink(files_.mtabTemp.c_str());
    ::close(fd);
    out.result = MtabResult::kUnchanged;
    return out;
  }
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, next) || ::fsync(fd) != 0)
    return fail(appending ? std::string("Write to mtab failed. ") + std::strerror(errno)
                          : sys_error("write() failed for new", files_.mtab));
  if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // The owner and mode are the mount table's: go on with what the file has.
  }
  if (::rename(files_.mtabTemp.c_str(), files_.mtab.c_str()) != 0)
    return fail(appending ? std::string("Write to mtab failed. ") + std::strerror(errno)
                          : sys_error("rename mtab failed.", files_.mtab));
  ::close(fd);
  out.result = MtabResult::kUpdated;
  return out;
}

}  // namespace volmon
