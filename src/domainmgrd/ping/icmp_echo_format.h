// The ICMP echo request the domain manager sends (64 bytes of ICMP message;
// the system adds the IPv4 header):
//
//   offset size field
//   0      1    type 8 (echo request)
//   1      1    code 0
//   2      2    Internet checksum (RFC 1071) over the 64 bytes, computed with
//               this field 0
//   4      2    identifier: low 16 bits of the process id (0xFFFF when they
//               are 0), in the machine's byte order
//   6      2    sequence 1, in the machine's byte order
//   8      56   zero bytes
//
// A datagram received on the raw socket is an IPv4 header (4 x its first
// byte's low nibble bytes) followed by an ICMP message; it is a reply for
// this process when it holds at least the header and 8 ICMP bytes and the
// word at ICMP offset 4 equals the identifier (the peer echoes it unchanged,
// so no byte-order conversion takes place).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dmg {

inline constexpr std::size_t kEchoRequestSize = 64;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;

}  // namespace dmg
