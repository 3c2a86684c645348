// The module's ICMP echo request to the watched neighbour, and what it reads of the
// ICMP datagrams its raw socket receives.
//
// Echo request (8 header bytes, then text): u8 type 8, u8 code 0, u16 checksum (the
// Internet checksum over the whole request, stored as computed in memory), u16
// identifier (low 16 bits of the process id, host order), u16 sequence (low 16 bits
// of the missed-heartbeat count, host order), then "THIS IS A NIM ECHO PACKET TO
// <address>" and 21 zero bytes beginning with the text's terminator.
// A received datagram is the whole IP datagram: the IP header (its length in the
// low four bits of the first byte, in 32-bit words), then the ICMP header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kEchoBufferSize = 200;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;

// The echo request bytes (length = text length + 29).
std::vector<char> build_nim_echo(std::uint16_t identifier, std::uint16_t sequence, const std::string& target_text);

struct icmp_view {
  std::uint8_t type;
  std::uint16_t identifier;  // host order as the request stored it
  std::uint16_t sequence;
};

// False when the datagram is shorter than its IP header plus 8 bytes (or the header
// length is impossible).
bool read_icmp(const char* datagram, int length, icmp_view& out);

// "Unreachable", "Source Quench", "Redirect", "Echo", "Time exceeded" or "Other".
const char* icmp_type_name(std::uint8_t type);
