/*
 * Records error entries in a shared log file and in the system log. fc_log_error_1 collects the
 * caller's arguments, time, host and process into an ErrlogEntry, has encode_entry turn it into a
 * line and gives that to append_line, which handles locking and rotation. The settings are read
 * from the environment on each use, so the log needs no earlier fc_init_1 call. fc_init_1 prepares
 * the directory and marks the environment for child processes.
 */
#include "platform/kz_ffdc/ffdc.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/kz_ffdc/errlog_entry.h"
#include "platform/kz_ffdc/id_maker.h"

namespace kz::ffdc {
namespace {

constexpr const char* kDefaultErrlog = "/var/kz/IW/log/ffdc/errlog";
constexpr long kDefaultMaxSize = 4L << 20;
constexpr long kMinMaxSize = 65536;
// An escape can turn one byte into four, so the five fields that go through cut() take at most 5 *
// 4096 = 20480 bytes of a 32768-byte line.
constexpr std::size_t kMaxField = 1024;  // any one text field of an entry

std::atomic<bool> g_initialised{false};

// True for exactly "0"; an unset or empty variable leaves the feature on.
bool env_flag_off(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "0") == 0;
}

bool disabled() {
  const char* v = std::getenv("KZ_FFDC_DISABLE");
  return v && *v && std::strcmp(v, "0") != 0;
}

std::string errlog_path() {
  const char* v = std::getenv("KZ_FFDC_ERRLOG");
  return v && *v ? v : kDefaultErrlog;
}

// Text that is not a number parses as 0 and, like any value that is too small, is raised to the
// minimum: "1000" gives 65536.
long errlog_max_size() {
  const char* v = std::getenv("KZ_FFDC_ERRLOG_SIZE");
  if (!v || !*v) return kDefaultMaxSize;
  long n = std::strtol(v, nullptr, 10);
  return n < kMinMaxSize ? kMinMaxSize : n;
}

// Creates every missing directory above `path` (mode 0750); true when the parent exists.
bool make_parent_dirs(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Creates each prefix in turn, from the top down: "/var/kz" yields "/var" at i = 4 and "/var/kz"
  // at i = 7. Starting at 1 keeps a leading slash from producing an empty name.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      std::string part = dir.substr(0, i);
      if (::mkdir(part.c_str(), 0750) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is accepted above, and it is also what mkdir reports for a plain file or when another
  // process created the name first, so the result is checked once more.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take just part of the data or be interrupted by a signal, so the loop goes on from
// `done` until everything is out.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends one encoded entry under the file's lock, starting a new file when the old
// one reached its size bound. False when the file cannot be written.
bool append_line(const std::string& line) {
  std::string path = errlog_path();
  if (!make_parent_dirs(path)) return false;
  long max_size = errlog_max_size();
  // Each round opens the path afresh, because a rotation makes the old descriptor refer to the
  // backup. The bound keeps a writer from looping forever while others rotate.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd;
    // O_APPEND puts the data at the current end of file, and O_NOFOLLOW makes the open fail when
    // the last path component is a symbolic link.
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    // `mine` describes the opened file and `named` what the path refers to now; differing inode or
    // device numbers mean this lock is on a file that was moved away.
    struct stat mine, named;
    if (rc != 0 || ::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
      ::close(fd);
      return false;
    }
    // Another writer may have moved the file aside while this one waited for the lock.
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != mine.st_ino ||
        named.st_dev != mine.st_dev) {
      ::close(fd);
      continue;
    }
    // An empty file takes a line of any size, otherwise an oversized line would rotate without
    // end. With a bound of 65536, a file of 65000 bytes and a line of 600 rotate, since 65600
    // exceeds it.
    if (mine.st_size > 0 && mine.st_size + static_cast<long>(line.size()) > max_size) {
      std::string bak = path + ".bak";
      // Renamed while the lock is still held, so writers waiting on it find the changed inode and
      // reopen. An existing ".bak" is replaced.
      bool moved = ::rename(path.c_str(), bak.c_str()) == 0;
      ::close(fd);
      if (moved) continue;
      return false;
    }
    bool ok = write_all(fd, line);
    ::close(fd);
    return ok;
  }
  return false;
}

// Type values are not contiguous; 3, for example, falls to the default and is logged as a notice.
int syslog_priority(int type) {
  switch (type) {
    case FC_TYPE_EMERGENCY: return LOG_CRIT;  // never LOG_EMERG: that goes to every terminal
    case FC_TYPE_ERROR: return LOG_ERR;
    case FC_TYPE_INFO: return LOG_INFO;
    case FC_TYPE_WARNING: return LOG_WARNING;
    default: return LOG_NOTICE;
  }
}

// True when the format holds a "%n" conversion, which is never honoured.
bool has_percent_n(const char* fmt) {
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0123456789.*'$hlLqjzt", *p)) ++p;
    // Flags, width, precision and length modifiers are skipped by now, so "%-5n" is caught here,
    // while "%%n" is a literal percent sign followed by a letter.
    if (*p == 'n') return true;
    // Without this break a format ending inside a conversion would let the loop step past its
    // terminator.
    if (!*p) break;
  }
  return false;
}

std::string cut(const char* s) {
  if (!s) return {};
  std::size_t n = strnlen(s, kMaxField);
  return std::string(s, n);
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  return buf;
}

}  // namespace
}  // namespace kz::ffdc

using namespace kz::ffdc;

int fc_init_1(int /*flags*/) {
  // The atomic exchange lets one caller through, even when several threads arrive together.
  if (g_initialised.exchange(true)) return FC_ALREADY_INITIALIZED;
  const char* inherited = std::getenv("KZ_FFDC_ENV");
  if (inherited && *inherited) return FC_ENV_INHERITED;
  std::string path = errlog_path();
  if (!make_parent_dirs(path)) return FC_INIT_FAILED;
  ::setenv("KZ_FFDC_ENV", path.c_str(), 1);
  return FC_SUCCESS;
}

bool fc_eid_is_set(const char* id) {
  return id && (id[0] || id[1] || id[2] || id[3]);
}

int fc_log_error_1(fc_eid_t id, const char* assoc_id, const char* program, const char* component,
                   const char* file, const char* version, int line, int /*reserved*/, int type,
                   std::uint32_t template_id, const void* detail, int detail_len,
                   const char* attached_file, const char* format, ...) {
  // Cleared before the early returns, so a caller sees an empty id whenever nothing was recorded.
  if (id) std::memset(id, 0, FC_EID_LENGTH);
  if (!format) return FC_BAD_ARGUMENT;
  if (disabled()) return FC_LOG_DISABLED;

  ErrlogEntry e;
  e.id = make_eid();
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  e.time_sec = static_cast<std::uint64_t>(tv.tv_sec);
  e.time_usec = static_cast<std::uint32_t>(tv.tv_usec);
  e.host = host_name();
  e.pid = static_cast<long>(::getpid());
  e.tid = static_cast<long>(::syscall(SYS_gettid));
  // The length is bounded because the id is a fixed-size array and the copy should not depend on
  // finding a terminator.
  if (assoc_id && fc_eid_is_set(assoc_id)) e.assoc = std::string(assoc_id, strnlen(assoc_id, FC_EID_LENGTH));
  e.program = cut(program);
  e.component = cut(component);
  e.file = cut(file);
  e.version = cut(version);
  e.line = line;
  e.type = type;
  e.template_id = template_id;
  if (detail && detail_len > 0) {
    std::size_t n = static_cast<std::size_t>(detail_len);
    if (n > kMaxDetailBytes) n = kMaxDetailBytes;
    e.detail.assign(static_cast<const char*>(detail), n);
  }
  if (attached_file && *attached_file) e.attached = cut(attached_file);

  if (has_percent_n(format)) {
    e.text = format;
  } else {
    std::string buf(kMaxEntryBytes, '\0');
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf.data(), buf.size(), format, ap);
    va_end(ap);
    if (n < 0) {
      e.text = format;
    } else {
      std::size_t len = static_cast<std::size_t>(n);
      // vsnprintf returns the length the full text would have had: for 40000 the buffer holds
      // 32767 characters and a terminator, and the resize drops that terminator.
      buf.resize(len < buf.size() ? len : buf.size() - 1);
      e.text = std::move(buf);
    }
  }

  bool in_file = append_line(encode_entry(e));
  // Runs whether or not the file write succeeded. The text goes in as an argument of "%.*s", so
  // percent signs in it are not interpreted a second time.
  if (!env_flag_off("KZ_FFDC_SYSLOG")) {
    ::syslog(LOG_USER | syslog_priority(type), "[%s] %.*s", e.id.c_str(),
             static_cast<int>(e.text.size() > 2048 ? 2048 : e.text.size()), e.text.c_str());
  }
  // Copies no terminator; the memset at the top already left a zero in the last byte.
  if (id) std::memcpy(id, e.id.c_str(), e.id.size() < FC_EID_CHARS ? e.id.size() : FC_EID_CHARS);
  // The order of these tests sets the precedence: a failed file write hides an attached file,
  // which in turn hides missing detail data.
  if (!in_file) return FC_NO_ERRLOG_FILE;
  if (!e.attached.empty()) return FC_ATTACHED_FILE_KEPT;
  if (e.detail.empty()) return FC_NO_DETAIL_DATA;
  return FC_SUCCESS;
}
