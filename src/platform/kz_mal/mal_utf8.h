// Conversion of texts between the code set of the current locale and UTF-8,
// through two process-wide handles opened once each (a handle that cannot be
// opened stays empty and every conversion through it fails with 26).
#pragma once

#include "platform/kz_cu/cu_iconv.h"

extern cu_iconv_t sec__to_utf8_hdl;
extern cu_iconv_t sec__from_utf8_hdl;

void sec__init_to_utf8_handle(void);
void sec__init_from_utf8_handle(void);

// Converts *inlen bytes of in (its NUL included) into a new malloc'ed text
// *out of *outlen bytes (NUL included). 0; 6 memory; 23 internal; 26 no
// handle or untranslatable bytes.
int sec__convert_to_utf8(const char* in, int* inlen, char** out, int* outlen);
int sec__convert_from_utf8(const char* in, int* inlen, char** out, int* outlen);
