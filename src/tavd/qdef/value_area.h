// The value area of a definition response: pointer-typed values of the class
// definitions (texts, binaries, handles, arrays, structured data) in the protocol
// form of value_format.h, each located by the {offset, length} anchor in its 8-byte
// slot; offsets count from the start of the area. Numbers go into their slot
// directly. Everything in the daemon's byte order.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/cdef/cdef_model.h"

class value_area {
 public:
  // Writes `v` (of `type`) into the 8 bytes at `slot`, adding to the area what a
  // pointer type needs. A pointer value the definition gives as none gets the
  // anchor {0xFFFFFFFF, 0}.
  void put(const kz::cdef::Value& v, std::uint32_t type, std::uint8_t* slot);
  // A value of the type with nothing in it (empty text, array or structured data).
  void put_empty(std::uint32_t type, std::uint8_t* slot);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  // Writes into the slot at `ext`, or (ext null) at bytes_[slot_at] inside the area.
  void put_at(const kz::cdef::Value& v, std::uint32_t type, std::uint8_t* ext, std::size_t slot_at, int depth);
  // n zeroed bytes at the next multiple of 8; their offset.
  std::size_t reserve(std::size_t n);
  void word(std::size_t at, std::uint32_t v);

  std::vector<std::uint8_t> bytes_;
};

// Whether values of the type travel through the value area.
bool value_is_pointer(std::uint32_t type);
