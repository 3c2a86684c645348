// The per-manager class database "mc.<manager name>.cdb" that the daemon writes for
// each resource manager after loading class definitions, and that the manager's
// framework reads: header (48 bytes), one entry of 32 bytes per class the manager
// serves (in class-name order), then the class names, each with its NUL, padded with
// zeros to a multiple of 4. Little-endian; the integrity word is the length word
// XORed with every 32-bit word from offset 8 to the end.
//
// Header: 0 u32 length (file size - 4), 4 u32 integrity, 8 u32 format 0x464D5431,
// 12 u32 0, 16 2 x u32 time written (seconds, microseconds), 24 u32 class count,
// 28 u16 highest class id, 30 u16 0, 32 offset union of the name area (48 + 32 x
// count), 40 u16 the manager's class key, 42 u16 32, 44 2 x u16 0.
// Entry: 0 u16 class id, 2 u16 0, 4 u16 name length with its NUL, 6 u16 0, 8 u32 the
// class's .cdef integrity word, 12 u32 its class section's length, 16 u16 flags (1:
// the definition came from the directory of definitions added on this node),
// 18 3 x u16 0, 24 offset union of the name within the name area.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kz::cdef {

inline constexpr std::uint32_t kRmCdbFormat = 0x464D5431;
inline constexpr std::uint32_t kRmCdbHeaderSize = 48;
inline constexpr std::uint32_t kRmCdbEntrySize = 32;

struct RmCdbClass {
  std::uint16_t class_id = 0;
  std::string name;
  std::uint32_t cdef_checksum = 0, dsect_size = 0;
  std::uint16_t flags = 0;
  bool operator==(const RmCdbClass&) const = default;
};

struct RmCdb {
  std::uint32_t ts_sec = 0, ts_usec = 0;
  std::uint16_t rm_key = 0;
  std::vector<RmCdbClass> classes;  // in class-name order
};

std::vector<std::uint8_t> encode_rm_cdb(const RmCdb& db);

// False for a file that is damaged (size, format, integrity word, an entry or name
// beyond the file).
bool decode_rm_cdb(const std::uint8_t* data, std::size_t size, RmCdb* out);

}  // namespace kz::cdef
