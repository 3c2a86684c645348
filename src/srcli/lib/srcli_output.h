// How the registry commands print values: the string writer and its quoting, every
// data type's printed form, and the names of data types and qualifiers.
//
// String writer: quoted (double quotes) when quoting of every string is on, inside
// an array when the text holds "," or "}", inside structured data when it holds ","
// or "]"; when quoted, a double quote or a backslash gets a backslash before it. A
// newline becomes backslash n, except a last newline, which is dropped.
//
// Forms: int32 %d, uint32 %u, int64 %lld, uint64 %llu, floats %f; binary 0x and two
// lower-case digits a byte (nothing when absent or empty); handle
// "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x" (an absent one prints that text of
// zeros between double quotes); structured data [a,b] ("[]" when absent); arrays
// {a,b} ("{}" when absent); other types nothing.
#pragma once

#include <cstdio>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/sr.h"

// The output context stack (four entries): 0 top level, 1 inside an array, 2 inside
// structured data. Popping never goes below the bottom entry.
void srcli_push_output_type(int type);
void srcli_pop_output_type();
int srcli_current_output_type();

void srcli_output_string(FILE* stream, const char* text);
void srcli_format_value(FILE* stream, kz_data_type_t type, const kz_value_t& value);
// The same to standard output.
void format_column_value(kz_data_type_t type, const kz_value_t& value);

// Type and qualifier names to standard output.
void srcli_print_datatype(FILE* stream, int type);
void srcli_print_qualifier(FILE* stream, int qualifier);
