// Formatting a catalog text whose inserts are typed by the built-in text.
//
// A translated text comes from a file: its conversions may differ from the
// built-in text's. The inserts are read from the argument list only as the
// built-in text's conversions say, and the translation is formatted with
// those typed values (a conversion that does not match prints the insert in
// its own type, "%n" prints nothing). Any thread.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/kz_cu/cu_error.h"

namespace kz::cu {

// Reads from `ap` the inserts the conversions of `dflt` type, in argument
// order, stopping at the first argument number no conversion types (nothing
// unknown is ever read); `out` has room for CU_MAX_ERROR_ARGS. Returns the count.
unsigned read_typed_inserts(const char* dflt, va_list ap, cu_error_arg_t* out);

// `text` (null: `builtin`) formatted with the inserts `ap` holds for `builtin`.
std::string format_catalog_text(const char* text, const char* builtin, va_list ap);

}  // namespace kz::cu
