// The audit log file as the manager lays it out inside its mapped file: the
// 20-byte application header, the record block header, the five common slots
// and the older "AUDT" block. Every integer is little-endian; a position is a
// 32-bit map offset (0: none). Constants and plain accessors only.
#pragma once

#include <cstdint>
#include <cstring>

namespace recordkeeper {

inline constexpr std::uint32_t kMagicAud2 = 0x32445541;  // "AUD2"
inline constexpr std::uint32_t kMagicAudt = 0x54445541;  // "AUDT"

// Application header.
inline constexpr std::uint32_t kAppHeaderSize = 20;
inline constexpr std::uint32_t kHdrMagic = 0, kHdrLastSeq = 4, kHdrOldest = 12, kHdrNewest = 16;

// Record block (from the record's position).
inline constexpr std::uint32_t kRecMagic = 0, kRecNewer = 4, kRecOlder = 8, kRecLength = 12, kRecCheck = 16,
                               kRecBody = 20;
// Slots of the body, from the block.
inline constexpr std::uint32_t kSlotTime = 20, kSlotSubsystem = 28, kSlotSeq = 36, kSlotCategory = 44,
                               kSlotTemplate = 52, kSlotFields = 60;
// The body of a record without template fields.
inline constexpr std::uint32_t kCommonBody = 40;

// Older block: {newer, older} then the body laid out from its Time slot.
inline constexpr std::uint32_t kOldNewer = 0, kOldOlder = 4, kOldBody = 8;

inline std::uint32_t ld32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::int64_t ldi64(const void* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t ld64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void st32(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void st64(void* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// The check of a record's body: the sum of its bytes as a 32-bit number.
std::uint32_t record_checksum(const unsigned char* body, std::uint32_t length);
// The check earlier builds of this daemon wrote (CRC-32C of the length and the
// body): only recovery accepts it, so that their logs are rebuilt with
// record_checksum rather than lost.
std::uint32_t earlier_record_checksum(const unsigned char* body, std::uint32_t length);

}  // namespace recordkeeper
