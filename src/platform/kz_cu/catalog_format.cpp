#include "platform/kz_cu/catalog_format.h"

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/printf_conversions.h"

namespace kz::cu {

unsigned read_typed_inserts(const char* dflt, va_list ap, cu_error_arg_t* out) {
  if (!dflt) return 0;
  unsigned n = 0;
  for (cu_error_arg_type_t t : insert_types(dflt)) {
    cu_error_arg_t& a = out[n];
    a.cu_arg_type = t;
    switch (t) {
      case CU_ERROR_ARG_INT: a.cu_arg_value.cu_arg_int = va_arg(ap, int); break;
      case CU_ERROR_ARG_LONG: a.cu_arg_value.cu_arg_long = va_arg(ap, long); break;
      case CU_ERROR_ARG_LONG_LONG: a.cu_arg_value.cu_arg_long_long = va_arg(ap, long long); break;
      case CU_ERROR_ARG_DOUBLE: a.cu_arg_value.cu_arg_double = va_arg(ap, double); break;
      case CU_ERROR_ARG_CHAR_STR: a.cu_arg_value.cu_arg_char_str = va_arg(ap, char*); break;
      case CU_ERROR_ARG_VOID_PTR: a.cu_arg_value.cu_arg_void_ptr = va_arg(ap, void*); break;
      default: return n;
    }
    ++n;
  }
  return n;
}

std::string format_catalog_text(const char* text, const char* builtin, va_list ap) {
  if (!builtin) builtin = "";
  if (!text) text = builtin;
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  unsigned n = read_typed_inserts(builtin, ap, args);
  return format_with(text, args, n);
}

}  // namespace kz::cu
