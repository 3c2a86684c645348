#include "volmond/fsinfo/mtab_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

MtabOutcome MtabFile::append(const std::string& line) {
  MtabOutcome out;
  if (line.empty()) {
    out.result = MtabResult::kUnchanged;
    return out;
  }
  struct stat st{};
  if (::lstat(files_.mtab.c_str(), &st) != 0) {
    out.result = MtabResult::kNotKept;
    out.error = "open \"" + files_.mtab + "\" failed: " + std::strerror(errno);
    return out;
  }
  // A mount table that is a link to the kernel's list is the kernel's to
  // keep: a line written through it would fail, and nothing may replace it.
  if (!S_ISREG(st.st_mode)) {
    out.result = MtabResult::kNotKept;
    return out;
  }
  int fd = ::open(files_.mtab.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    out.error = "open \"" + files_.mtab + "\" failed: " + std::strerror(errno);
    return out;
  }
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool locked = ::fcntl(fd, F_SETLK, &fl) == 0;
  if (!locked) out.error = "lock mtab failed.";
  if (!write_all(fd, line + "\n")) {
    ::close(fd);
    out.result = MtabResult::kFailed;
    out.error = std::string("Write to mtab failed. ") + std::strerror(errno);
    return out;
  }
  out.result = MtabResult::kUpdated;
  if (locked) {
    fl.l_type = F_UNLCK;
    if (::fcntl(fd, F_SETLK, &fl) != 0) out.error = "unlock mtab failed.";
  }
  ::close(fd);
  return out;
}

MtabOutcome MtabFile::removeDevice(const std::string& device) {
  MtabOutcome out;
  struct stat st{};
  if (::lstat(files_.mtab.c_str(), &st) != 0) {
    out.result = MtabResult::kNotKept;
    out.error = "Call stat() to \"" + files_.mtab + "\" failed. " + std::strerror(errno);
    return out;
  }
  // A link to the kernel's list is left alone: the rename would replace the
  // kernel's live table with a copy that goes stale at the next mount.
  if (!S_ISREG(st.st_mode)) {
    out.result = MtabResult::kNotKept;
    return out;
  }
  // The lock is the temporary file's, taken without waiting and held until
  // the rename is done. A file another writer renamed into place between
  // this open and the lock is the mount table itself, not the lock any more:
  // then the temporary file is opened again.
  int fd = -1;
  for (;;) {
    fd = ::open(files_.mtabTemp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
    if (fd < 0) {
      out.error = sys_error("Cannot open file", files_.mtabTemp);
      return out;
    }
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
      ::close(fd);
      out.result = MtabResult::kLockRefused;
      out.error = "lock mtab failed.";
      return out;
    }
    struct stat a{}, b{};
    if (::fstat(fd, &a) == 0 && ::lstat(files_.mtabTemp.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
      break;
    ::close(fd);
  }
  auto fail = [&](std::string why) {
    ::unlink(files_.mtabTemp.c_str());
    ::close(fd);
    out.result = MtabResult::kFailed;
    out.error = std::move(why);
    return out;
  };
  std::string old;
  if (!read_small_file(files_.mtab, &old)) return fail(sys_error("Cannot open file", files_.mtab));
  std::string next;
  bool changed = false;
  std::size_t pos = 0;
  while (pos < old.size()) {
    std::size_t end = old.find('\n', pos);
    if (end == std::string::npos) end = old.size();
    std::string line = old.substr(pos, end - pos);
    pos = end + 1;
    auto m = parse_mount_line(line);
    if (m && m->device == device) {
      changed = true;
      continue;
    }
    next += line;
    next += '\n';
  }
  if (!changed) {
    ::unlink(files_.mtabTemp.c_str());
    ::close(fd);
    out.result = MtabResult::kUnchanged;
    return out;
  }
  // A temporary file left by an interrupted update is emptied first: its
  // lines would otherwise come back into the mount table.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, next) || ::fsync(fd) != 0)
    return fail(sys_error("write() failed for new", files_.mtab));
  if (::fchmod(fd, st.st_mode & 07777) != 0 || ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // The owner and mode are the mount table's: go on with what the file has.
  }
  // The rename replaces the table in one step (no unlink first): a reader
  // never finds the mount table missing.
  if (::rename(files_.mtabTemp.c_str(), files_.mtab.c_str()) != 0)
    return fail(sys_error("rename mtab failed.", files_.mtab));
  ::close(fd);
  out.result = MtabResult::kUpdated;
  return out;
}

}  // namespace volmon
