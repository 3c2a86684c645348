// Scanning the commands' operand text: occurrences of a separator, pieces between
// separators, and the column and value lists of the row commands.
//
// Column and value list: a column name runs to the next separator S and its value
// starts after it. A value that begins with "[" runs through the first "]" after it,
// one that begins with "{" through the first "}", and the characters that follow (as
// many as S has) are skipped; a bracket without its closing one runs to the end of
// the text. Any other value runs to the next S or the end. A name at the very end
// gets an empty value.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/sr.h"

// Places where `needle` occurs in `text`, each search restarting one character after
// the previous hit.
unsigned srcli_count_hits(const char* text, const char* needle);

// The text up to the next S (or the end); `p` moves past that S (or to the end).
std::string srcli_next_piece(const char*& p);

struct SrcliPair {
  std::string name, value;
};
std::vector<SrcliPair> srcli_parse_pairs(const char* text);

// The pairs' values converted with the types of their columns in `md` (with column
// definitions): every column must exist (else 2607-228 naming it and nothing is
// converted); structured-data columns and their arrays are read with the
// delimiters ",]" and the column's definition. 0, or -1 after reporting.
struct SrcliValues {
  std::vector<const char*> names;
  std::vector<kz_value_t> values;
  std::vector<const kz_value_t*> pointers;
};
int srcli_convert_pairs(const std::vector<SrcliPair>& pairs, const sr_table_metadata_t* md, SrcliValues* out);

// The column definition named `name` in `md`, null when there is none (the last one
// when names repeat).
const sr_column_struct_t* srcli_find_column(const sr_table_metadata_t* md, const char* name);
