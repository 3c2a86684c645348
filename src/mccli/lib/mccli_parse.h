// Turning operand text into values, handles and lists: the printed forms of
// mccli_output.h read back.
//
//   numbers    C syntax with base prefixes (0x hexadecimal, leading 0 octal);
//              a number outside its type's range is not a number
//   string     "text" or 'text' (a backslash before the quote, another
//              backslash or the other quote stands for that character, \n
//              for a newline), else up to the first terminator character
//   binary     0x followed by an even number of hexadecimal digits
//   handle     six numbers: header low and high 16 bits, four 32-bit ids
//   structure  [a,b] with the element types of its definition
//   array      {a,b}
// Blanks (spaces) are skipped before a value (not before an unquoted
// string) and after it. Every failure is reported (set 1 of "mccli.cat", in
// the form of the current phase), exit code 5; memory: mccli_nomem_error.
// A failed parse leaves the cursor where the value began and builds nothing.
//
// Lists are single allocations (pointers then texts) released with free(),
// except node-name lists (mccli_free_nodename_list).
#pragma once

#include "mccli/lib/mccli_mc.h"

int mccli_string_to_value(kz_value_t* value, char** cursor, kz_data_type_t type, const char* terminators,
                          const mc_qdef_sd_rsp_t* sd_definition);
int mccli_parse_rh(const char* text, kz_resource_handle_t* handle);
int mccli_parse_rh_ret(char** cursor, kz_resource_handle_t* handle);
int c2b(int character);
int mccli_get_data_type(const char* text);

int mccli_parse_name_list(const char* text, const char* delimiter, char*** list, unsigned* count, int* has_wildcard);
int mccli_parse_nodename_list(const char* text, char*** list, unsigned* count);
void mccli_free_nodename_list(char** list, unsigned count);
// options null: no option pairs accepted.
int mccli_parse_name_value_list(const char* text, const char* delimiter, char*** pairs, unsigned* count,
                                char*** options, unsigned* option_count);
int mccli_copy_name_list(char* const* names, unsigned count, char*** copy, unsigned* copy_count);
int mccli_is_name_in_list(char* const* names, int count, const char* name);
// A list of the texts as one allocation (no list for none); null when memory fails.
char** mccli_pack_list(const char* const* texts, const unsigned* lengths, unsigned count);

// Builders from name/value pairs (count counts names and values together).
int mccli_build_res_attr_values(mc_sess_hndl_t session, const char* class_name, char** pairs, unsigned count,
                                mc_attribute_t** attributes);
int mccli_build_cls_attr_values(mc_sess_hndl_t session, const char* class_name, char** pairs, unsigned count,
                                mc_attribute_t** attributes);
int mccli_build_sd(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, const char* name,
                   int typed_form, char** pairs, unsigned count, kz_structured_data_t** value);
int mccli_build_sd_value(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, const char* name,
                         char** pairs, unsigned count, kz_structured_data_t** value);

void free_indirect_data(kz_value_t* value, kz_data_type_t type);
void mccli_free_sd_value(kz_structured_data_t* value);
void mccli_free_value_list(mc_attribute_t* list, unsigned count);
