// Resource ids (four 32-bit words) as text.
//
// Decision taken for this stand-in: the text is 22 characters of the
// alphabet "0-9 A-Z a-z _ ." (6 bits each, most significant first; the first
// character carries only the top two bits, so it is a digit 0-3 and a text
// never starts with '.'): it names directories and list-file lines, so it
// holds no '-', '/' or blank.
#pragma once

#include <cstdint>

#define CU_RSRC_ID_TEXT_LENGTH 22

// Writes the 22 characters and a NUL to out (23 bytes). Returns out.
char* cu_rsrc_id_to_string_1(const std::uint32_t ids[4], char* out);
// The inverse; 0, or CU_ERR_INVALID (ids zeroed, the thread's error set) for a
// text that is not 22 characters of the alphabet or whose first one is above 3.
int cu_rsrc_id_from_string_1(const char* text, std::uint32_t ids[4]);
