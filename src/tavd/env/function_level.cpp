/*
 * Caches the level at the first call, with -1 marking it unread, so a changed setting shows only
 * after tavd_function_level_reset.
 */
#include "tavd/env/function_level.h"

#include <sys/auxv.h>

#include "tavd/base/test_settings.h"

namespace {

int g_level = -1;

}  // namespace

std::uint16_t tavd_function_level() {
  if (g_level < 0) {
    g_level = kTavdFunctionLevel;
    if (::getauxval(AT_SECURE) == 0)
      g_level = static_cast<int>(tavd_test_settings::number("KZ_TAV_TEST_FUNCTION_LEVEL", kTavdFunctionLevel));
  }
  return static_cast<std::uint16_t>(g_level);
}

void tavd_function_level_reset() { g_level = -1; }
