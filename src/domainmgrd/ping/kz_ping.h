// ICMP echo over a raw IPv4 socket: the primitives under the ping
// collection. The caller owns the socket. No function raises; diagnostics go
// to the debug trace at level 10.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dmg {

struct kz_ping_response {
  char RespAddr[46];
  char SrcAddr[46];
  char DstAddr[46];
};

// The raw ICMP socket's operations, so that a test can stand a wire of its
// own in for the kernel's. The system's (systemIcmpPort) calls the kernel;
// it may be used from any thread.
class IcmpPort {
 public:
  virtual ~IcmpPort() = default;
  // A raw IPv4 ICMP socket, or negative.
  virtual int open() = 0;
  virtual void close(int fd) = 0;
  // Bytes sent, or -1.
  virtual long sendTo(int fd, const unsigned char* packet, std::size_t size, const in_addr& to) = 0;
  // Whether a datagram can be read within `timeout` (null: without limit):
  // above 0 yes, 0 time-out or interruption, below 0 failure (errno set).
  virtual int wait(int fd, timeval* timeout) = 0;
  // One datagram (IPv4 header and ICMP message) and its sender; -1 failure.
  virtual long receiveFrom(int fd, unsigned char* buffer, std::size_t size, in_addr* from) = 0;
  // The IPv4 address of a dotted address or a host name; for a name, when
  // `official` is given, the look-up's official (canonical) name too (left
  // empty for an address).
  virtual bool resolve(const char* name, in_addr* out, std::string* official) = 0;
};
IcmpPort& systemIcmpPort();

// The time the pings keep, so that a test can drive it itself. The system's
// (systemPingClock) is the time of day; any thread.
class PingClock {
 public:
  virtual ~PingClock() = default;
  virtual timeval now() = 0;
  virtual void sleepUsecs(long usecs) = 0;
};
PingClock& systemPingClock();

// The identifier of this process's requests.
std::uint16_t kz_ping_ident();
// RFC 1071 checksum of `len` bytes (a trailing odd byte padded with zero).
unsigned short in_cksum(const unsigned short* addr, int len);
// The 64-byte echo request with `ident` (and sequence `seq`, else 1).
void build_echo_request(unsigned char* out, std::uint16_t ident);
void build_echo_request(unsigned char* out, std::uint16_t ident, std::uint16_t seq);
// Whether a received datagram (IPv4 header and ICMP message) is a reply for
// `ident`; fills `src`/`dst` (16 bytes each, dotted text) from the IPv4 header.
bool parse_echo_reply(const unsigned char* datagram, std::size_t size, std::uint16_t ident, char* src, char* dst);
// The same for the requests of one collection: identifier and sequence.
bool parse_echo_reply(const unsigned char* datagram, std::size_t size, std::uint16_t ident, std::uint16_t seq,
                      char* src, char* dst);
// Why a datagram is or is not a reply for `ident` (and `*seq` when given):
// too short for its IPv4 header and an ICMP header (*hdrlen the header
// length it gives), another identifier (*seenIdent the one it holds),
// another collection's sequence, or ours (src/dst filled as above).
enum class EchoReplyVerdict { kOurs, kShort, kOtherIdent, kOtherSequence };
EchoReplyVerdict classify_echo_reply(const unsigned char* datagram, std::size_t size, std::uint16_t ident,
                                     const std::uint16_t* seq, char* src, char* dst, std::size_t* hdrlen,
                                     std::uint16_t* seenIdent);

// An echo request to `addr` (a dotted address or a host name) and the wait
// for a reply, over `port`, for the requests of one collection (`ident`,
// `seq`).
int kz_send_ping(IcmpPort& port, int sockfd, const char* addr, std::uint16_t ident, std::uint16_t seq);
int kz_receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp, std::uint16_t ident,
                    std::uint16_t seq);

// ---- one-shot pings: this process's identifier and sequence 1; a reply is
// any message for this process's identifier, whatever its sequence
// The socket, or -2 when it cannot be opened.
int kz_init_ping(IcmpPort& port = systemIcmpPort());
void kz_term_ping(int sockfd, IcmpPort& port = systemIcmpPort());
// 1 when the request was handed to the system (a short send counts), -1 for
// a name that does not resolve to an IPv4 address, -5 when the send failed.
int kz_send_ping(IcmpPort& port, int sockfd, const char* addr);
// 1 for a reply for this process (`resp` filled when given), 0 for a time-out
// or a datagram that is not one, -1 when the wait failed.
int kz_receive_ping(IcmpPort& port, int sockfd, timeval* timeout, kz_ping_response* resp);
// kz_receive_ping again until it answers non-zero or `timeout` (from now;
// none: one poll) has passed; the last result.
int kz_receive_ping_ext(IcmpPort& port, PingClock& clock, int sockfd, timeval* timeout, kz_ping_response* resp);
// One request to each address of the list (ending with none); how many were sent.
int kz_send_grping(IcmpPort& port, int sockfd, const char* const* addrs);
// The IPv4 dotted form of `addr` into `out` (46 bytes): an address as it is,
// a name as its first address, a name that does not resolve unchanged (cut
// to 45 characters).
void kz_host_to_dottedip(IcmpPort& port, const char* addr, char* out);
// Up to `ntry` (at least 1) requests to `addr`, each followed by a poll for
// its reply: 1 when `addr` answered, -4 when it did not, or the negative
// result of kz_init_ping. A reply from another address costs a second.
int kz_ping(IcmpPort& port, PingClock& clock, const char* addr, int ntry);
int kz_ping(const char* addr, int ntry);
// One request to each address of the list in turn, each followed by a poll:
// the first address (the caller's text) found answering, or none.
const char* kz_ping_any(IcmpPort& port, const char* const* addrs);
const char* kz_ping_any(const char* const* addrs);

}  // namespace dmg
