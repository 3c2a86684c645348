// The bytes a variable-length value's anchor covers in a table file, and the
// conversions between them, the 8-byte slots and kz_value_t.
//
// Encoding by type (numbers in the file's byte order):
//   8  text             the characters and a terminating NUL (an empty text is 1 byte)
//   9, 12 binary        u32 length, then the bytes
//   10 resource handle  u16 header, u16 location, u32 id1..id4 (20 bytes)
//   11 structured data  u32 element count, then per element u32 type, u32 length and
//                       the element's bytes (8-byte slot for types 2..7, else this
//                       encoding; length 0 means no value); elements are never of
//                       type 11 or 22
//   13..22 array        u32 element count, then per element u32 length and its bytes
//                       (8-byte slot for element types 2..7, else this encoding)
// Fixed types (2..7) sit in an 8-byte slot laid out as kz_value_t holds them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/table_image.h"

namespace kz::sr {

inline constexpr std::size_t kMaxValueBytes = 16u << 20;

// Checks encoded bytes of `type` and, when `swap` is set, converts their numbers from
// the other byte order in place. False when the bytes are not a valid value.
bool normalise_value(std::uint32_t type, std::string& bytes, bool swap);

// Converts a slot from the other byte order in place.
void swap_slot(std::uint32_t type, std::array<unsigned char, 8>& slot);

// The cell for a caller's value of `type`; false when the value cannot be stored
// (too large, an element type that may not appear).
bool cell_from_value(std::uint32_t type, const kz_value_t& value, Cell* out);

// The value of a cell as a kz_value_t; variable values are one newly allocated block
// (malloc) that a single free() releases, null when the cell holds no value. False
// when memory runs out.
bool value_from_cell(std::uint32_t type, const Cell& cell, kz_value_t* out);

// Text form of a cell for dumps.
std::string cell_text(std::uint32_t type, const Cell& cell);

}  // namespace kz::sr
