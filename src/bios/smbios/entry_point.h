// The three SMBIOS entry point structures as they stand in memory (all fields
// little-endian) and their decoders:
//   SMBIOS 2.x "_SM_", 31 bytes: 0 anchor(4) 4 checksum 5 length 6 major
//     7 minor 8 max structure size(2) 10 revision 11 formatted area(5)
//     16 the intermediate "_DMI_" part (15 bytes, the legacy layout below).
//   legacy DMI "_DMI_", 15 bytes: 0 anchor(5) 5 checksum 6 table length(2)
//     8 table address(4) 12 number of structures(2) 14 BCD revision.
//   SMBIOS 3.x "_SM3_", 24 bytes: 0 anchor(5) 5 checksum 6 length 7 major
//     8 minor 9 docrev 10 revision 11 reserved 12 table maximum size(4)
//     16 table address(8).
// Each structure's checksum makes its bytes add up to 0 modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>

namespace smbios {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

constexpr std::size_t kSm2Size = 31;
constexpr std::size_t kDmiSize = 15;
constexpr std::size_t kSm3Size = 24;
// The BIOS area searched for entry points, at 16-byte boundaries.
constexpr std::uint64_t kSearchStart = 0xF0000;
constexpr std::uint64_t kSearchEnd = 0x100000;

enum class Anchor { None, Sm2, Sm3, Dmi };

// Which anchor begins the avail bytes at p (none when too few bytes remain
// for the structure it names).
Anchor anchor_at(const std::uint8_t* p, std::size_t avail);

// True when the n bytes add up to 0 modulo 256.
bool sums_to_zero(const std::uint8_t* p, std::size_t n);

struct Sm2Entry {
  std::uint8_t checksum, length, major, minor;
  std::uint16_t max_structure_size;
  std::uint8_t revision;
  std::uint8_t formatted[5];
};
struct DmiEntry {
  std::uint8_t checksum;
  std::uint16_t table_length;
  std::uint32_t table_address;
  std::uint16_t structures;
  std::uint8_t bcd_revision;
};
struct Sm3Entry {
  std::uint8_t checksum, length, major, minor, docrev, revision;
  std::uint32_t table_max_size;
  std::uint64_t table_address;
};

// Decoders of bytes the caller has checked to hold the structure's size.
Sm2Entry decode_sm2(const std::uint8_t* p);
DmiEntry decode_dmi(const std::uint8_t* p);
Sm3Entry decode_sm3(const std::uint8_t* p);

}  // namespace smbios
