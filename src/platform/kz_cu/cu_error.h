// Error objects: one current error per thread, plus independent objects that callers
// build, copy, pass on and release.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Inserts of the variadic calls are typed from the conversions of the default text,
//   in argument order (positional "%n$" conversions give the order): d i o u x X c
//   without a length are CU_ERROR_ARG_INT, with "l" (or z, t, j) CU_ERROR_ARG_LONG, with
//   "ll"/"q" CU_ERROR_ARG_LONG_LONG; e f g a (any case) CU_ERROR_ARG_DOUBLE; s
//   CU_ERROR_ARG_CHAR_STR (texts are copied; a null text is kept as null); p
//   CU_ERROR_ARG_VOID_PTR; a "*" width or precision takes an int. Reading stops at the
//   first argument number that no conversion types, so nothing unknown is ever read.
//   At most CU_MAX_ERROR_ARGS inserts are kept.
// - The "no error" state is an object too: cu_get_error_1 then gives an object with
//   code 0 and empty texts (never null pointers).
// - Every object from cu_get_error_1, cu_pkg_error_1 and relatives is a deep copy the
//   caller owns: releasing it, or changing the thread's error, never touches another.
// - Formatting (cu_get_errmsg_1) takes the catalog's text (catalog, set, number) in the
//   thread's current message locale (LC_MESSAGES) when a catalog has it, else the
//   default text. A conversion whose type does not match the stored insert (a
//   translated text may differ) prints the insert in its own type; "%n" prints nothing;
//   a conversion beyond the inserts is copied as it stands. Field widths and
//   precisions above 1024 count as 1024.
#pragma once

#include <cstdarg>
#include <cstdint>

#define CU_MAX_ERROR_ARGS 64

typedef enum {
  CU_ERROR_ARG_INT = 0,
  CU_ERROR_ARG_LONG = 1,
  CU_ERROR_ARG_LONG_LONG = 2,
  CU_ERROR_ARG_DOUBLE = 3,
  CU_ERROR_ARG_RESERVED = 4,
  CU_ERROR_ARG_CHAR_STR = 5,
  CU_ERROR_ARG_VOID_PTR = 6,
} cu_error_arg_type_t;

typedef struct {
  cu_error_arg_type_t cu_arg_type;
  union {
    std::int32_t cu_arg_int;
    long cu_arg_long;
    long long cu_arg_long_long;
    double cu_arg_double;
    char* cu_arg_char_str;
    void* cu_arg_void_ptr;
  } cu_arg_value;
} cu_error_arg_t;

typedef struct {
  std::int32_t cu_error_id;
  char* cu_ffdc_id;      // first-failure id text, "" when none
  char* cu_msg_cat;      // catalog file name, "" when none
  std::int32_t cu_msg_set;
  std::int32_t cu_msg_num;
  char* cu_msg_default;  // default text: a printf format, positional %n$ allowed
  std::uint32_t cu_arg_cnt;
  cu_error_arg_t* cu_args;
} cu_error_t;

// Makes a new current error for the calling thread, replacing the previous one; the
// inserts follow the default text. Returns `code`. Any thread.
int cu_set_error_1(int code, const char* ffdc_id, const char* catalog, int set, int msgnum,
                   const char* default_text, ...);
int cu_vset_error_1(int code, const char* ffdc_id, const char* catalog, int set, int msgnum,
                    const char* default_text, va_list ap);

// Clears the calling thread's error (code 0). Any thread.
void cu_set_no_error_1(void);

// Gives a copy of the calling thread's current error in *err (caller releases it with
// cu_rel_error_1). Returns 0, CU_ERR_INVALID for a null err, CU_ERR_NOMEM.
int cu_get_error_1(cu_error_t** err);

// Makes a copy of `err` the calling thread's current error; the caller keeps and still
// releases `err`. A null err clears the error. Returns 0 or CU_ERR_NOMEM.
int cu_pset_error_1(const cu_error_t* err);

// Releases an object from this library; null is allowed. Any thread.
void cu_rel_error_1(cu_error_t* err);

// Builds a new object in *out (caller releases it) without touching the thread's
// error. Returns 0, CU_ERR_INVALID for a null out, CU_ERR_NOMEM.
int cu_pkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                   int msgnum, const char* default_text, ...);
int cu_pkg_error(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                 int msgnum, const char* default_text, ...);
int cu_vpkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                    int msgnum, const char* default_text, va_list ap);

// The same from inserts already typed (for instance decoded from a message); texts are
// copied. Returns 0, or -1 when the arguments are not usable (count above
// CU_MAX_ERROR_ARGS, a null array with a count, an unknown type) or memory runs out.
int cu_apkg_error_1(cu_error_t** out, int code, const char* ffdc_id, const char* catalog, int set,
                    int msgnum, const char* default_text, const cu_error_arg_t* args,
                    unsigned count);

// Formats `err` (see above) into a new text in *text, released with cu_rel_errmsg_1.
// Returns 0, CU_ERR_INVALID, CU_ERR_NOMEM. Any thread.
int cu_get_errmsg_1(const cu_error_t* err, char** text);
int cu_get_errmsg(const cu_error_t* err, char** text);

// Formats `format` (already fetched from a catalog by the caller) with typed inserts
// into a new text in *text, released with cu_rel_errmsg_1. Returns 0 or a code.
int cu_fmt_errmsg_1(const char* format, const cu_error_arg_t* args, unsigned count, char** text);

// Formats `format` with structured-data elements as inserts (numbers, texts; other
// element types print in a text form) into a new text in *text, released with
// cu_rel_errmsg_1. Returns 0 or a code. Any thread.
struct kz_sd_element_t;
int cu_fmt_msg_1(const char* format, const kz_sd_element_t* inserts, unsigned count, char** text);

// Releases a text from cu_get_errmsg_1, cu_fmt_errmsg_1 or cu_fmt_msg_1; null allowed.
void cu_rel_errmsg_1(char* text);
