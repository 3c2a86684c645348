// Reading and writing class-definition files (layout in cdef_format.h, model in
// cdef_model.h). The reader trusts nothing in the file: beyond the three integrity
// tests of the format, every anchor, offset, count and name is checked against the
// bytes it points into before it is followed, so a damaged or hostile file is refused
// with the place where it went wrong, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/cdef/cdef_model.h"

namespace kz::cdef {

// Why a file was refused. `test` is 1 (file size differs from the length word + 4),
// 2 (format word), 3 (integrity word), or 4 for a structure that does not fit (an
// offset, count or size beyond what holds it, a missing or second class section,
// more than 8 managers, a name that is not safe, an unknown type); `value` is the
// offending value (file size, format word, computed integrity word, or the file
// offset of the failing structure) and `what` says in words what failed.
struct DecodeError {
  int test = 0;
  std::uint64_t value = 0;
  std::string what;
};

// The integrity word of a file image: its length word XORed with every 32-bit word
// from offset 8 to the end (little-endian words; `size` a multiple of 4, at least 8).
std::uint32_t integrity_word(const std::uint8_t* data, std::size_t size);

// Tests 1 to 3 only.
bool check_integrity(const std::uint8_t* data, std::size_t size, DecodeError* err);

// Checks and decodes a whole file. False with *err filled when it is refused.
bool decode_cdef(const std::uint8_t* data, std::size_t size, CdefFile* out, DecodeError* err);

// Writes a file for `f` (sections in the order managers, maps, class, variable
// classes; the integrity word filled in). The model must pass validate_model.
std::vector<std::uint8_t> encode_cdef(const CdefFile& f);

// The checks the reader makes that a model can fail (names, ids equal to table
// indexes, locator within the resource attributes, map entries naming a manager,
// variable-class members naming dynamic attributes, value types). Empty when good.
std::string validate_model(const CdefFile& f);

// Converts an image written in the other byte order to this node's order in place, or
// (to_host false) an image of this node's order to the other one; every count, type
// and offset is read in this node's order before it is followed. Recomputes the
// integrity word. False with *err when the image does not fit its own offsets (it is
// then partly converted and must be dropped).
bool swap_cdef(std::uint8_t* data, std::size_t size, bool to_host, DecodeError* err);

}  // namespace kz::cdef
