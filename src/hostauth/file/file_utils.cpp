/*
 * Wraps the system's file calls so that failures come back as library codes with an error
 * recorded. The small wrappers (test, open, close, seek, write) are the steps from which
 * open_and_lock and sec__read_file_to_memory are built, together with the lock functions of
 * file_lock.cpp. A writer of a replaceable file calls lock_writers first, then open_and_lock, and
 * releases in reverse order. No state is shared between calls; descriptors and buffers belong to
 * the caller once a function has succeeded.
 */
#include "hostauth/file/file_utils.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/common/sec_error.h"
#include "platform/kz_cu/cu_file.h"

using namespace hostauth;

namespace {

// The largest file read into memory: its length travels in a 32-bit signed word.
constexpr std::uint64_t kMaxImage = INT32_MAX;

std::string fd_label(int fd) { return std::to_string(fd); }

}  // namespace

kz_int32_t sec__safe_free(void *freeaddr, std::size_t freelen) {
  if (freeaddr == nullptr)
    return 0;
  // explicit_bzero is used because a plain memset just before free may be optimised away. With a
  // length of 0 the block is freed without being wiped, so pass the full size.
  if (freelen > 0)
    explicit_bzero(freeaddr, freelen);
  std::free(freeaddr);
  return 0;
}

kz_int32_t sec__test_file(const char *filename) {
  if (filename == nullptr)
    return err_param(kInternal, "sec__test_file", 1, 0);
  struct stat st;
  if (stat(filename, &st) != 0)
    return err_from_errno(errno, filename, "stat", "sec__test_file");
  return 0;
}

kz_int32_t sec__test_file_and_size(const char *filename, std::uint64_t *filesize) {
  if (filename == nullptr)
    return err_param(kInternal, "sec__test_file_and_size", 1, 0);
  struct stat st;
  if (stat(filename, &st) != 0) {
    int e = errno;
    // Only ENOENT becomes 1, which lets a caller treat a file not yet created as a normal case. A
    // missing directory reported as ENOTDIR still gives 21.
    if (e == ENOENT)
      return err_file(kNotExist, filename, e);
    return err_from_errno(e, filename, "stat", "sec__test_file_and_size");
  }
  // Stored before the emptiness test, so the caller sees the size 0 even when the result is 21.
  if (filesize != nullptr)
    *filesize = static_cast<std::uint64_t>(st.st_size);
  // stat() succeeded here, so there is no system error to report and the message shows 0.
  if (st.st_size <= 0)
    return err_file(kFileBad, filename, 0);
  return 0;
}

kz_int32_t sec__time_file(const char *filename, std::uint32_t *tstamp) {
  if (filename == nullptr)
    return err_param(kInternal, "sec__time_file", 1, 0);
  if (tstamp == nullptr)
    return err_param(kInternal, "sec__time_file", 2, 0);
  struct stat st;
  if (stat(filename, &st) != 0)
    return err_from_errno(errno, filename, "stat", "sec__time_file");
  *tstamp = static_cast<std::uint32_t>(st.st_mtime);
  return 0;
}

kz_int32_t sec__open_file(const char *thl_file, int rw, int *thl_fd) {
  if (thl_file == nullptr)
    return err_param(kInternal, "sec__open_htl", 1, 0);
  if (thl_fd == nullptr)
    return err_param(kInternal, "sec__open_htl", 3, 0);
  int rc = sec__test_file(thl_file);
  if (rc != 0)
    return rc;
  // Never a FIFO or a device: opening one could wait for ever.
  int fd = cu_open_regular_1(thl_file, (rw == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // Handled apart because err_from_errno would turn EINVAL into 23, while an unusable file should
  // give 21.
  if (fd < 0 && errno == EINVAL)
    return err_file(kFileBad, thl_file, EINVAL);
  if (fd < 0)
    return err_from_errno(errno, thl_file, "open", "sec__open_htl");
  *thl_fd = fd;
  return 0;
}

// Resetting the descriptor to -1 makes a second call harmless; otherwise it could close a
// descriptor that had since been reused.
kz_int32_t sec__close_file(int *thl_fd) {
  if (thl_fd == nullptr || *thl_fd < 0)
    return 0;
  close(*thl_fd);
  *thl_fd = -1;
  return 0;
}

kz_int32_t sec__seek_in_file(int fildes, off_t offincr, int offwhence, const char *subroutine,
                             std::uint32_t *newoffset) {
  off_t off = lseek(fildes, offincr, offwhence);
  if (off == static_cast<off_t>(-1))
    return err_internal(kInternal, "lseek", errno, subroutine);
  // The offset travels in 32 bits: one beyond would be handed back cut, and
  // the caller would read or write another record than the one it sought.
  if (static_cast<std::uint64_t>(off) > UINT32_MAX)
    return err_internal(kInternal, "lseek", EOVERFLOW, subroutine);
  if (newoffset != nullptr)
    *newoffset = static_cast<std::uint32_t>(off);
  return 0;
}

kz_int32_t sec__write_to_file(const char *filename, int fildes, const void *outdata, unsigned int outlen,
                              const char *subroutine) {
  const auto *p = static_cast<const unsigned char *>(outdata);
  // An outlen of 0 skips the loop and succeeds without calling write().
  std::size_t left = outlen;
  while (left > 0) {
    ssize_t n = write(fildes, p, left);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      if (errno == ENOSPC)
        return err_nospace(subroutine, filename);
      return err_internal(kInternal, "write", errno, subroutine);
    }
    // A short write is continued: callers count on the whole buffer.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

kz_int32_t sec__change_file_perms(const char *thl_file, int newperms) {
  if (thl_file == nullptr)
    return err_param(kInternal, "sec__change_file_perms", 1, 0);
  int rc = sec__test_file(thl_file);
  if (rc != 0)
    return rc;
  if (chmod(thl_file, static_cast<mode_t>(newperms)) != 0) {
    // errno is saved at once, since later calls may change it.
    int e = errno;
    switch (e) {
      // EPERM and EROFS count as denied access here; err_from_errno would report them as internal
      // failures.
      case EPERM:
      case EACCES:
      case EROFS:
        return err_file(kNoAccess, thl_file, e);
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
        return err_file(kFileBad, thl_file, e);
      case ENOMEM:
        return err_nomem("chmod", 0);
      default:
        return err_internal(kInternal, "chmod", e, "sec__change_file_perms");
    }
  }
  return 0;
}

// Compares the blocks in use after the change, plus a reserve of 3 percent, with the size of the
// file system. Example with 4096-byte blocks, 1000 in total and 30 free: a file of 10000 bytes
// growing by 5000 goes from 3 blocks to 4, so 1000 - 30 - 3 + 4 + 30 = 1001 exceeds 1000 and the
// result is 21. With 31 free it would just fit.
kz_int32_t sec__test_filesys_space(const char *fname, int fildes, std::int64_t added_size, int options) {
  static const char *kFunc = "sec__test_filesys_space";
  if (options != 1 && options != 2)
    return err_param(kInternal, kFunc, 4, static_cast<std::uint32_t>(options));
  // A change that does not grow the file needs no space, so it succeeds before the file is even
  // looked at.
  if (options == 1 && added_size < 1)
    return 0;
  if (fildes < 0 && fname == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  const char *label = fname != nullptr ? fname : "";

  struct stat st;
  int rc = fildes >= 0 ? fstat(fildes, &st) : stat(fname, &st);
  if (rc != 0)
    return err_from_errno(errno, label, fildes >= 0 ? "(f)stat" : "stat", kFunc, true);

  struct statfs sf;
  if (fildes >= 0) {
    rc = fstatfs(fildes, &sf);
  } else {
    // dirname() may modify its argument, so it works on a copy. The directory is on the file
    // system where a new file beside this one would be written.
    std::string copy(fname);
    rc = statfs(dirname(copy.data()), &sf);
  }
  if (rc != 0) {
    int e = errno;
    if (e == EACCES || e == ENOENT || e == ESTALE)
      return err_file(kFileBad, label, e);
    return err_internal(kInternal, "statfs", e, kFunc);
  }

  // 64-bit throughout: block counts of large file systems exceed 32 bits.
  std::int64_t b = sf.f_frsize > 0 ? static_cast<std::int64_t>(sf.f_frsize) : static_cast<std::int64_t>(sf.f_bsize);
  if (b <= 0)
    return err_internal(kInternal, "statfs", EINVAL, kFunc);
  std::int64_t cur = st.st_size;
  std::int64_t grown = cur + added_size;
  // Counts both copies at their new size. The existing copy is already among the used blocks,
  // which is why old_blocks is subtracted below.
  if (options == 2)
    grown *= 2;
  if (grown < 0)
    grown = 0;
  std::int64_t total = static_cast<std::int64_t>(sf.f_blocks);
  std::int64_t free_blocks = static_cast<std::int64_t>(sf.f_bfree);
  // Rounds up to whole blocks: 1 byte takes one block, 0 bytes take none.
  std::int64_t old_blocks = (cur + b - 1) / b;
  std::int64_t new_blocks = (grown + b - 1) / b;
  std::int64_t reserve = static_cast<std::int64_t>(static_cast<double>(total) * 0.03);
  std::int64_t needed = total - free_blocks - old_blocks + new_blocks + reserve;
  if (needed > total)
    return err_nospace(kFunc, label);
  return 0;
}

kz_int32_t sec__read_file_to_memory(const char *fname, int fdes, sec_buffer_t fbuf) {
  static const char *kFunc = "sec__read_file_to_memory";
  if (fbuf == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  if (fdes < 0 && fname == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  // A descriptor has no name to show, so messages carry its number instead.
  std::string label = fdes >= 0 ? fd_label(fdes) : std::string(fname);

  int fd = fdes;
  bool opened_here = false;
  if (fd < 0) {
    // Tested by name first so that a missing or unreachable file gets its precise code; a failure
    // of the open below is always 21.
    struct stat st;
    if (stat(fname, &st) != 0)
      return err_from_errno(errno, fname, "stat", kFunc, true);
    fd = cu_open_regular_1(fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return err_file(kFileBad, fname, errno);
    opened_here = true;
    int rc = sec__readlock_file(fd, kFunc);
    if (rc != 0) {
      close(fd);
      return rc;
    }
  }

  // Common exit once the file is open. It releases only what this function acquired, so a caller's
  // descriptor keeps its lock. The argument is evaluated before the body runs, so errno is read
  // before unlocking or closing can change it.
  auto finish = [&](int rc) {
    if (opened_here) {
      sec__unlock_file(fd, kFunc);
      close(fd);
    }
    return rc;
  };

  // The size is taken under the lock, so a writer that finished just before
  // cannot make the image shorter or longer than the file.
  struct stat st;
  if (fstat(fd, &st) != 0)
    return finish(err_from_errno(errno, label.c_str(), "(f)stat", kFunc, true));
  if (!S_ISREG(st.st_mode))
    return finish(err_file(kFileBad, label.c_str(), EINVAL));
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // A larger size would not fit the signed 32-bit length of the buffer.
  if (size > kMaxImage)
    return finish(err_file(kFileBad, label.c_str(), EFBIG));
  // An empty file is a success with a null value, so callers must check length before using the
  // bytes.
  if (size == 0) {
    fbuf->length = 0;
    fbuf->value = nullptr;
    return finish(0);
  }
  auto *block = static_cast<unsigned char *>(std::malloc(size));
  if (block == nullptr)
    return finish(err_nomem(kFunc, static_cast<long>(size)));
  std::size_t got = 0;
  while (got < size) {
    // pread() leaves the file offset alone, so a caller's descriptor stays positioned where it
    // was.
    ssize_t n = pread(fd, block + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  // The file ended early or a read failed. The partial content is wiped, as it may hold key
  // material, and fbuf is still unset.
  if (got != size) {
    sec__safe_free(block, size);
    return finish(err_internal(kInternal, "read", static_cast<long>(got), kFunc));
  }
  fbuf->length = static_cast<kz_int32_t>(size);
  fbuf->value = block;
  return finish(0);
}

namespace hostauth {

// Opens, locks, then checks that the path still names the locked file; if not, it starts again. On
// success *fd is open and locked, on failure it is closed or was never opened.
int open_and_lock(const char *path, bool write, int *fd, const char *subroutine) {
  // Bounded: each round follows a replacement of the file by another process.
  for (int round = 0; round < 8; round++) {
    int rc = sec__open_file(path, write ? 1 : 0, fd);
    if (rc != 0)
      return rc;
    rc = write ? sec__writelock_file(*fd, subroutine) : sec__readlock_file(*fd, subroutine);
    if (rc != 0) {
      sec__close_file(fd);
      return rc;
    }
    struct stat held, named;
    if (fstat(*fd, &held) != 0) {
      // Saved before unlocking and closing, which may overwrite errno.
      int e = errno;
      sec__unlock_file(*fd, subroutine);
      sec__close_file(fd);
      return err_internal(kInternal, "fstat", e, subroutine);
    }
    // Device and inode together identify a file. If the path has vanished, stat() fails and the
    // next round's open reports it, unless a new file has appeared by then.
    if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return 0;
    sec__unlock_file(*fd, subroutine);
    sec__close_file(fd);
  }
  // Every round met a replaced file, so this is reported like a lock that could not be had in
  // time.
  return err_nolock();
}

// The list is replaced by rename when it is compacted. A writer that locked
// the list itself could be granted the lock on the file just renamed away,
// write there, and its change be lost with that file; the lock file beside
// the list is never replaced, so every writer waits on the same one.
int lock_writers(const char *path, int *lockfd, const char *subroutine) {
  *lockfd = -1;
  std::string name = std::string(path) + ".lck";
  // Without O_EXCL an existing lock file is simply reused; its content is never read or written
  // here.
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return err_from_errno(errno, name.c_str(), "open", subroutine);
  int rc = sec__writelock_file(fd, subroutine);
  if (rc != 0) {
    // *lockfd is still -1 on this path, so a later unlock_writers does nothing.
    close(fd);
    return rc;
  }
  *lockfd = fd;
  return 0;
}

// Leaves the lock file in place on purpose: if it were deleted, one writer could hold the old file
// while another created and locked a new one.
void unlock_writers(int *lockfd, const char *subroutine) {
  if (*lockfd < 0)
    return;
  sec__unlock_file(*lockfd, subroutine);
  close(*lockfd);
  *lockfd = -1;
}

}  // namespace hostauth
