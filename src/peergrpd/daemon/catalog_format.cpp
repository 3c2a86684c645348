#include "peergrpd/daemon/catalog_format.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/printf_spec.h"

namespace {

// Argument numbers of the built-in text that an unsigned conversion (o, u,
// x, X) without a length shows: as printf has it, an int there shows its 32
// bits, not a sign-extended wider value.
std::map<int, bool> unsignedArguments(const char* format) {
  std::map<int, bool> out;
  int next = 1;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    const char* q = p + 1;
    int n = 0;
    const char* digits = q;
    while (*q >= '0' && *q <= '9') n = n * 10 + (*q++ - '0');
    int arg;
    if (*q == '$' && q > digits) {
      arg = n;
      ++q;
    } else {
      q = digits;
      arg = next++;
    }
    while (*q && std::strchr("-+ #0'123456789.", *q)) ++q;
    bool length = false;
    while (*q && std::strchr("hlLqjzt", *q)) {
      length = true;
      ++q;
    }
    if (*q && std::strchr("ouxX", *q) && !length) out[arg] = true;
    if (!*q) break;
    p = q;
  }
  return out;
}

}  // namespace

std::string FormatCatalogText(const char* text, const char* builtin, va_list ap) {
  if (!builtin) builtin = "";
  if (!text) text = builtin;
  std::vector<cu_error_arg_type_t> types = kz::cu::insert_types(builtin);
  std::map<int, bool> asUnsigned = unsignedArguments(builtin);
  std::vector<cu_error_arg_t> args;
  // Stop at the first number no conversion types: nothing unknown is read.
  for (cu_error_arg_type_t t : types) {
    cu_error_arg_t a {};
    a.cu_arg_type = t;
    int number = static_cast<int>(args.size()) + 1;
    switch (t) {
      case CU_ERROR_ARG_INT: {
        int v = va_arg(ap, int);
        if (asUnsigned.count(number)) {
          a.cu_arg_type = CU_ERROR_ARG_LONG;
          a.cu_arg_value.cu_arg_long = static_cast<long>(static_cast<unsigned>(v));
        } else {
          a.cu_arg_value.cu_arg_int = v;
        }
        break;
      }
      case CU_ERROR_ARG_LONG: a.cu_arg_value.cu_arg_long = va_arg(ap, long); break;
      case CU_ERROR_ARG_LONG_LONG: a.cu_arg_value.cu_arg_long_long = va_arg(ap, long long); break;
      case CU_ERROR_ARG_DOUBLE: a.cu_arg_value.cu_arg_double = va_arg(ap, double); break;
      case CU_ERROR_ARG_CHAR_STR: a.cu_arg_value.cu_arg_char_str = va_arg(ap, char*); break;
      case CU_ERROR_ARG_VOID_PTR: a.cu_arg_value.cu_arg_void_ptr = va_arg(ap, void*); break;
      default: goto done;
    }
    args.push_back(a);
  }
done:
  return kz::cu::format_with(text, args.data(), static_cast<unsigned>(args.size()));
}
