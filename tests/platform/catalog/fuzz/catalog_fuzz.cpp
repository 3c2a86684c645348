// Fuzzes the message-catalog parser with whole catalog files, and the
// formatting of what it accepts: a translated text is a format the daemons
// fill with inserts typed by their built-in text, so whatever conversions a
// file holds must format without reading an insert that is not there.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/catalog_file.h"
#include "platform/kz_cu/printf_conversions.h"

namespace {

// The inserts of a built-in text "%1$s %2$d %3$ld %4$lld %5$f %6$p %7$s" (the
// last text null, as callers pass them).
std::vector<cu_error_arg_t> builtin_inserts() {
  std::vector<cu_error_arg_t> v(7);
  v[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
  v[0].cu_arg_value.cu_arg_char_str = const_cast<char*>("kzpeergrp");
  v[1].cu_arg_type = CU_ERROR_ARG_INT;
  v[1].cu_arg_value.cu_arg_int = -17;
  v[2].cu_arg_type = CU_ERROR_ARG_LONG;
  v[2].cu_arg_value.cu_arg_long = 1L << 40;
  v[3].cu_arg_type = CU_ERROR_ARG_LONG_LONG;
  v[3].cu_arg_value.cu_arg_long_long = -1;
  v[4].cu_arg_type = CU_ERROR_ARG_DOUBLE;
  v[4].cu_arg_value.cu_arg_double = 2.5;
  v[5].cu_arg_type = CU_ERROR_ARG_VOID_PTR;
  v[5].cu_arg_value.cu_arg_void_ptr = nullptr;
  v[6].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
  v[6].cu_arg_value.cu_arg_char_str = nullptr;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<cu_error_arg_t> inserts = builtin_inserts();
  std::string why;
  auto cat = kz::catalog::parse_catalog(std::string_view(reinterpret_cast<const char*>(data), size), &why);
  if (!cat) return 0;
  if (cat->messages.size() > kz::catalog::kMaxMessages) std::abort();
  int formatted = 0;
  for (const auto& [key, text] : cat->messages) {
    if (++formatted > 64) break;
    if (cat->find(static_cast<int>(key >> 16), static_cast<int>(key & 0xFFFF)) != &text) std::abort();
    for (unsigned count = 0; count <= inserts.size(); count += 3)
      (void)kz::cu::format_with(text, inserts.data(), count);
    (void)kz::cu::insert_types(text);
  }
  return 0;
}
