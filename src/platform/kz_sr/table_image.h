// A table as this library holds it in memory: columns and rows, every value already
// checked and in host byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kz::sr {

// One stored value: the 8-byte slot for types 2..7, else the encoded bytes
// ("platform/kz_sr/value_codec.h"); empty bytes mean no value.
struct Cell {
  std::array<unsigned char, 8> slot{};
  std::string bytes;
  bool operator==(const Cell& o) const { return slot == o.slot && bytes == o.bytes; }
};

struct SdField {
  std::uint32_t type = 0;
  std::string name;
};

struct Column {
  std::string name;
  std::uint32_t type = 0;
  std::uint32_t qualifier = 0;
  std::int32_t properties = 0;
  std::vector<SdField> sd;
  Cell dflt;
};

struct TableImage {
  std::vector<Column> columns;  // primary key first
  std::vector<std::vector<Cell>> rows;
  std::uint64_t change_counter = 0;

  // Index of the column named `name`, or -1.
  int column_index(const std::string& name) const;
};

inline bool is_fixed_type(std::uint32_t type) { return type >= 2 && type <= 7; }

}  // namespace kz::sr
