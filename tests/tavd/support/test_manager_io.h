// The plumbing the test resource managers (programs that speak the
// resource-manager stream to a monitoring daemon from a script) share: their
// lock and listening socket, the announcement to the daemon, writing and
// reading streams, their log and script files.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/rm_paths.h"
#include "proto/rm_stream/rm_stream.h"

namespace testmgr {

// Takes the manager's lock file (held until the process ends); false when
// another process holds it.
inline bool take_lock(const std::string& name) {
  std::string lock = rmp::rm_lock_file(rmp::default_lck_dir(), name);
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  flock lk{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_len = 4;
  return fd >= 0 && ::fcntl(fd, F_SETLK, &lk) == 0;
}

// A listening local socket at path (a stale one removed first), or -1.
inline int listen_at(const std::string& path, int backlog) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) return -1;
  return fd;
}

// Tells the daemon that the manager `name` listens; false when the daemon's
// socket did not take the connection.
inline bool announce(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", rmp::daemon_rm_socket(rmp::default_soc_dir()).c_str());
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (connected) {
    rmp::Bytes s = rmp::build_stream({rmp::make_identification(name)});
    (void)!::write(fd, s.data(), s.size());
  }
  ::close(fd);
  return connected;
}

// The messages as one stream to fd (none: nothing); stops at a failed write.
inline void send_stream(int fd, const std::vector<rmp::Bytes>& messages) {
  if (fd < 0 || messages.empty()) return;
  rmp::Bytes s = rmp::build_stream(messages);
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

enum class ReadResult { kOk, kClosed, kBadLength };

// Reads what fd has into `in` and hands each whole stream to `on_stream`,
// leaving a partial one in `in`. kClosed: the peer ended the connection;
// kBadLength: a stream announced a length outside the protocol's bounds.
inline ReadResult read_streams(int fd, rmp::Bytes& in,
                               const std::function<void(const std::uint8_t*, std::size_t)>& on_stream) {
  std::uint8_t buf[65536];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got <= 0) return ReadResult::kClosed;
  in.insert(in.end(), buf, buf + got);
  while (in.size() >= 8) {
    std::uint32_t len = rmp::stream_length_word(in.data());
    if (len < 16 || len > rmp::kMaxStreamLength) return ReadResult::kBadLength;
    if (in.size() < len) break;
    on_stream(in.data(), len);
    in.erase(in.begin(), in.begin() + len);
  }
  return ReadResult::kOk;
}

// Each message of a stream with its kind, until one cannot be read; false
// when the stream's header is malformed.
inline bool each_message(const std::uint8_t* p, std::size_t n,
                         const std::function<void(std::uint8_t, const rmp::View&)>& on_message) {
  rmp::StreamInfo info;
  if (rmp::read_stream_header(p, n, &info) != rmp::kStreamOk) return false;
  for (std::uint32_t i = 0; i < info.count; ++i) {
    rmp::View m;
    std::uint8_t kind = 0;
    if (rmp::stream_message(p, info, i, &m, &kind)) break;
    on_message(kind, m);
  }
  return true;
}

// One line appended to a log file (none when `path` is empty).
inline void append_line(const std::string& path, const char* fmt, va_list ap) {
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return;
  std::vfprintf(f, fmt, ap);
  std::fputc('\n', f);
  std::fclose(f);
}

// Lines appended to a log file that stays open from the first line on, for
// a manager that logs every command: each line is written whole at once, so
// a reader sees whole lines, and costs one write instead of an open and a
// close besides. Nothing is written while `path` is empty.
class KeptLog {
 public:
  explicit KeptLog(std::string path) : path_(std::move(path)) {}
  ~KeptLog() {
    if (f_) std::fclose(f_);
  }
  KeptLog(const KeptLog&) = delete;
  KeptLog& operator=(const KeptLog&) = delete;
  void line(const char* fmt, va_list ap) {
    if (path_.empty()) return;
    if (!f_ && !(f_ = std::fopen(path_.c_str(), "a"))) return;
    std::vfprintf(f_, fmt, ap);
    std::fputc('\n', f_);
    std::fflush(f_);
  }

 private:
  std::string path_;
  std::FILE* f_ = nullptr;
};

// Each line of a script file without its line end, but blank and # lines; a
// missing file has none.
inline void each_script_line(const std::string& path, const std::function<void(const std::string&)>& on_line) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.empty() || s[0] == '#') continue;
    on_line(s);
  }
  std::fclose(f);
}

}  // namespace testmgr
