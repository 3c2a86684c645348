// Reading printf formats with positional arguments: the conversions a format holds
// and the insert types they imply, and formatting with typed inserts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace kz::cu {

// Insert types implied by `format`, indexed by argument number - 1; entries no
// conversion names are CU_ERROR_ARG_RESERVED. At most CU_MAX_ERROR_ARGS entries.
std::vector<cu_error_arg_type_t> insert_types(std::string_view format);

// `format` with the inserts substituted (rules in cu_error.h).
std::string format_with(std::string_view format, const cu_error_arg_t* args, unsigned count);

}  // namespace kz::cu
