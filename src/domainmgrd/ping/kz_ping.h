// ICMP echo over a raw IPv4 socket: the primitives under the ping
// collection, and a few one-shot pings. The caller owns the socket. No
// function raises; diagnostics go to the debug trace at level 10.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

namespace dmg {

struct kz_ping_response {
  char RespAddr[46];
  char SrcAddr[46];
  char DstAddr[46];
};

// The identifier of this process's requests.
std::uint16_t kz_ping_ident();
// RFC 1071 checksum of `len` bytes (a trailing odd byte padded with zero).
unsigned short in_cksum(const unsigned short* addr, int len);
// The 64-byte echo request with `ident`.
void build_echo_request(unsigned char* out, std::uint16_t ident);
// Whether a received datagram (IPv4 header and ICMP message) is a reply for
// `ident`; fills `src`/`dst` (16 bytes each, dotted text) from the IPv4 header.
bool parse_echo_reply(const unsigned char* datagram, std::size_t size, std::uint16_t ident, char* src, char* dst);

int kz_init_ping();
void kz_term_ping(int sockfd);
int pinger(int s, const sockaddr* whereto);
int kz_send_ping(int sockfd, const char* ipadr);
int kz_select(int sockfd, timeval* timeout);
int kz_receive_ping(int sockfd, timeval* timeout, kz_ping_response* resp);
int kz_receive_ping_ext(int sockfd, timeval* timeout, kz_ping_response* resp);
int kz_send_grping(int sockfd, const char* const* ipadr);
void kz_host_to_dottedip(const char* ipadr, char* inet, std::size_t size);
int kz_ping(const char* ipadr, int ntry);
const char* kz_ping_any(const char* const* ipadr);

}  // namespace dmg
