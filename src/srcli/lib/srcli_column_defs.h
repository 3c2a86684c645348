// The column-definition operand of the table definition commands, S being the input
// separator:
//   Table S "col" S name S "type" S type-name [S "qual" S qualifier]
//         [S "sd_defn" S field-list S S] [S "def" S default] [S "col" S ...]
// where a field list is "name" S field-name S "type" S type-name, repeated with S
// between. "qual" is understood only where the command allows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"

struct SrcliColumnDefs {
  std::string table;
  std::vector<sr_column_struct_t> columns;  // names and definitions on the heap until exit
};

// Parses `operand`. `make_table`: qualifiers are accepted and an operand without S is a
// table with no columns; otherwise (adding columns) no column is 2607-018. Errors:
// 2607-003 for an empty table name, 2607-013 for a bad column list, 2607-352 for a bad
// definition. 0, or -1 after reporting.
int srcli_parse_column_defs(const char* operand, bool make_table, SrcliColumnDefs* out);

// A structured-data definition from its field list. 0, or -1 after 2607-352.
int format_sd_defn(const char* text, sr_sd_def_t** definition, std::uint32_t* count);
