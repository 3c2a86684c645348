#include "domainmgrd/ping/kz_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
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

bool resolve4(const char* name, in_addr* out) {
  if (inet_pton(AF_INET, name, out) == 1) return true;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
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
  bool resolve(const char* name, in_addr* out) override { return name && resolve4(name, out); }
};

}  // namespace

IcmpPort& systemIcmpPort() {
  static SystemIcmpPort port;
  return port;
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

bool parse_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, const std::uint16_t* seq, char* src,
                 char* dst) {
  if (!d || size < 1) return false;
  std::size_t hdr = static_cast<std::size_t>(d[0] & 0x0f) * 4;
  if (hdr < 20 || size < hdr + 8) return false;
  std::uint16_t id, sq;
  std::memcpy(&id, d + hdr + 4, 2);
  std::memcpy(&sq, d + hdr + 6, 2);
  if (id != ident || (seq && sq != *seq)) return false;
  if (src) inet_ntop(AF_INET, d + 12, src, 16);
  if (dst) inet_ntop(AF_INET, d + 16, dst, 16);
  return true;
}

}  // namespace

bool parse_echo_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, char* src, char* dst) {
  return parse_reply(d, size, ident, nullptr, src, dst);
}

bool parse_echo_reply(const unsigned char* d, std::size_t size, std::uint16_t ident, std::uint16_t seq, char* src,
                      char* dst) {
  return parse_reply(d, size, ident, &seq, src, dst);
}

int kz_send_ping(IcmpPort& port, int sockfd, const char* ipadr, std::uint16_t ident, std::uint16_t seq) {
  in_addr to{};
  if (!ipadr || !port.resolve(ipadr, &to)) {
    dbg("PING UNKNOWN - %s: unknown host %s", ipadr ? ipadr : "", ipadr ? ipadr : "");
    return -1;
  }
  char text[16];
  inet_ntop(AF_INET, &to, text, sizeof text);
  dbg("PING %s ( %s )", ipadr, text);
  unsigned char pkt[kEchoRequestSize];
  build_echo_request(pkt, ident, seq);
  long rc = port.sendTo(sockfd, pkt, sizeof pkt, to);
  if (rc != static_cast<long>(sizeof pkt)) {
    dbg("PING %s send_error rc=%ld errno=%d", ipadr, rc, errno);
    return -5;
  }
  return 1;
}

int kz_receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp, std::uint16_t ident,
                    std::uint16_t seq) {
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
  if (!parse_echo_reply(buf, static_cast<std::size_t>(n), ident, seq, src, dst)) {
    dbg("kz_receive_ping - datagram of %d bytes is not a reply for ident=%d seq=%d", static_cast<int>(n), ident, seq);
    return 0;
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

}  // namespace dmg
