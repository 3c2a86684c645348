/*
 * Reads a peer node's two bounds once, at the first call, and hands out the same cached settings
 * until a reset.
 */
#include "tavd/limits/peer_limits.h"

#include <optional>

#include "tavd/base/test_settings.h"

namespace {

std::optional<peer_limit_settings> g;

}  // namespace

const peer_limit_settings& peer_limits() {
  if (!g) {
    g.emplace();
    g->registrations = tavd_test_settings::number("KZ_TAV_MAX_PEER_REGISTRATIONS", 16384);
    g->match_sets = tavd_test_settings::number("KZ_TAV_MAX_PEER_MATCH_SETS", 1024);
  }
  return *g;
}

// References returned by peer_limits() must not be used after this.
void peer_limits_reset_for_testing() { g.reset(); }
