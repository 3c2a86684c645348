#include "bios/smbios/entry_point.h"

#include <cstring>

namespace smbios {

Anchor anchor_at(const std::uint8_t* p, std::size_t avail) {
  if (avail >= kSm3Size && std::memcmp(p, "_SM3_", 5) == 0) return Anchor::Sm3;
  if (avail >= kSm2Size && std::memcmp(p, "_SM_", 4) == 0) return Anchor::Sm2;
  if (avail >= kDmiSize && std::memcmp(p, "_DMI_", 5) == 0) return Anchor::Dmi;
  return Anchor::None;
}

bool sums_to_zero(const std::uint8_t* p, std::size_t n) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  return sum == 0;
}

Sm2Entry decode_sm2(const std::uint8_t* p) {
  Sm2Entry e{};
  e.checksum = p[4];
  e.length = p[5];
  e.major = p[6];
  e.minor = p[7];
  e.max_structure_size = le16(p + 8);
  e.revision = p[10];
  std::memcpy(e.formatted, p + 11, 5);
  return e;
}

DmiEntry decode_dmi(const std::uint8_t* p) {
  DmiEntry e{};
  e.checksum = p[5];
  e.table_length = le16(p + 6);
  e.table_address = le32(p + 8);
  e.structures = le16(p + 12);
  e.bcd_revision = p[14];
  return e;
}

Sm3Entry decode_sm3(const std::uint8_t* p) {
  Sm3Entry e{};
  e.checksum = p[5];
  e.length = p[6];
  e.major = p[7];
  e.minor = p[8];
  e.docrev = p[9];
  e.revision = p[10];
  e.table_max_size = le32(p + 12);
  e.table_address = le64(p + 16);
  return e;
}

}  // namespace smbios
