// Fuzzes the raw dump's walk over a table file: any bytes end in a finished walk or a
// reported stop, never a loop or a read outside them.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "srtools/format/raw_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  kz::srtools::raw_dump(std::string_view(reinterpret_cast<const char*>(data), size), sink);
  return 0;
}
