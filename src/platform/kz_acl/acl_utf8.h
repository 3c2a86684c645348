// Conversion of mnemonics and identities between the application's code set
// and UTF-8, through two converters opened once per process each.
#pragma once

#include <cstddef>

// in: a text and its length with the terminating zero; *out: a new malloc'ed
// text owned by the caller, *outlen its length with the zero. 0; 6 memory;
// 23 internal; 26 no converter or untranslatable bytes.
int acl__convert_to_utf8(const char* in, std::size_t* inlen, char** out, std::size_t* outlen);
int acl__convert_from_utf8(const char* in, std::size_t* inlen, char** out, std::size_t* outlen);

void acl__init_to_utf8_handle(void);
void acl__init_from_utf8_handle(void);
