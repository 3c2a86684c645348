// The value encodings of command and response records (the kz_pmsg_* forms).
// Fields in the group's byte order; the inner layouts are this protocol's own.
//
//   kz_pmsg_value (8 bytes): int32, uint32, float32 in the first four bytes
//     (the other four 0); int64, uint64, float64 in all eight; every other type
//     as kz_pmsg_value_anchor {u32 offset, u32 length}, the offset counting
//     from the start of the command's data area.
//   kz_pmsg_binary (binary, type 9): u32 length, then the bytes.
//   kz_pmsg_sbs (serialised byte string, type 12): i32 length of what follows,
//     then fields {i16 field_length (data bytes), i8 field_dtype, i8 field_sn,
//     data padded to a multiple of 4}; numeric data (types 2 to 7) is in the
//     group's order.
//   resource handle (type 10): u16 header, u16 location, four u32 ids.
//   kz_pmsg_array (types 13 to 22): u32 element_count, u32 spare, then
//     element_count kz_pmsg_value of the base type.
//   kz_pmsg_sd (structured data, type 11): u32 element_count, u32 spare, then
//     elements {u32 data_type, u32 spare, kz_pmsg_value value}.
//   string (type 8): the bytes with their NUL.
// Anchors inside arrays and structured data count from the same data area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavp {

inline constexpr std::size_t kValueSize = 8;
inline constexpr std::size_t kAnchorSize = 8;
inline constexpr std::size_t kArrayHeadSize = 8;
inline constexpr std::size_t kSdHeadSize = 8;
inline constexpr std::size_t kSdElemSize = 16;
inline constexpr std::size_t kSbsFieldHeadSize = 4;
// How deep structured data and arrays may nest inside one another.
inline constexpr int kMaxValueDepth = 4;

// Type codes (kz_data_type_t).
enum : std::uint32_t {
  kTypeInt32 = 2, kTypeUint32 = 3, kTypeInt64 = 4, kTypeUint64 = 5,
  kTypeFloat32 = 6, kTypeFloat64 = 7, kTypeString = 8, kTypeBinary = 9,
  kTypeHandle = 10, kTypeSd = 11, kTypeSbs = 12,
  kTypeFirstArray = 13, kTypeLastArray = 22,
};

inline bool type_is_32bit(std::uint32_t t) { return t == kTypeInt32 || t == kTypeUint32 || t == kTypeFloat32; }
inline bool type_is_64bit(std::uint32_t t) { return t == kTypeInt64 || t == kTypeUint64 || t == kTypeFloat64; }
inline bool type_is_array(std::uint32_t t) { return t >= kTypeFirstArray && t <= kTypeLastArray; }
inline std::uint32_t array_base_type(std::uint32_t t) { return t - kTypeFirstArray + kTypeInt32; }

}  // namespace tavp
