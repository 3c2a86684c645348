// The service-processor request block (1024 bytes), sent with SystemDataIO,
// which writes the answer back into it:
//   0 type: 2 read, 0 write   1 n, command bytes   2 m, data bytes (answer:
//   data bytes returned)   3-5 zero (answer: byte 4 status, 0 success)
//   6.. the n command bytes, then the m data bytes (answer: data returned)
// The EEPROM is reached through command 0Ah 05h with the word index and the
// count 2 (two bytes each, low byte first), then for a write the two bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace cmoscfg {

constexpr std::size_t kSpRequestSize = 1024;
constexpr std::uint8_t kSpRead = 2;
constexpr std::uint8_t kSpWrite = 0;

using SpRequest = std::array<std::uint8_t, kSpRequestSize>;

// A request of that type with the command bytes and data bytes (cut to the
// block).
SpRequest sp_request(std::uint8_t type, const std::vector<std::uint8_t>& command,
                     const std::vector<std::uint8_t>& data);

inline std::uint8_t sp_status(const SpRequest& r) { return r[4]; }
inline std::uint8_t sp_data_count(const SpRequest& r) { return r[2]; }

}  // namespace cmoscfg
