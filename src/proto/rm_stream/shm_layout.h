// The shared-memory segment of a resource manager, as the daemon and the
// manager share it. The daemon creates it (System V, IPC_PRIVATE, mode 0660),
// stamps the first page (the header page) and then only reads it; the manager
// attaches it read-write, never writes the header page, and keeps the current
// value of each monitored counter and quantity attribute at an offset it
// reports in its start-monitor answer.
//
// Header page (one system page, host order):
//     0 32 bytes "TAV Shared Memory Magic String!" with its NUL
//    32 u32 version 0x30303032
//    36 256 bytes the daemon's cluster id, NUL-terminated, the rest zero
//   292 256 bytes the manager's name, NUL-terminated, the rest zero
//   548 u32 0
//   552 to the end: u32 words N+1, N, ..., 1 with N = (page size - 556) / 4
//
// Value slots (from the second page on): 4-byte values (int32, uint32, float32)
// at offsets that are multiples of 4, 8-byte values (int64, uint64, float64) at
// multiples of 8, each wholly inside the segment. The manager stores a value
// with one atomic store of its width (store_value) and the daemon loads it with
// one atomic load (load_value), so no value is ever read half old and half new.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rmp::shm {

inline constexpr char kMagic[32] = "TAV Shared Memory Magic String!";
inline constexpr std::uint32_t kVersion = 0x30303032;
inline constexpr std::size_t kClusterOff = 36, kNameOff = 292, kFieldSize = 256, kZeroWordOff = 548,
                             kFillOff = 552;

// Writes the header page (the page is zeroed by the kernel; this zeroes it too).
void stamp_header(std::uint8_t* page, std::size_t page_size, const std::string& cluster_id, const std::string& rm_name);
// 1 when the page is intact for that cluster and manager, else 0.
int check_header(const std::uint8_t* page, std::size_t page_size, const std::string& cluster_id,
                 const std::string& rm_name);

// 4 or 8 for the numeric types a segment holds (2 to 7), else 0.
std::size_t value_width(std::uint32_t type);
// Whether a value of `type` may sit at `offset` of a segment of `seg_size` bytes.
bool slot_ok(std::size_t seg_size, std::size_t page_size, std::uint64_t offset, std::uint32_t type);
// The value's bits (32-bit types in the low half); the slot must be slot_ok.
std::uint64_t load_value(const std::uint8_t* seg, std::uint64_t offset, std::uint32_t type);
void store_value(std::uint8_t* seg, std::uint64_t offset, std::uint32_t type, std::uint64_t bits);

}  // namespace rmp::shm
