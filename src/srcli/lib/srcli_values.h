// Registry values as command-line text: data type and qualifier names, the text
// syntax of a value of each type and its conversion into a kz_value_t.
//
// Syntax by type (the cursor moves past what a value used):
//   2..7   as strtol, strtoul, strtoll, strtoull (base 0), strtof, strtod: no range or
//          syntax check; nothing converted leaves the cursor and gives 0
//   8      'text' or "text" (kept as typed; the closing quote is consumed, blanks after
//          it skipped; no closing quote: an error record), else up to the first
//          delimiter character or the end, blanks included, delimiter not consumed
//   9      0x or 0X and an even number of hexadecimal digits (2607-358)
//   10     six numbers (srcli_parse_rh_ret, 2607-357), blanks around skipped
//   11     [a,b] with the definition's field types (2607-359); without a definition
//          only [] (the value is left as it was)
//   13..22 {a,b,} of the element type; blanks before "{" and after "}" skipped
//          (2607-360)
//   others nothing read, result 0
// 2607-358, -359, -360 and an unclosed quote are error records (exit code 5, empty function, number 0)
// quoting the text from the start of the failing value to the end.
//
// Values' memory comes from the heap and is kept until the process ends.
#pragma once

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/sr.h"

// Type code of a name ("int32", "I", "i", ...), 0 for any other text.
int srcli_set_data_type(const char* name);
// The name of a type code 2..11 ("int32" ... "sd_ptr"), "" otherwise.
const char* srcli_type_name(int type);
// "PK"/"pk" 3, "ST"/"st" 2, anything else 0.
int srcli_set_qualifier(const char* name);

int srcli_string_to_value(kz_value_t* value, const char** cursor, int type, const char* delimiters,
                          const sr_sd_def_t* definition);
int srcli_parse_rh_ret(const char** cursor, kz_resource_handle_t* handle);

// A copy of `text` up to the first input separator (srcli_get_attr_value) or the first
// doubled one (srcli_get_sd_defn), and where that separator (or the end) is. 0, the
// no-memory error, or for an absent definition text 2607-352.
int srcli_get_attr_value(const char* text, char** copy, const char** position);
int srcli_get_sd_defn(const char* text, char** copy, const char** position);

// 1 when the path's first character is not "/".
int srcli_is_relative(const char* path);

// Memory kept until the process ends; null after reporting the no-memory error.
void* srcli_alloc(std::size_t bytes);
char* srcli_strndup(const char* text, std::size_t length);
