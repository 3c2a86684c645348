#include "platform/kz_mss/key_file_store.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "hostauth/file/file_utils.h"
#include "platform/kz_mss/key_file_format.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"
#include "platform/kz_cu/cu_file.h"

namespace mss {
namespace {

// Each round follows a replacement of the file by another process while this
// one waited for the lock on the old file; so many in a row means the file is
// being churned and is as good as locked.
constexpr int kRounds = 8;

// The file was created by another process between our look and our creation.
constexpr int kCreatedMeanwhile = -1;

int close_keep_errno(int fd) {
  int e = errno;
  int rc = close(fd);
  errno = e;
  return rc;
}

int lock_file(int fd, bool write, const char *path, const char *func) {
  int rc = write ? sec__writelock_file(fd, func) : sec__readlock_file(fd, func);
  if (rc == kNoLock)
    return err_no_lock(path);  // name the key file, not the host list
  return rc;
}

void unlock_and_close(int fd, const char *func) {
  sec__unlock_file(fd, func);
  close(fd);
}

// True when path still names the file open at fd (st is fd's status).
bool still_named(const char *path, const struct stat &st) {
  struct stat now;
  return stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Reads the whole locked file of size st.st_size, bounded by the largest
// file the format allows.
int read_locked(int fd, const struct stat &st, const char *path, Secret *bytes, const char *func) {
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kKeyFileMaxSize)
    return err_file_damaged(path, "the file is larger than any typed key file");
  std::size_t size = static_cast<std::size_t>(st.st_size);
  if (!bytes->allocate(size))
    return err_no_memory(func, static_cast<long>(size));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, bytes->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return err_file_missing(path, errno_text(errno));
    if (n == 0)
      return err_file_damaged(path, "the file became shorter while it was read");
    got += static_cast<std::size_t>(n);
  }
  return kOk;
}

int decode(const Secret &bytes, const char *path, KeyFileImage *image, const char *func) {
  const char *why = nullptr;
  int format = 0;
  switch (decode_key_file(bytes.data(), bytes.size(), image, &why, &format)) {
    case DecodeResult::kOk:
      return kOk;
    case DecodeResult::kNewer:
      return err_file_newer(path, format);
    case DecodeResult::kNoMemory:
      return err_no_memory(func, static_cast<long>(bytes.size()));
    case DecodeResult::kDamaged:
      break;
  }
  return err_file_damaged(path, why);
}

int open_failure(int e, const char *path, bool change, const char *func) {
  if (e == EACCES || e == EPERM)
    return err_not_permitted(path, errno_text(e));
  if (e == ENOMEM)
    return err_no_memory(func, 0);
  return change ? err_cannot_change(path, errno_text(e)) : err_file_missing(path, errno_text(e));
}

bool write_all(int fd, const unsigned char *p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

void sync_directory(const std::string &file) {
  std::string copy(file);
  int d = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

// Moves the finished new file into place: over the old file, or, when there
// was none, only if none has appeared meanwhile.
int move_into_place(const std::string &tmp, const std::string &target, bool replace) {
  if (replace)
    return rename(tmp.c_str(), target.c_str());
  int rc = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc == 0 || (errno != EINVAL && errno != ENOSYS))
    return rc;
  // A file system without exclusive rename: a hard link is just as exclusive.
  rc = link(tmp.c_str(), target.c_str());
  int e = errno;
  unlink(tmp.c_str());
  errno = e;
  return rc;
}

// Writes image as the new content of target. old is the status of the file
// it replaces, null when the file is being created.
int put_in_place(const std::string &target, const char *path, KeyFileImage &image, const struct stat *old,
                 const char *func) {
  Secret bytes;
  if (!encode_key_file(&image, &bytes))
    return err_no_memory(func, static_cast<long>(kKeyFileMaxSize));

  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    tmp = target + ".new." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return errno == ENOMEM ? err_no_memory(func, 0) : err_cannot_change(path, errno_text(errno));

  auto fail = [&](int rc) {
    close_keep_errno(fd);
    unlink(tmp.c_str());
    return rc;
  };
  if (old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid()) &&
      fchown(fd, old->st_uid, old->st_gid) != 0)
    return fail(err_not_permitted(path, "the file's owner and group cannot be kept"));
  // Never readable by others; keys of a new file are for their owner only.
  mode_t mode = old != nullptr ? (old->st_mode & 0660) : 0600;
  if (fchmod(fd, mode) != 0)
    return fail(err_internal(func, "fchmod", errno));
  if (!write_all(fd, bytes.data(), bytes.size()) || fsync(fd) != 0)
    return fail(err_cannot_change(path, errno_text(errno)));
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return err_cannot_change(path, errno_text(e));
  }
  if (move_into_place(tmp, target, old != nullptr) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    if (e == EEXIST && old == nullptr)
      return kCreatedMeanwhile;
    return err_cannot_change(path, errno_text(e));
  }
  sync_directory(target);
  return kOk;
}

// The file a change works on: the path itself, or the file a symbolic link
// at the path names.
int change_target(const char *path, std::string *target) {
  struct stat lst;
  if (lstat(path, &lst) != 0 || !S_ISLNK(lst.st_mode)) {
    *target = path;
    return kOk;
  }
  char *real = realpath(path, nullptr);
  if (real == nullptr)
    return err_cannot_change(path, errno_text(errno));
  *target = real;
  std::free(real);
  return kOk;
}

// The caller's edit, with memory exhaustion inside it turned into its code.
int run_edit(const std::function<int(KeyFileImage &image, bool exists)> &edit, KeyFileImage &image, bool exists,
             const char *func) {
  try {
    return edit(image, exists);
  } catch (const std::bad_alloc &) {
    return err_no_memory(func, 0);
  }
}

}  // namespace

int read_key_file(const char *path, KeyFileImage *image, const char *func) {
  for (int round = 0; round < kRounds; round++) {
    struct stat st;
    int fd = cu_open_regular_1(path, O_RDONLY | O_CLOEXEC, &st);
    if (fd < 0 && errno == EINVAL)
      return err_file_missing(path, "it is not a regular file");
    if (fd < 0)
      return open_failure(errno, path, false, func);
    int rc = lock_file(fd, false, path, func);
    if (rc != kOk) {
      close(fd);
      return rc;
    }
    if (!still_named(path, st)) {
      unlock_and_close(fd, func);
      continue;
    }
    if (fstat(fd, &st) != 0) {
      int e = errno;
      unlock_and_close(fd, func);
      return err_internal(func, "fstat", e);
    }
    Secret bytes;
    rc = read_locked(fd, st, path, &bytes, func);
    unlock_and_close(fd, func);
    if (rc != kOk)
      return rc;
    return decode(bytes, path, image, func);
  }
  return err_no_lock(path);
}

int change_key_file(const char *path, const std::function<int(KeyFileImage &image, bool exists)> &edit,
                    const char *func) {
  std::string target;
  int rc = change_target(path, &target);
  if (rc != kOk)
    return rc;
  try {
    for (int round = 0; round < kRounds; round++) {
      // O_NONBLOCK: a FIFO in the file's place is refused below, never waited on.
      int fd = open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0 && errno == ENOENT) {
        KeyFileImage image;
        rc = run_edit(edit, image, false, func);
        if (rc != kOk)
          return rc;
        rc = put_in_place(target, path, image, nullptr, func);
        if (rc == kCreatedMeanwhile)
          continue;
        return rc;
      }
      if (fd < 0)
        return open_failure(errno, path, true, func);
      struct stat st;
      if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return err_internal(func, "fstat", e);
      }
      if (!S_ISREG(st.st_mode)) {
        close(fd);
        return err_cannot_change(path, "it is not a regular file");
      }
      rc = lock_file(fd, true, path, func);
      if (rc != kOk) {
        close(fd);
        return rc;
      }
      if (!still_named(target.c_str(), st)) {
        unlock_and_close(fd, func);
        continue;
      }
      if (fstat(fd, &st) != 0) {
        int e = errno;
        unlock_and_close(fd, func);
        return err_internal(func, "fstat", e);
      }
      KeyFileImage image;
      Secret bytes;
      rc = read_locked(fd, st, path, &bytes, func);
      if (rc == kOk)
        rc = decode(bytes, path, &image, func);
      if (rc == kOk)
        rc = run_edit(edit, image, true, func);
      if (rc == kOk)
        rc = put_in_place(target, path, image, &st, func);
      unlock_and_close(fd, func);
      return rc;
    }
  } catch (const std::bad_alloc &) {
    return err_no_memory(func, 0);
  }
  return err_no_lock(path);
}

}  // namespace mss
