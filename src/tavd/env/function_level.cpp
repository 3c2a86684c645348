#include "tavd/env/function_level.h"

#include <sys/auxv.h>

#include <cstdlib>

namespace {

int g_level = -1;

}  // namespace

std::uint16_t tavd_function_level() {
  if (g_level < 0) {
    g_level = kTavdFunctionLevel;
    const char* v = std::getenv("KZ_TAV_TEST_FUNCTION_LEVEL");
    if (v && *v && ::getauxval(AT_SECURE) == 0) {
      char* end = nullptr;
      long l = std::strtol(v, &end, 10);
      if (end && *end == '\0' && l >= 1 && l <= kTavdFunctionLevel) g_level = static_cast<int>(l);
    }
  }
  return static_cast<std::uint16_t>(g_level);
}

void tavd_function_level_reset() { g_level = -1; }
