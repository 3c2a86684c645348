// How the resource commands print values: the string writer and its quoting,
// every data type's printed form (read back by the value parser,
// mccli_parse.h), structured data with element names, and the names of data
// types and variable types.
//
// String writer: quoted (double quotes) in quote-all mode; inside an array
// also when the text holds "," or "}", inside structured data when it holds
// "," or "]". A newline becomes backslash n, except a final newline, which is
// dropped; when quoting, a double quote or a backslash gets a backslash
// before it. Characters of more than one byte (the locale's) are copied.
//
// Forms: int32 %d, uint32 %u, int64 %lld, uint64 %llu, floats %g; binary
// 0x and two lower-case digits a byte (nothing when empty); handle
// "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x"; structured data [a,b];
// arrays {a,b}. An int32 or uint32 array named "NodeList" holding one
// element prints that element alone.
#pragma once

#include <cstdio>

#include "mccli/lib/mccli_mc.h"

void mccli_set_output_delimiter(const char* delimiter);
const char* mccli_get_output_delimiter();
void mccli_set_quotestrings(int on);

// The output-type stack: 0 top level, 1 inside an array, 2 inside structured data.
void mccli_push_output_type(int type);
void mccli_pop_output_type();

void mccli_output_string(FILE* stream, const char* text);
int mccli_format_rh(const kz_resource_handle_t* handle, FILE* stream);
int mccli_format_binary(const kz_binary_t* value, FILE* stream);
int mccli_format_attr_value(const mc_attribute_t* attribute, FILE* stream);
void mccli_format_value(const kz_value_t* value, kz_data_type_t type, FILE* stream);
// The elements of a structured-data value, each as D label D value (labels:
// element names of the definition, "(TYPE)" where it has none, or the type
// names in the typed form). 0, or -1 when the definition cannot be had.
int mccli_format_sd_by_name(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, const char* name,
                            const char* delimiter, int typed_form, FILE* stream, const kz_structured_data_t* value);

const char* mccli_get_type_name(unsigned code);
const char* mccli_get_vartype_name(unsigned code);
