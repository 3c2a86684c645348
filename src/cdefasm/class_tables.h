// The C++ definition tables of one class, written from its class definition
// (the readable source the assembler turns into the monitoring daemon's file),
// so that the manager's tables and the daemon's file cannot disagree.
//
// Each table follows the definition's blocks in order (ids are positions):
// names, data types, structures and varieties as given (none given: variety
// 1). Persistent attribute properties map bit by bit to the framework's
// (read-only 0x1 -> 0x20, required 0x2 -> 0x04, invalid 0x4 -> 0x10,
// optional 0x8 -> 0x08, selectable 0x10 -> 0x02, public 0x20 -> 0x01), as do
// dynamic attribute properties; an action's 0x2 becomes 0x1. A persistent
// attribute's default is the definition's, an empty text none. A quantum has
// no data type (KZ_NONE).
//
// Where the manager's table differs from that rule, a comment line of the
// attribute's or action's block says so, which the assembler skips:
//   #> not public         the public bit (0x01) left out of the table
//   #> default none       no default in the table
#pragma once

#include <string>
#include <vector>

namespace kz::cdefasm {

// One table to write: `part` pc, pr (persistent class/resource attributes),
// dc, dr (dynamic), ac, ar (class/resource actions); `array` its name;
// `prefix` the enum of its ids (<prefix><name> = id) and `count` the
// enumerator of its size (<prefix>Count when empty).
struct TableSpec {
  std::string part, array, prefix, count;
};

// "<part>:<array>:<prefix>[:<count>]"; false when malformed.
bool parse_table_spec(const std::string& text, TableSpec* out);

struct Output {
  std::string header, source;
};

// The header (the enums and declarations) and the source (the tables) for
// `text`, the definition named `source_name`, in the namespace `ns`;
// `include` is how the source includes the header. False with *error on a fault of the definition or a
// value the tables cannot hold.
bool write_tables(const std::string& text, const std::string& source_name, const std::string& include,
                  const std::string& ns, const std::vector<TableSpec>& tables, Output* out, std::string* error);

}  // namespace kz::cdefasm
