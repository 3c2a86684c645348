/*
 * Turns environment variables into an EnvSettings, keeping the default for whatever is absent.
 * Unusable test values fall back quietly, while a bad local node number is flagged for the caller.
 * Nothing is cached, so each call reads the environment again.
 */
#include "platform/kz_prm/config/env_settings.h"

#include <cstdlib>

#include "platform/kz_prm/prm_types.h"

namespace kzprm {
namespace {

// A decimal number, or -1 when absent or not a number.
long long envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return -1;
  long long n = 0;
  for (const char* p = v; *p; ++p) {
    // Tested before the next digit goes in, so n ends at 10000000000009 at most and cannot
    // overflow. The -2 sets a malformed value apart from an absent or empty one (-1), which
    // readEnvSettings needs for localNodeInvalid.
    if (*p < '0' || *p > '9' || n > 1000000000000LL) return -2;
    n = n * 10 + (*p - '0');
  }
  return n;
}

int percent(const char* name) {
  long long v = envNumber(name);
  if (v < 0) return 0;
  return v > 100 ? 100 : static_cast<int>(v);
}

}  // namespace

EnvSettings readEnvSettings() {
  EnvSettings s;
  if (const char* p = std::getenv("KZ_PRM_NODES"); p && *p) s.nodeTablePath = p;
  long long local = envNumber("KZ_PRM_LOCAL_NODE");
  if (local >= 0 && local < kPrmMaxNodes) {
    s.localNode = static_cast<int>(local);
  } else if (local != -1) {
    s.localNodeInvalid = true;
  }
  s.faults.lossPercent = percent("KZ_PRM_TEST_LOSS");
  s.faults.duplicatePercent = percent("KZ_PRM_TEST_DUPLICATE");
  s.faults.reorderPercent = percent("KZ_PRM_TEST_REORDER");
  long long seed = envNumber("KZ_PRM_TEST_SEED");
  s.faults.seed = seed > 0 ? static_cast<uint64_t>(seed) : 0;
  long long unit = envNumber("KZ_PRM_TEST_TIME_UNIT_MS");
  if (unit >= 1 && unit <= 1000) s.timeUnitMs = static_cast<int>(unit);
  if (const char* k = std::getenv("KZ_PRM_KEY_FILE"); k && *k) s.keyFilePath = k;
  if (const char* t = std::getenv("KZ_PRM_TRACE_FILE"); t && *t) s.traceFile = t;
  return s;
}

}  // namespace kzprm
