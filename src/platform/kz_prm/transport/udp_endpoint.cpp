#include "platform/kz_prm/transport/udp_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kzprm {

UdpEndpoint::~UdpEndpoint() {
  if (udpFd_ >= 0) close(udpFd_);
  if (eventFd_ >= 0) close(eventFd_);
  if (timerFd_ >= 0) close(timerFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

int UdpEndpoint::open(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  udpFd_ = fd;
  return finishOpen();
}

int UdpEndpoint::adopt(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return errno;
  if (type != SOCK_DGRAM) return EINVAL;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return errno;
  udpFd_ = fd;
  return finishOpen();
}

int UdpEndpoint::finishOpen() {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(udpFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errno;
  if (sa.sin_family != AF_INET || sa.sin_port == 0) return EINVAL;
  port_ = ntohs(sa.sin_port);
  // Room for bursts of full-size messages while the caller is busy.
  int size = 4 * 1024 * 1024;
  setsockopt(udpFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(udpFd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventFd_ < 0) return errno;
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) return errno;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = udpFd_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, udpFd_, &ev) != 0) return errno;
  ev.data.fd = eventFd_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &ev) != 0) return errno;
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd_ < 0) return errno;
  ev.data.fd = timerFd_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &ev) != 0) return errno;
  return 0;
}

void UdpEndpoint::address(msghdr& msg, sockaddr_in& sa, char* control, size_t controlSize, const Endpoint& to,
                          bool withSource) const {
  sa = sockaddr_in{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = to.address;
  sa.sin_port = htons(to.port);
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_control = nullptr;
  msg.msg_controllen = 0;
  if (source_ != 0 && withSource) {
    std::memset(control, 0, controlSize);
    msg.msg_control = control;
    msg.msg_controllen = controlSize;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = source_;
    std::memcpy(CMSG_DATA(cm), &info, sizeof info);
  }
}

int UdpEndpoint::sendMany(const Outgoing* datagrams, int count, int* firstErr) {
  constexpr int kBatch = 64;
  constexpr size_t kControl = CMSG_SPACE(sizeof(in_pktinfo));
  *firstErr = 0;
  int sent = 0;
  int at = 0;
  bool withSource = true;
  while (at < count) {
    const int n = count - at < kBatch ? count - at : kBatch;
    mmsghdr msgs[kBatch];
    sockaddr_in addrs[kBatch];
    alignas(cmsghdr) char control[kBatch][kControl];
    for (int i = 0; i < n; ++i) {
      msgs[i] = mmsghdr{};
      address(msgs[i].msg_hdr, addrs[i], control[i], kControl, datagrams[at + i].to, withSource);
      msgs[i].msg_hdr.msg_iov = const_cast<iovec*>(datagrams[at + i].parts);
      msgs[i].msg_hdr.msg_iovlen = static_cast<size_t>(datagrams[at + i].count);
    }
    int rc = sendmmsg(udpFd_, msgs, static_cast<unsigned>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (rc > 0) {
      sent += rc;
      at += rc;
      continue;
    }
    const int err = rc < 0 ? errno : EIO;
    if (err == EINTR) continue;
    if (err == EINVAL && source_ != 0 && withSource) {
      // The table's address is not usable as a source here: let the kernel
      // choose, for the rest of this batch.
      withSource = false;
      continue;
    }
    // The first datagram of the rest failed: it is lost; send on after it.
    if (*firstErr == 0) *firstErr = err;
    ++at;
  }
  return sent;
}

int UdpEndpoint::receiveMany(uint8_t* buf, size_t slotSize, int slots, size_t* sizes, Endpoint* froms, int* err) {
  constexpr int kBatch = 64;
  const int n = slots < kBatch ? slots : kBatch;
  mmsghdr msgs[kBatch];
  sockaddr_in addrs[kBatch];
  iovec iov[kBatch];
  for (int i = 0; i < n; ++i) {
    msgs[i] = mmsghdr{};
    iov[i] = {buf + static_cast<size_t>(i) * slotSize, slotSize};
    msgs[i].msg_hdr.msg_name = &addrs[i];
    msgs[i].msg_hdr.msg_namelen = sizeof addrs[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    int rc = recvmmsg(udpFd_, msgs, static_cast<unsigned>(n), MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (rc >= 0) {
      for (int i = 0; i < rc; ++i) {
        const sockaddr_in& sa = addrs[i];
        froms[i].address = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
        froms[i].port = ntohs(sa.sin_port);
        sizes[i] = msgs[i].msg_len;
      }
      return rc;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // ICMP errors queued on the socket say nothing we act on; read on.
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
    *err = errno;
    return -1;
  }
  return 0;
}

void UdpEndpoint::setMessagesWaiting(bool waiting) {
  if (waiting == waiting_ || eventFd_ < 0) return;
  waiting_ = waiting;
  if (waiting) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(eventFd_, &one, sizeof one);
  } else {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(eventFd_, &value, sizeof value);
  }
}

int64_t UdpEndpoint::monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void UdpEndpoint::armWakeup(int64_t delayMs) {
  if (timerFd_ < 0) return;
  const int64_t now = monotonicMs();
  // The timer can only have fired (and made the descriptor readable) once its
  // time came: only then is it read to clear the expiry. Called on every
  // call into the library, so the common case costs no system call.
  if (armedAt_ >= 0 && now >= armedAt_) {
    uint64_t expirations = 0;
    // Not fired yet (its time has only just come): it still will, and is read then.
    if (read(timerFd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) armedAt_ = -1;
  }
  // Nothing due: an armed wake-up is left to run out (one call that finds
  // nothing) rather than cancelled, since the next send would arm it again:
  // a message acknowledged at once must not cost two system calls.
  if (delayMs < 0) return;
  const int64_t d = delayMs < 1 ? 1 : delayMs;
  const int64_t at = now + d;
  // An armed wake-up due no later than this one serves (a resend due a little
  // later is found then); one due later must be brought forward.
  if (armedAt_ >= 0 && armedAt_ <= at) return;
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(d / 1000);
  due.it_value.tv_nsec = static_cast<long>((d % 1000) * 1000000);
  timerfd_settime(timerFd_, 0, &due, nullptr);
  armedAt_ = at;
}

}  // namespace kzprm
