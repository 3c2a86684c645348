// The template fields of a record body: their 8-byte slots (block offset 60 +
// 8i) and the variable data area after them, in 4-byte aligned pieces in field
// order. Numbers sit in their slot; texts, binaries, handles and arrays sit in
// the data area and their slot holds the piece's map offset (first 4 bytes).
//
//   text          the bytes and a NUL, padded to 4 (a missing text is "")
//   binary        u32 length, the bytes, padded to 4 (missing: length 0)
//   handle        the 20 bytes (missing: 20 zero bytes)
//   number array  u32 count, 4 unused, one 8-byte cell per element
//   text array    u32 count, 4 unused, count cells holding the offset of each
//                 text from the piece's start, then the texts with their NULs,
//                 padded to 4 as a whole
//   binary array  count, 4 unused, count offset cells, then per element its
//                 u32 length and bytes padded to 4
//   handle array  count, 4 unused, count offset cells, then the 20-byte handles
//
// Sizes are computed in 64 bits and bounded (kMaxRecordSize); every offset,
// count and terminator read back is checked against the record's own body
// before it is used, so a damaged or crafted block is refused, never read past.
// Any thread (pure functions over the caller's bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace recordkeeper {

// The largest record (block offset 0 to the end of its data): the largest
// budget a subsystem can have (0x7FFFFFFF). A record larger than this is
// larger than its subsystem's budget and refused as such; the bound keeps the
// map's 32-bit offsets from wrapping while the size is computed.
inline constexpr std::uint64_t kMaxRecordSize = 0x7FFFFFFFull;

// Whether a template field may have this type (2..10, 13..21).
bool field_type_allowed(std::uint32_t type);
// Whether values of this type live in the data area (their slot is an offset).
bool by_reference(std::uint32_t type);

// The record size (block offset 0 to the end of the data area) for these
// values of these types; 0 when a value does not match its type or the size
// passes kMaxRecordSize. `values` holds `types.size()` elements.
std::uint64_t record_size(const std::vector<kz_data_type_t>& types, const kz_sd_element_t* values);

// Writes slots and data of the fields into `block` (its map offset `pos`),
// sized with record_size.
void encode_fields(unsigned char* block, std::uint32_t pos, const std::vector<kz_data_type_t>& types,
                   const kz_sd_element_t* values);

// Checks the fields of the record at `block` (map offset `pos`) whose body is
// `length` bytes (from block offset 20): slots inside the body, every piece,
// count, cell and terminator inside the data area. False with a reason.
bool check_fields(const unsigned char* block, std::uint32_t pos, std::uint32_t length,
                  const std::vector<kz_data_type_t>& types, std::string* why = nullptr);

// Adds `delta` to the slot of every by-reference field (a record copied to
// another position). The slots are not checked here: check_fields afterwards.
void relocate_fields(unsigned char* block, const std::vector<kz_data_type_t>& types, std::int64_t delta);

// Field i of a checked record as a new value in one allocation (free()); numbers
// in place. The value of a by-reference field is never null.
kz_value_t decode_field(const unsigned char* block, std::uint32_t pos, const std::vector<kz_data_type_t>& types,
                        std::uint32_t i);
void free_decoded(kz_data_type_t type, kz_value_t v);

}  // namespace recordkeeper
