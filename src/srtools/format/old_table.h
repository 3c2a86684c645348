// One table of an older layout read into memory, every offset and length checked
// against the file it points into.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz::srtools {

struct OldSdField {
  std::uint32_t type = 0;
  std::string name;
};

struct OldColumn {
  std::string name;
  std::uint32_t type = 0, qualifier = 0;
  std::array<unsigned char, 8> fixed_default{};  // types below 8
  std::string default_item;                      // types 8 and above: the item's bytes
  std::vector<OldSdField> sd;                    // types 11 and 22
};

// A row's values: for fixed types the 8 bytes, else the item's bytes.
using OldRow = std::vector<std::string>;

struct OldTable {
  std::uint32_t key_column = 0;
  std::uint64_t change_counter = 0;
  std::vector<OldColumn> columns;  // all of them, column 0 included
  std::vector<OldRow> rows;
};

// The four files' contents as read (layout 1: with their 16-byte prefixes). False with
// the reason in `why` when they do not make a table; never reads outside them.
struct OldFiles {
  std::string_view state, columns, rows, variable;
};
bool read_old_table(const OldFiles& files, bool layout1, OldTable* out, std::string* why);

// The text an item holds (up to its first NUL, or all of it).
std::string item_text(const std::string& item);

}  // namespace kz::srtools
