#include "tavd/limits/peer_limits.h"

#include <cstdlib>
#include <optional>

namespace {

std::optional<peer_limit_settings> g;

std::size_t setting(const char* name, std::size_t dflt, std::size_t low, std::size_t high) {
  const char* v = std::getenv(name);
  if (!v || !*v) return dflt;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end || n < low || n > high) return dflt;
  return static_cast<std::size_t>(n);
}

}  // namespace

const peer_limit_settings& peer_limits() {
  if (!g) {
    g.emplace();
    g->registrations = setting("KZ_TAV_MAX_PEER_REGISTRATIONS", 16384, 1, 1048576);
    g->match_sets = setting("KZ_TAV_MAX_PEER_MATCH_SETS", 1024, 1, 65536);
  }
  return *g;
}

void peer_limits_reset_for_testing() { g.reset(); }
