// Code-set conversion between the local code set and UTF-8.
//
// Decisions taken for this stand-in:
// - Flags: bit 0 gives the direction (0 local to UTF-8, 1 UTF-8 to local); bit 2 (4)
//   marks callers that pass NUL-terminated texts: with it, and whenever an input
//   length of 0 is passed, the input runs to its NUL, which is converted too.
// - The local code set is `codeset`, or the current locale's when it is null or "".
// - One handle may be used by many threads at once: each conversion holds the handle's
//   own lock and starts from the initial shift state.
// - Results of cu_iconv_str_1: 0; CU_ERR_NOMEM; CU_ERR_INVALID (bad arguments or
//   handle); CU_ERR_UNTRANSLATABLE (a character the target lacks, or an incomplete
//   sequence at the end); CU_ERR_INTERNAL. The output is newly allocated (malloc; the
//   caller frees it), holds a NUL after the converted bytes even when none was
//   converted, and *outlen counts the converted bytes (a converted NUL included).
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint64_t cu_iconv_t;

#define CU_ICONV_TO_UTF8 0
#define CU_ICONV_FROM_UTF8 1
#define CU_ICONV_NUL_TERMINATED 4

// Opens a converter. Returns 0, CU_ERR_NOMEM, CU_ERR_RESOURCE, CU_ERR_INVALID or
// CU_ERR_NOT_SUPPORTED. Any thread.
int cu_iconv_open_1(const char* codeset, int flags, cu_iconv_t* handle);

// Converts `*inlen` bytes of `in` (see above); *inlen becomes the bytes consumed. Any thread.
int cu_iconv_str_1(cu_iconv_t handle, int flags, const char* in, std::size_t* inlen, char** out,
                   std::size_t* outlen);

// Closes a converter; 0, or CU_ERR_INVALID. No conversion on it may be running.
int cu_iconv_close_1(cu_iconv_t handle);
