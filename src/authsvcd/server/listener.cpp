#include "authsvcd/server/listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/request_queue.h"
#include "authsvcd/server/worker_pool.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cas/cas_paths.h"
#include "platform/kz_cu/cu_error.h"
#include "hostauth/common/byte_order.h"
#include "proto/cas/deadline.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/envelope_codec.h"

using namespace cas;

int udsocket = -1;
char udsfilename[4097] = "";

namespace {

int g_wake[2] = {-1, -1};

// A connection whose request frame is being read.
struct Pending {
  int fd = -1;
  ucred who{};
  std::int64_t deadline = 0;
  unsigned char head[kFrameLengthBytes] = {};
  std::size_t head_got = 0;
  unsigned char *body = nullptr;
  std::size_t body_len = 0, body_got = 0;
};

void drop(Pending &p) {
  if (p.fd >= 0) close(p.fd);
  if (p.body != nullptr) {
    explicit_bzero(p.body, p.body_len);
    std::free(p.body);
  }
  p = Pending{};
}

// Reads what the connection has; true while it stays pending, false when it
// was queued, dropped or, with *take non-null, taken to be served by the
// listener itself (*take set; see cas__queue_or_take_request).
bool read_some(Pending &p, cas_request **take = nullptr) {
  // While the length is read, what follows it is taken in the same call: a
  // whole small frame then costs one read.
  unsigned char spill[4096];
  for (;;) {
    std::size_t spilled = 0;
    ssize_t n;
    if (p.head_got < kFrameLengthBytes) {
      iovec iov[2] = {{p.head + p.head_got, kFrameLengthBytes - p.head_got}, {spill, sizeof spill}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 2;
      n = recvmsg(p.fd, &msg, MSG_DONTWAIT);
      if (n > static_cast<ssize_t>(iov[0].iov_len)) spilled = static_cast<std::size_t>(n) - iov[0].iov_len;
    } else {
      n = recv(p.fd, p.body + p.body_got, p.body_len - p.body_got, MSG_DONTWAIT);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {  // closed before its frame was whole, or failed
      drop(p);
      return false;
    }
    if (p.head_got < kFrameLengthBytes) {
      p.head_got += static_cast<std::size_t>(n) - spilled;
      if (p.head_got < kFrameLengthBytes) continue;
      const std::uint32_t len = hostauth::load_be32(p.head);
      if (len == 0 || len > kMaxFrameBody) {
        // No envelope fits in nothing, and nothing longer is ever read.
        if (unexpected_on()) tracef(kTraceErrors, "connection of uid %d dropped: frame length %u", p.who.uid, len);
        drop(p);
        return false;
      }
      p.body = static_cast<unsigned char *>(std::malloc(len));
      if (p.body == nullptr) {
        drop(p);
        return false;
      }
      p.body_len = len;
      // Bytes beyond the frame are never part of a request: left out.
      p.body_got = spilled < len ? spilled : len;
      std::memcpy(p.body, spill, p.body_got);
      explicit_bzero(spill, spilled);
    } else {
      p.body_got += static_cast<std::size_t>(n);
    }
    if (p.head_got == kFrameLengthBytes && p.body_got == p.body_len) {
      sec_buffer_desc body{static_cast<kz_int32_t>(p.body_len), p.body};
      p.body = nullptr;
      int rc = cas__queue_or_take_request(p.fd, kConnectionLocal, p.who.uid, p.who.gid, p.who.pid, &body,
                                          take != nullptr, take);
      if (rc != 0) {
        trace_error("cas__queue_request", rc);
        cas__release_buffer(&body);
        close(p.fd);
      }
      p.fd = -1;
      drop(p);
      return false;
    }
  }
}

// A new connection, unless it would exceed the limits.
void admit(int fd, std::vector<Pending> &pending, std::map<uid_t, int> &per_user) {
  ucred who{};
  socklen_t len = sizeof who;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &len) != 0) {
    trace_error("getsockopt(SO_PEERCRED)", errno);
    close(fd);
    return;
  }
  const int total = static_cast<int>(pending.size());
  const bool root = who.uid == 0;
  if (total >= kMaxPending || (!root && (total >= kMaxPending - kRootReserve || per_user[who.uid] >= kMaxPendingPerUser))) {
    cas__send_busy(fd);
    close(fd);
    if (unexpected_on()) tracef(kTraceErrors, "connection of uid %d answered busy: %d connections being read", who.uid, total);
    return;
  }
  Pending p;
  p.fd = fd;
  p.who = who;
  p.deadline = monotonic_ms() + static_cast<std::int64_t>(frame_seconds(who.uid)) * 1000;
  pending.push_back(p);
}

}  // namespace

int cas__make_unix_server() {
  const std::string path = server_socket_path();
  std::snprintf(udsfilename, sizeof udsfilename, "%s", path.c_str());
  udsocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (udsocket < 0) return fail(10, kMsgSocket, "socket()", errno);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  auto give_up = [&](int code, int msg, const char *call, int err) {
    FEB(ERRID_KZS_USVR_ER, udsfilename);
    close(udsocket);
    udsocket = -1;
    return msg == kMsgChmod ? fail(code, msg, udsfilename, err) : fail(code, msg, call, err);
  };
  if (path.size() >= sizeof sa.sun_path) return give_up(10, kMsgSocket, "bind()", ENAMETOOLONG);
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  const socklen_t salen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (bind(udsocket, reinterpret_cast<sockaddr *>(&sa), salen) != 0) {
    if (errno != EADDRINUSE) return give_up(10, kMsgSocket, "bind()", errno);
    // Something holds the name. A daemon that answers keeps it; a file left
    // by one that died is replaced.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      int r = probe >= 0 ? connect(probe, reinterpret_cast<sockaddr *>(&sa), salen) : -1;
      int err = errno;
      if (probe >= 0) close(probe);
      if (r == 0 || err == EAGAIN) return give_up(10, kMsgSocket, "bind()", EADDRINUSE);
    }
    if (unlink(path.c_str()) != 0 || bind(udsocket, reinterpret_cast<sockaddr *>(&sa), salen) != 0)
      return give_up(10, kMsgSocket, "bind()", errno);
  }
  if (chmod(path.c_str(), 0666) != 0) return give_up(105, kMsgChmod, "chmod()", errno);
  if (listen(udsocket, kListenBacklog) != 0) return give_up(10, kMsgSocket, "listen()", errno);
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return give_up(10, kMsgSocket, "pipe()", errno);
  return 0;
}

void cas__wake_listener() {
  if (g_wake[1] >= 0) {
    ssize_t n = write(g_wake[1], "x", 1);
    (void)n;
  }
}

void cas__close_unix_server() {
  if (udsocket >= 0) {
    close(udsocket);
    udsocket = -1;
    unlink(udsfilename);
  }
}

void cas__listen_for_requests() {
  std::vector<Pending> pending;
  std::map<uid_t, int> per_user;
  std::vector<pollfd> fds;
  // While the process is out of descriptors, the waiting connection stays in
  // the backlog: the server socket is left out of the poll for a moment
  // instead of being found readable, and failing, over and over.
  std::int64_t accept_paused_until = 0;
  while (!cas__stopping.load()) {
    cu_set_no_error_1();
    fds.clear();
    std::int64_t now = monotonic_ms(), next = -1;
    const bool paused = now < accept_paused_until;
    fds.push_back({paused ? -1 : udsocket, POLLIN, 0});
    fds.push_back({g_wake[0], POLLIN, 0});
    if (paused) next = accept_paused_until;
    for (const Pending &p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      if (next < 0 || p.deadline < next) next = p.deadline;
    }
    int timeout = next < 0 ? -1 : static_cast<int>(next > now ? next - now : 0);
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno != EINTR && unexpected_on()) tracef(kTraceErrors, "listener: poll() failed: errno %d", errno);
      continue;
    }
    if (cas__stopping.load()) break;
    if (fds[1].revents & POLLIN) {
      char buf[16];
      while (read(g_wake[0], buf, sizeof buf) > 0) {
      }
    }
    // A request that arrives alone while the daemon is idle is served here,
    // once the list is in order again: handing it to a worker would cost a
    // wake-up on its way. Anything else ready at the same time goes to the
    // workers.
    cas_request *mine = nullptr;
    cas_request **take = n == 1 ? &mine : nullptr;
    // The connections already being read first: their entries are in step
    // with the list until new ones are admitted.
    std::vector<Pending> keep;
    keep.reserve(pending.size());
    now = monotonic_ms();
    per_user.clear();
    for (std::size_t i = 0; i < pending.size(); i++) {
      Pending &p = pending[i];
      bool alive = true;
      if (fds[i + 2].revents != 0) alive = read_some(p, mine == nullptr ? take : nullptr);
      if (alive && now >= p.deadline) {
        if (unexpected_on()) tracef(kTraceErrors, "connection of uid %d dropped: request not complete in time", p.who.uid);
        drop(p);
        alive = false;
      }
      if (alive) {
        per_user[p.who.uid]++;
        keep.push_back(p);
      }
    }
    pending.swap(keep);
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      if (unexpected_on()) tracef(kTraceErrors, "listener: server socket %d reported an error", udsocket);
    }
    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < 64; i++) {
        // An accept that finds nothing costs the kernel a socket made and
        // thrown away: after the first, one more is tried only when the
        // backlog has one.
        if (i > 0) {
          pollfd more{udsocket, POLLIN, 0};
          if (poll(&more, 1, 0) != 1 || !(more.revents & POLLIN)) break;
        }
        int fd = accept4(udsocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          const int err = errno;
          if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            accept_paused_until = monotonic_ms() + kAcceptPauseMs;
          if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && errors_on())
            tracef(kTraceErrors, "listener: accept() failed: errno %d", err);
          break;
        }
        admit(fd, pending, per_user);
        if (!pending.empty() && pending.back().fd == fd) {
          per_user[pending.back().who.uid]++;
          // Most clients send at once: read what is there already.
          if (!read_some(pending.back(), mine == nullptr ? take : nullptr)) {
            per_user[pending.back().who.uid]--;
            pending.pop_back();
          }
        }
      }
    }
    if (mine != nullptr) {
      cas__serve_request(mine);
      pthread_mutex_lock(&CAS_RQUEUE.lock);
      cas__cleanup_request(mine);
      pthread_mutex_unlock(&CAS_RQUEUE.lock);
    }
  }
  for (Pending &p : pending) drop(p);
}

void cas__clean_client_udsockets() {
  const std::string dir = client_socket_dir();
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *d = dfd >= 0 ? fdopendir(dfd) : nullptr;
  if (d == nullptr) {
    if (dfd >= 0) close(dfd);
    if (unexpected_on()) tracef(kTraceErrors, "cannot open the client socket directory %s: errno %d", dir.c_str(), errno);
    return;
  }
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISSOCK(st.st_mode)) unlinkat(dfd, e->d_name, 0);
  }
  closedir(d);
}
