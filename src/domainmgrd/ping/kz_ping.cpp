#include "domainmgrd/ping/kz_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/ping/icmp_echo_format.h"

namespace dmg {

namespace {

void dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dbg(const char* fmt, ...) {
  if (!chkdbglevel(10)) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  debugf(10, "%s", line);
}

bool resolve4(const char* name, in_addr* out, std::string* official) {
  if (official) official->clear();
  if (inet_pton(AF_INET, name, out) == 1) return true;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_flags = official ? AI_CANONNAME : 0;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  if (official && res->ai_canonname) official->assign(res->ai_canonname, ::strnlen(res->ai_canonname, 255));
  freeaddrinfo(res);
  return true;
}

int wait_readable(int sockfd, timeval* timeout) {
  for (;;) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(sockfd, &r);
    timeval t;
    if (timeout) t = *timeout;
    int rc = ::select(sockfd + 1, &r, nullptr, nullptr, timeout ? &t : nullptr);
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

class SystemIcmpPort : public IcmpPort {
 public:
  int open() override {
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    return fd < 0 ? -1 : fd;
  }
  void close(int fd) override {
    if (fd >= 0) ::close(fd);
  }
  long sendTo(int fd, const unsigned char* packet, std::size_t size, const in_addr& to) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = to;
    return static_cast<long>(::sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a));
  }
  int wait(int fd, timeval* timeout) override { return wait_readable(fd, timeout); }
  long receiveFrom(int fd, unsigned char* buffer, std::size_t size, in_addr* from) override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n >= 0 && from) *from = a.sin_addr;
    return static_cast<long>(n);
  }
  bool resolve(const char* name, in_addr* out, std::string* official) override {
    return name && resolve4(name, out, official);
  }
};

class SystemPingClock : public PingClock {
 public:
  timeval now() override {
    timeval t;
    ::gettimeofday(&t, nullptr);
    return t;
  }
  void sleepUsecs(long usecs) override { std::this_thread::sleep_for(std::chrono::microseconds(usecs)); }
};

}  // namespace

IcmpPort& systemIcmpPort() {
  static SystemIcmpPort port;
  return port;
}

PingClock& systemPingClock() {
  static SystemPingClock clock;
  return clock;
}

std::uint16_t kz_ping_ident() {
  std::uint16_t id = static_cast<std::uint16_t>(::getpid() & 0xffff);
  return id ? id : 0xffff;
}

unsigned short in_cksum(const unsigned short* addr, int len) {
  const auto* b = reinterpret_cast<const unsigned char*>(addr);
  std::uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < len; i += 2) {
    std::uint16_t w;
    std::memcpy(&w, b + i, 2);
    sum += w;
  }
  if (i < len) {
    std::uint16_t w = 0;
    std::memcpy(&w, b + i, 1);
    sum += w;
  }
  sum = (sum >> 16) + (sum & 0xffff);
  sum += sum >> 16;
  return static_cast<unsigned short>(~sum & 0xffff);
}

void build_echo_request(unsigned char* out, std::uint16_t ident) { build_echo_request(out, ident, 1); }

void build_echo_request(unsigned char* out, std::uint16_t ident, std::uint16_t seq) {
  std::memset(out, 0, kEchoRequestSize);
  out[0] = kIcmpEchoRequest;
  std::memcpy(out + 4, &ident, 2);
  std::memcpy(out + 6, &seq, 2);
  unsigned short ck = in_cksum(reinterpret_cast<const unsigned short*>(out), static_cast<int>(kEchoRequestSize));
  std::memcpy(out + 2, &ck, 2);
}

namespace {

EchoReplyVerdict parse_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, const std::uint16_t* seq,
                             char* src, char* dst, std::size_t* hdrlen, std::uint16_t* seen) {
  std::size_t hdr = d && size >= 1 ? static_cast<std::size_t>(d[0] & 0x0f) * 4 : 0;
  if (hdrlen) *hdrlen = hdr;
  // A header length below the header's own 20 bytes would put the addresses
  // read below past a datagram that is long enough by its own count.
  if (!d || hdr < 20 || size < hdr + 8) return EchoReplyVerdict::kShort;
  std::uint16_t id, sq;
  std::memcpy(&id, d + hdr + 4, 2);
  std::memcpy(&sq, d + hdr + 6, 2);
  if (seen) *seen = id;
  if (id != ident) return EchoReplyVerdict::kOtherIdent;
  if (seq && sq != *seq) return EchoReplyVerdict::kOtherSequence;
  if (src) inet_ntop(AF_INET, d + 12, src, 16);
  if (dst) inet_ntop(AF_INET, d + 16, dst, 16);
  return EchoReplyVerdict::kOurs;
}

}  // namespace

bool parse_echo_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, char* src, char* dst) {
  return parse_reply(d, size, ident, nullptr, src, dst, nullptr, nullptr) == EchoReplyVerdict::kOurs;
}

bool parse_echo_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, std::uint16_t seq, char* src,
                      char* dst) {
  return parse_reply(d, size, ident, &seq, src, dst, nullptr, nullptr) == EchoReplyVerdict::kOurs;
}

EchoReplyVerdict classify_echo_reply(const unsigned char* d, std::size_t size, std::uint16_t ident,
                                     const std::uint16_t* seq, char* src, char* dst, std::size_t* hdrlen,
                                     std::uint16_t* seenIdent) {
  return parse_reply(d, size, ident, seq, src, dst, hdrlen, seenIdent);
}

int kz_send_ping(IcmpPort& port, int sockfd, const char* ipadr, std::uint16_t ident, std::uint16_t seq) {
  in_addr to{};
  std::string official;
  if (!ipadr || !port.resolve(ipadr, &to, &official)) {
    dbg("PING UNKNOWN - %s: unknown host %s", ipadr ? ipadr : "", ipadr ? ipadr : "");
    return -1;
  }
  char text[16];
  inet_ntop(AF_INET, &to, text, sizeof text);
  // A name is shown as the look-up's official name, an address as given.
  dbg("PING %s ( %s )", official.empty() ? ipadr : official.c_str(), text);
  unsigned char pkt[kEchoRequestSize];
  build_echo_request(pkt, ident, seq);
  long rc = port.sendTo(sockfd, pkt, sizeof pkt, to);
  dbg("ping: wrote %d chars, ret=%ld. errno=%d", static_cast<int>(sizeof pkt), rc, errno);
  if (rc < 0) {
    dbg("PING %s send_error rc=%ld\n", ipadr, rc);
    return -5;
  }
  return 1;
}

namespace {

int receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp, std::uint16_t ident,
                 const std::uint16_t* seq) {
  int rc = port.wait(sockfd, timeout);
  if (rc <= 0) {
    int result = rc < 0 && errno != EINTR ? -1 : 0;
    dbg("kz_receive_ping rc=%d errno=%d, result=%d", rc, errno, result);
    return result;
  }
  unsigned char buf[4096];
  in_addr from{};
  long n = port.receiveFrom(sockfd, buf, sizeof buf, &from);
  if (n < 0) {
    dbg("kz_receive_ping - recvfrom returns nbytes=%d, errno=%d", static_cast<int>(n), errno);
    return 0;
  }
  char src[16] = {}, dst[16] = {};
  std::size_t hdrlen = 0;
  std::uint16_t seen = 0;
  switch (classify_echo_reply(buf, static_cast<std::size_t>(n), ident, seq, src, dst, &hdrlen, &seen)) {
    case EchoReplyVerdict::kShort:
      dbg("kz_receive_ping - nbytes=%d is les that hdrlen=%d", static_cast<int>(n), static_cast<int>(hdrlen + 8));
      return 0;
    case EchoReplyVerdict::kOtherIdent:
      dbg("kz_receive_ping - ident=%d id=%d are different", seen, ident);
      return 0;
    case EchoReplyVerdict::kOtherSequence:
      // A reply to another collection of this process (its own sequence).
      dbg("kz_receive_ping - ident=%d is ours, its sequence another collection's", seen);
      return 0;
    case EchoReplyVerdict::kOurs:
      break;
  }
  if (resp) {
    inet_ntop(AF_INET, &from, resp->RespAddr, 16);
    std::snprintf(resp->SrcAddr, sizeof resp->SrcAddr, "%s", src);
    std::snprintf(resp->DstAddr, sizeof resp->DstAddr, "%s", dst);
    dbg("kz_receive_ping RespAddr=%s SrcAddr=%s DstAddr=%s. icmp_id=%x", resp->RespAddr, resp->SrcAddr,
        resp->DstAddr, ident);
  }
  return 1;
}

long usecs_between(const timeval& later, const timeval& earlier) {
  return (later.tv_sec - earlier.tv_sec) * 1000000L + (later.tv_usec - earlier.tv_usec);
}

}  // namespace

int kz_receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp, std::uint16_t ident,
                    std::uint16_t seq) {
  return receive_ping(port, sockfd, timeout, resp, ident, &seq);
}

int kz_init_ping(IcmpPort& port) {
  int fd = port.open();
  if (fd < 0) {
    dbg("ping: socket error, fd=%d errno=%d", fd, errno);
    return -2;
  }
  return fd;
}

void kz_term_ping(int sockfd, IcmpPort& port) { port.close(sockfd); }

int kz_send_ping(IcmpPort& port, int sockfd, const char* addr) { return kz_send_ping(port, sockfd, addr, kz_ping_ident(), 1); }

int kz_receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp) {
  return receive_ping(port, sockfd, timeout, resp, kz_ping_ident(), nullptr);
}

int kz_receive_ping_ext(IcmpPort& port, PingClock& clock, int sockfd, timeval* timeout, kz_ping_response* resp) {
  timeval deadline = clock.now();
  if (timeout) {
    long t = timeout->tv_sec * 1000000L + timeout->tv_usec;
    deadline.tv_sec += t / 1000000L;
    deadline.tv_usec += t % 1000000L;
    if (deadline.tv_usec > 999999) {
      deadline.tv_usec -= 1000000;
      deadline.tv_sec += 1;
    }
  }
  for (;;) {
    long left = usecs_between(deadline, clock.now());
    bool last = left <= 0;
    if (left < 0) left = 0;
    timeval t{left / 1000000L, left % 1000000L};
    int rc = kz_receive_ping(port, sockfd, &t, resp);
    if (rc != 0 || last) return rc;
  }
}

int kz_send_grping(IcmpPort& port, int sockfd, const char* const* addrs) {
  int sent = 0;
  for (const char* const* a = addrs; a && *a; ++a)
    if (kz_send_ping(port, sockfd, *a) == 1) ++sent;
  return sent;
}

void kz_host_to_dottedip(IcmpPort& port, const char* addr, char* out) {
  in_addr a{};
  if (addr && inet_pton(AF_INET, addr, &a) != 1 && port.resolve(addr, &a, nullptr)) {
    inet_ntop(AF_INET, &a, out, 16);
    return;
  }
  std::snprintf(out, 46, "%s", addr ? addr : "");
}

int kz_ping(IcmpPort& port, PingClock& clock, const char* addr, int ntry) {
  int fd = kz_init_ping(port);
  if (fd < 0) return fd;
  if (ntry < 1) ntry = 1;
  char dotted[46];
  kz_host_to_dottedip(port, addr, dotted);
  bool answered = false;
  for (int i = 0; i < ntry && !answered; ++i) {
    kz_send_ping(port, fd, addr);
    kz_ping_response r{};
    timeval poll{0, 0};
    if (kz_receive_ping(port, fd, &poll, &r) != 1) continue;
    if (std::strcmp(r.RespAddr, dotted) == 0) answered = true;
    else clock.sleepUsecs(1000000);
  }
  kz_term_ping(fd, port);
  return answered ? 1 : -4;
}

int kz_ping(const char* addr, int ntry) { return kz_ping(systemIcmpPort(), systemPingClock(), addr, ntry); }

const char* kz_ping_any(IcmpPort& port, const char* const* addrs) {
  struct GrPing {
    const char* ip;
    int flag = 0;
  };
  std::vector<GrPing> entries;
  for (const char* const* a = addrs; a && *a; ++a) entries.push_back({*a});
  int fd = kz_init_ping(port);
  if (fd < 0) return nullptr;
  const char* found = nullptr;
  for (std::size_t i = 0; i < entries.size() && !found; ++i) {
    entries[i].flag = kz_send_ping(port, fd, entries[i].ip);
    kz_ping_response r{};
    timeval poll{0, 0};
    if (kz_receive_ping(port, fd, &poll, &r) != 1) continue;
    for (const GrPing& e : entries) {
      if (e.flag <= 0) continue;
      char dotted[46];
      kz_host_to_dottedip(port, e.ip, dotted);
      if (std::strcmp(dotted, r.RespAddr) == 0) {
        found = e.ip;
        break;
      }
    }
  }
  kz_term_ping(fd, port);
  return found;
}

const char* kz_ping_any(const char* const* addrs) { return kz_ping_any(systemIcmpPort(), addrs); }

}  // namespace dmg
