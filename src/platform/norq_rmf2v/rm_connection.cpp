#include "platform/norq_rmf2v/rm_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_lock_file.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/rm_paths.h"

namespace norq_rmf2v {

namespace {
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Two instances of one manager (a second start by the monitoring daemon, or
// by hand, while the first runs) would share its registry tables and files
// and write over each other's rows; the lock file lets only the first run.
// A manager's lock is its process's from the first session on: a session
// ended to start the next (the domain manager's across a restart of the
// monitoring daemon) keeps it, so an instance the new daemon starts meanwhile
// finds it held and leaves. One descriptor per lock file; closing any other
// of the process would drop the lock.
std::mutex g_locks_mu;
std::map<std::string, int>& held_locks() {
  static std::map<std::string, int> locks;
  return locks;
}

int take_process_lock(const std::string& name, int* err, std::string* why) {
  std::lock_guard<std::mutex> g(g_locks_mu);
  std::string path = RMLockFile::path(name);
  auto it = held_locks().find(path);
  if (it != held_locks().end()) return it->second;
  int fd = RMLockFile::take(name, err, why);
  if (fd >= 0) held_locks()[path] = fd;
  return fd;
}

void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
}

bool fill_addr(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

RMConnection::RMConnection(std::string name, Callbacks cb) : name_(std::move(name)), cb_(std::move(cb)) {
  sock_path_ = rmp::rm_socket(rmp::default_soc_dir(), name_);
  rmsrv_path_ = rmp::daemon_rm_socket(rmp::default_soc_dir());
}

RMConnection::~RMConnection() { stop(5000); }

int RMConnection::start(std::string* why) {
  if (running_) return 0;
  if (RMLockFile::path(name_).empty() || sock_path_.empty()) {
    if (why) *why = "the resource manager name cannot name its files";
    return EINVAL;
  }
  make_dirs(rmp::default_soc_dir());
  int err = 0;
  std::string cause;
  lock_fd_ = take_process_lock(name_, &err, &cause);
  if (lock_fd_ < 0) {
    if (why) *why = cause;
    return err;
  }
  // Only the lock holder may take the socket's name over.
  ::unlink(sock_path_.c_str());
  sockaddr_un a;
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = listen_fd_ < 0 ? errno : 0;
  if (!rc && !fill_addr(sock_path_, &a)) rc = ENAMETOOLONG;
  if (!rc && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) rc = errno;
  if (!rc) ::chmod(sock_path_.c_str(), 0600);
  if (!rc && ::listen(listen_fd_, 4) != 0) rc = errno;
  if (!rc && ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) rc = errno;
  if (rc) {
    if (why) *why = "listen on " + sock_path_ + ": " + std::strerror(rc);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    lock_fd_ = -1;
    return rc;
  }
  watch_daemon_socket();
  stopping_ = false;
  running_ = true;
  announce_due_ = true;
  next_announce_ms_ = 0;
  thread_ = std::thread([this] { loop(); });
  return 0;
}

bool RMConnection::stop(int timeoutMs) {
  if (!running_ && !thread_.joinable()) return true;
  stopping_ = true;
  wake();
  auto deadline = now_ms() + timeoutMs;
  while (running_ && now_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  bool ended = !running_;
  if (thread_.joinable()) {
    if (ended) thread_.join();
    else thread_.detach();
  }
  if (ended) {
    for (int* fd : {&wake_[0], &wake_[1]})
      if (*fd >= 0) ::close(*fd), *fd = -1;
  }
  return ended;
}

void RMConnection::wake() {
  if (wake_[1] >= 0) {
    char c = 0;
    ssize_t r = ::write(wake_[1], &c, 1);
    (void)r;
  }
}

bool RMConnection::send(std::uint64_t gen, rmp::Bytes message) {
  if (gen == 0 || gen != gen_.load() || fd_.load() < 0) return false;
  rmp::Bytes stream = rmp::build_stream_header({static_cast<std::uint32_t>(message.size())});
  stream.insert(stream.end(), message.begin(), message.end());
  bool over = false;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    if (gen != gen_.load()) return false;
    // With nothing queued before it, the stream is written here and now: the
    // answer then costs no wake-up of the I/O thread on its way out. The
    // descriptor is closed only under this lock, so it is this generation's.
    // What the socket does not take is queued for the I/O thread.
    std::size_t done = 0;
    const int fd = fd_.load();
    if (out_.empty() && fd >= 0) {
      for (;;) {
        ssize_t n = ::send(fd, stream.data() + done, stream.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) done += static_cast<std::size_t>(n);
        if (done == stream.size()) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
    }
    out_pos_ = out_.empty() ? done : out_pos_;
    out_bytes_ += stream.size();
    over = out_bytes_ > kMaxQueuedBytes;
    out_.push_back(std::move(stream));
  }
  if (over) drop(gen, "the daemon does not read what the manager writes");
  wake();
  return true;
}

void RMConnection::drop(std::uint64_t gen, const char* why) {
  if (gen != gen_.load()) return;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    drop_why_ = why ? why : "dropped";
    drop_gen_ = gen;
  }
  wake();
}

// The daemon's socket appearing is the moment to announce: a manager whose
// announcement found no daemon learns of the daemon's (re)start at once
// instead of at its next retry. Without the watch the retries alone do it.
void RMConnection::watch_daemon_socket() {
  const std::size_t slash = rmsrv_path_.rfind('/');
  if (slash == std::string::npos) return;
  rmsrv_base_ = rmsrv_path_.substr(slash + 1);
  notify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd_ < 0) return;
  const std::string dir = slash == 0 ? "/" : rmsrv_path_.substr(0, slash);
  if (::inotify_add_watch(notify_fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(notify_fd_);
    notify_fd_ = -1;
  }
}

bool RMConnection::daemon_socket_appeared() {
  alignas(inotify_event) char buf[4096];
  bool seen = false;
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t n = ::read(notify_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      if (ev->len > 0 && ::strnlen(ev->name, ev->len) == rmsrv_base_.size() &&
          std::memcmp(ev->name, rmsrv_base_.data(), rmsrv_base_.size()) == 0)
        seen = true;
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return seen;
}

void RMConnection::announce() {
  announce_due_ = true;
  next_announce_ms_ = 0;
  wake();
}

bool RMConnection::try_announce() {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return false;
  sockaddr_un a;
  bool ok = fill_addr(rmsrv_path_, &a);
  if (ok && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EINPROGRESS || errno == EAGAIN) {
      pollfd pf{s, POLLOUT, 0};
      ok = ::poll(&pf, 1, 2000) == 1 && (pf.revents & POLLOUT);
      int err = 0;
      socklen_t len = sizeof err;
      if (ok && (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) ok = false;
    } else {
      ok = false;
    }
  }
  if (ok) {
    rmp::Bytes stream = rmp::build_stream({rmp::make_identification(name_)});
    size_t done = 0;
    auto deadline = now_ms() + 2000;
    while (ok && done < stream.size()) {
      ssize_t n = ::send(s, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && now_ms() < deadline) {
        pollfd pf{s, POLLOUT, 0};
        ::poll(&pf, 1, 100);
      } else {
        ok = false;
      }
    }
  }
  ::close(s);
  rm_trace(ok ? 2 : 1, "announcement of %s on %s: %s", name_.c_str(), rmsrv_path_.c_str(), ok ? "sent" : "failed");
  return ok;
}

void RMConnection::close_conn(const char* why) {
  std::uint64_t gen;
  {
    // Under the lock: a sender that writes directly holds it, so it never
    // writes to a descriptor closed (and perhaps reused) under it.
    std::lock_guard<std::mutex> lock(out_mu_);
    int fd = fd_.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    gen = gen_.load();
    out_.clear();
    out_bytes_ = 0;
    out_pos_ = 0;
    // A closed connection's generation stays retired: nothing queued for it
    // will be written to the next one.
    gen_.fetch_add(1);
  }
  in_.clear();
  rm_trace(1, "connection %llu from the daemon ended: %s", static_cast<unsigned long long>(gen), why);
  if (cb_.lost) cb_.lost(gen, why);
  announce_due_ = true;
  next_announce_ms_ = 0;
}

void RMConnection::accept_one() {
  int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (c < 0) return;
  ucred cr{};
  socklen_t len = sizeof cr;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || (cr.uid != 0 && cr.uid != ::geteuid())) {
    rm_trace(1, "connection refused: uid %d is neither root nor this manager's user", static_cast<int>(cr.uid));
    ::close(c);
    return;
  }
  // A newer daemon replaces the connection of the old one.
  if (fd_.load() >= 0) close_conn("the daemon connected again");
  std::uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    gen = gen_.fetch_add(1) + 1;
    out_.clear();
    out_bytes_ = 0;
    out_pos_ = 0;
  }
  in_.clear();
  fd_ = c;
  announce_due_ = false;
  announce_failures_ = 0;
  quick_announces_ = 0;
  rm_trace(2, "connection %llu from the daemon (pid %d)", static_cast<unsigned long long>(gen), static_cast<int>(cr.pid));
  if (cb_.accepted) cb_.accepted(gen);
}

void RMConnection::read_input() {
  int fd = fd_.load();
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) {
      close_conn("the daemon closed the connection");
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      close_conn(std::strerror(errno));
      return;
    }
    const bool all_there = static_cast<std::size_t>(n) < sizeof buf;
    in_.insert(in_.end(), buf, buf + n);
    for (;;) {
      if (in_.size() < 8) break;
      std::uint32_t len = rmp::stream_length_word(in_.data());
      if (len < rmp::kStreamHeaderSize || len > rmp::kMaxStreamLength) {
        close_conn("a stream with a length outside the protocol's bounds");
        return;
      }
      if (in_.size() < len) break;
      rmp::StreamInfo info;
      if (rmp::read_stream_header(in_.data(), len, &info) != rmp::kStreamOk) {
        close_conn("a malformed stream header");
        return;
      }
      std::uint64_t gen = gen_.load();
      for (std::uint32_t i = 0; i < info.count; ++i) {
        rmp::View m;
        std::uint8_t kind = 0;
        if (rmp::stream_message(in_.data(), info, i, &m, &kind) != 0 ||
            (kind != rmp::kNotification && kind != rmp::kCommandGroup)) {
          close_conn("a malformed message");
          return;
        }
        if (cb_.message) cb_.message(gen, rmp::Bytes(m.data(), m.data() + m.size()), info.order);
        if (fd_.load() < 0) return;
      }
      in_.erase(in_.begin(), in_.begin() + len);
    }
    // A read the buffer did not fill took what there was: what comes later
    // is reported by the next poll, with no read that finds nothing now.
    if (all_there) break;
  }
}

void RMConnection::write_output() {
  int fd = fd_.load();
  std::unique_lock<std::mutex> lock(out_mu_);
  while (!out_.empty()) {
    rmp::Bytes& b = out_.front();
    ssize_t n = ::send(fd, b.data() + out_pos_, b.size() - out_pos_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      int e = errno;
      lock.unlock();
      close_conn(std::strerror(e));
      return;
    }
    out_pos_ += static_cast<size_t>(n);
    if (out_pos_ == b.size()) {
      out_bytes_ -= b.size();
      out_.pop_front();
      out_pos_ = 0;
    }
  }
}

void RMConnection::loop() {
  while (!stopping_) {
    {
      std::string why;
      bool dropit = false;
      {
        std::lock_guard<std::mutex> lock(out_mu_);
        if (drop_gen_ && drop_gen_ == gen_.load()) {
          dropit = true;
          why = drop_why_;
        }
        drop_gen_ = 0;
      }
      if (dropit) close_conn(why.c_str());
    }
    if (announce_due_ && fd_.load() < 0 && now_ms() >= next_announce_ms_) {
      if (try_announce()) {
        announce_due_ = false;
      } else {
        // No daemon listening yet: it finds the manager through the lock when
        // it starts; until then try again now and then.
        // Just after the daemon's socket appeared, it may be bound and not yet
        // listening: a few quick tries cover that, outside the count.
        if (quick_announces_ > 0) {
          --quick_announces_;
          next_announce_ms_ = now_ms() + kQuickAnnounceMs;
        } else {
          ++announce_failures_;
          next_announce_ms_ = now_ms() + (announce_failures_ < 5 ? 1000 : 5000);
        }
      }
    }
    bool want_out;
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      want_out = !out_.empty();
    }
    pollfd pf[4];
    int n = 0;
    pf[n++] = {wake_[0], POLLIN, 0};
    pf[n++] = {listen_fd_, POLLIN, 0};
    pf[n++] = {notify_fd_, POLLIN, 0};  // ignored by poll while -1
    int fd = fd_.load();
    if (fd >= 0) pf[n++] = {fd, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0};
    // Only a due announcement has a time; everything else that changes what
    // this loop does (a stop, output queued, a drop) wakes it.
    int timeout = -1;
    if (announce_due_ && fd < 0)
      timeout = static_cast<int>(std::max(0LL, std::min<long long>(500, next_announce_ms_ - now_ms())));
    int r = ::poll(pf, n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (pf[0].revents & POLLIN) {
      char b[256];
      while (::read(wake_[0], b, sizeof b) > 0) {
      }
    }
    if (pf[1].revents & POLLIN) accept_one();
    if ((pf[2].revents & POLLIN) && daemon_socket_appeared() && announce_due_ && fd_.load() < 0) {
      next_announce_ms_ = 0;
      quick_announces_ = kQuickAnnounces;
    }
    if (n == 4 && fd_.load() == fd) {
      if (pf[3].revents & (POLLIN | POLLHUP | POLLERR)) read_input();
      if (fd_.load() == fd && (pf[3].revents & POLLOUT)) write_output();
    }
  }
  // What is queued (answers of the last requests) goes out first, briefly.
  for (long long until = now_ms() + 2000; fd_.load() >= 0 && now_ms() < until;) {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      if (out_.empty()) break;
    }
    pollfd pf{fd_.load(), POLLOUT, 0};
    if (::poll(&pf, 1, 50) == 1) write_output();
  }
  close_conn("the manager ends its session");
  if (notify_fd_ >= 0) {
    ::close(notify_fd_);
    notify_fd_ = -1;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(sock_path_.c_str());
  }
  lock_fd_ = -1;
  running_ = false;
}

}  // namespace norq_rmf2v
