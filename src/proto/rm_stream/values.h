// Attribute values as the resource-manager stream carries them: a value slot of
// 8 bytes, and for pointer types (texts, binaries, handles, structured data,
// serialized byte strings and arrays) the value's bytes in a value area that the
// slot's anchor {u32 offset, u32 length} locates. The forms are those of the
// client protocol (proto/tav_client/value_format.h): a text with its NUL; a
// binary or byte string as u32 length and bytes; a handle as 20 bytes; an array
// as u32 count, u32 0, count slots of its element type; structured data as u32
// count, u32 0, count elements {u32 type, u32 0, slot}. Anchors nested inside
// arrays and structured data count from the start of the same area, like the
// outer one; an anchor offset of 0xFFFFFFFF is an absent value. At most four
// levels nest.
//
// A value buffer is an area whose value starts at offset 0: the form the daemon
// keeps a pointer value in (its slot is {0, buffer length}).
//
// Every reader here checks each anchor, length, count, text terminator and type
// against the bytes it has; nothing reads outside them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/rm_view.h"

namespace rmp {

inline constexpr int kMaxValueDepth = 4;

bool type_is_pointer(std::uint32_t type);
bool type_is_32bit(std::uint32_t type);
bool type_is_64bit(std::uint32_t type);
// The value types a slot may hold (2 to 22).
bool type_is_value(std::uint32_t type);

// An 8-byte slot read out: the number (32-bit types in the low half) or the anchor.
struct Slot {
  std::uint64_t bits = 0;
  std::uint32_t off() const { return static_cast<std::uint32_t>(bits); }
  std::uint32_t len() const { return static_cast<std::uint32_t>(bits >> 32); }
};
// A slot from the two words of an attribute entry {word 1, word 2}: 64-bit values
// word 1 low and word 2 high, anchors word 1 offset and word 2 length.
inline Slot slot_of_words(std::uint32_t w1, std::uint32_t w2) {
  return Slot{static_cast<std::uint64_t>(w2) << 32 | w1};
}
// The 8 bytes at `at` of a view as a slot of `type`.
Slot read_slot(const View& v, std::uint64_t at, std::uint32_t type);
// Writes a slot of `type` into 8 bytes in `order`.
void write_slot(std::uint8_t* p, std::uint32_t type, Slot s, ByteOrder order);

// Checks the value of `type` in slot `s` whose anchors count from `area`, and
// appends what it needs to `dst` (at multiples of 8, anchors counting from dst's
// start, numbers in `dst_order`), giving its slot in *out. False when anything of
// it does not fit; `dst` may then hold a part of it.
bool copy_value(const View& area, std::uint32_t type, Slot s, Bytes* dst, Slot* out, ByteOrder dst_order = kHostOrder);

// The value as a value buffer of its own (pointer types; numbers give an empty
// buffer and their bits in *bits). False when it does not fit.
bool value_buffer(const View& area, std::uint32_t type, Slot s, Bytes* buffer, std::uint64_t* bits);

// Appends the value `v` of `type` (a kz_value_t as libkz_cu gives it) to `area` in
// `order`, giving its slot. A null pointer value is absent. False for a type that is
// not a value type or nesting deeper than four levels.
bool put_value(std::uint32_t type, const kz_value_t& v, Bytes* area, Slot* out, ByteOrder order = kHostOrder);

// Decodes a value of `type` from slot `s` over `area` into a kz_value_t whose
// pointer parts are allocated with malloc (release with free_value). An absent
// value gives a null pointer. False when it does not fit (nothing is left
// allocated).
bool decode_value(const View& area, std::uint32_t type, Slot s, kz_value_t* out);
void free_value(std::uint32_t type, kz_value_t v);

}  // namespace rmp
