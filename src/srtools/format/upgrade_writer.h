// A table file of the current layout ("platform/kz_sr/table_file.h") built from an
// older table, record by record in the order the migration writes them: the metadata
// record with 0 in its length word, one row record per older row, the commit record;
// the metadata length is written into offset 0 last.
//
// Column 0 of the older table is dropped. The key column k comes first, then columns
// 1 to n-1 in ascending order without it (a k outside 1..n-1 puts none first).
// Qualifiers 1 and 2 are exchanged, others kept; properties are 0. Variable values
// (types 8 and above) are copied unchanged from their items. Numbers in this
// machine's byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srtools/format/old_table.h"

namespace kz::srtools {

struct NewTableFile {
  std::string metadata;  // length word still 0
  std::uint32_t metadata_length = 0;
  std::vector<std::string> rows;
  std::string commit;
};

// The older columns in their new order.
std::vector<std::uint32_t> new_column_order(std::uint32_t columns, std::uint32_t key);

// False with the reason when the table does not fit the new layout's 32-bit lengths.
bool build_new_table(const OldTable& table, NewTableFile* out, std::string* why);

// The whole file as the records above give it, length patched.
std::string new_table_bytes(const NewTableFile& file);

}  // namespace kz::srtools
