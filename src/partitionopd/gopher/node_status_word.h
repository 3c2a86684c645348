// The node probe's message: one 32-bit node-status word, little-endian, alone
// in a UDP datagram or as the first 4 bytes of a TCP connection.
//   0 alive (a starting probe's announcement)   1 free   2 member of a group
//   3 lost                                        other: unknown
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace partop {

enum : std::int32_t { kNodeAlive = 0, kNodeFree = 1, kNodeMember = 2, kNodeLost = 3 };

// The word of a datagram (exactly 4 bytes), or nothing.
std::optional<std::int32_t> decode_status_word(const std::uint8_t* data, std::size_t size);
void encode_status_word(std::int32_t word, std::uint8_t out[4]);
// The probe's line for a word from `address`.
std::string status_line(const std::string& address, std::int32_t word);

}  // namespace partop
