// The trace file: opening, size bound and wrapping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kz_tr/tr_state.h"

namespace kz_tr {

namespace {

// O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor out
// of programs started with exec. O_NOFOLLOW checks only the last part of the path. The mode
// applies only when the file is created.
int open_trace(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// write() may take only part of the data: if 60 of 100 bytes go out, the loop continues with the
// other 40. On false, some of the bytes may already be in the file.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// The caller holds s.mutex. The new file is opened and checked completely before the state
// changes, so each failure leaves the old file in use.
bool open_file_locked(State& s, const std::string& path, int* error_number) {
  int fd = open_trace(path);
  if (fd < 0) {
    *error_number = errno;
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    *error_number = errno;
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // a device or fifo would block or never wrap
    *error_number = EINVAL;
    ::close(fd);
    return false;
  }
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  s.file_name = path;
  // Existing content counts towards the bound, since records are appended to it.
  s.written = st.st_size;
  return true;
}

void write_line_locked(State& s, const std::string& line) {
  if (s.fd < 0) return;
  // With a bound of 4096 and 4000 bytes written, a line of 96 still fits and one of 97 starts a
  // new file. An empty file takes even a line longer than the bound, as renaming it would gain
  // nothing.
  if (s.written > 0 && s.written + static_cast<long long>(line.size()) > s.size_bound) {
    std::string bak = s.file_name + ".bak";
    // A failed rename keeps appending to the old file rather than losing records.
    if (::rename(s.file_name.c_str(), bak.c_str()) == 0) {
      // The old descriptor is closed only once the new file is open. If opening fails, it still
      // refers to the renamed file and records go on there.
      int fd = open_trace(s.file_name);
      if (fd >= 0) {
        ::close(s.fd);
        s.fd = fd;
        s.written = 0;
      }
    }
  }
  if (write_all(s.fd, line.data(), line.size())) s.written += static_cast<long long>(line.size());
}

}  // namespace kz_tr

using kz_tr::State;

int tr_set_filename_1(const char* path) {
  if (!path || !*path || std::strlen(path) > 4095) {
    cu_set_error_1(TR_ERR_INVALID, nullptr, nullptr, 0, 0, "trace file name: invalid argument");
    return TR_ERR_INVALID;
  }
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Done before the path is opened, so that a file named by the environment cannot replace the one
  // set here.
  kz_tr::read_environment_locked(s);
  int error_number = 0;
  if (!kz_tr::open_file_locked(s, path, &error_number)) {
    cu_set_error_1(TR_ERR_FILE, nullptr, nullptr, 0, 0, "cannot open trace file %s: %s", path,
                   std::strerror(error_number));
    return TR_ERR_FILE;
  }
  return 0;
}

int tr_set_size_1(long long bytes) {
  if (bytes < 0) {
    cu_set_error_1(TR_ERR_INVALID, nullptr, nullptr, 0, 0, "trace file size: invalid argument");
    return TR_ERR_INVALID;
  }
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  kz_tr::read_environment_locked(s);
  // Sizes from 0 to 4095 become 4096. The file is not touched now; the next record is measured
  // against the new bound.
  s.size_bound = bytes < TR_MIN_FILE_SIZE ? TR_MIN_FILE_SIZE : bytes;
  return 0;
}

int tr_get_filename_1(char* buf, size_t len) {
  if (!buf || len == 0) return TR_ERR_INVALID;
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  kz_tr::read_environment_locked(s);
  // Leaves room for the terminator: with len 5, a longer name is cut to 4 characters.
  size_t n = std::min(len - 1, s.file_name.size());
  std::memcpy(buf, s.file_name.data(), n);
  buf[n] = '\0';
  return 0;
}

int tr_get_size_1(long long* bytes) {
  if (!bytes) return TR_ERR_INVALID;
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  *bytes = s.size_bound;
  return 0;
}

void tr_flush_1(void) {
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Syncing under the lock keeps another thread from closing or replacing the descriptor
  // meanwhile.
  if (s.fd >= 0) ::fdatasync(s.fd);
}

void tr_reset_for_testing(void) {
  State& s = kz_tr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.file_name.clear();
  s.written = 0;
  s.size_bound = TR_DEFAULT_FILE_SIZE;
  s.components.clear();
  s.remembered.clear();
  // Makes the next call that needs the environment read it afresh.
  s.environment_read = false;
}
