// Where the tie-breaker class plugs into the operational quorum: whether a
// tie-breaker of a name exists, its reservation (0 granted, 1 denied, 2
// undetermined) and release, the delay of a re-evaluation after an
// undetermined reservation, and its activation while the node is online in
// the domain (the online sequence activates the node class's
// OpQuorumTieBreaker, the offline sequence deactivates it). Without the class every hook is empty and a tie
// stays pending.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

struct TieBreakerHooks {
  std::function<bool(const std::string&)> exists;
  std::function<int(const std::string&)> reserve;
  std::function<void(const std::string&)> release;
  std::function<int(const std::string&)> reEvalSeconds;
  std::function<void(const std::string&)> activate;
  std::function<void(const std::string&)> deactivate;
  // The class itself, made with the domain's other classes over its
  // versioned update and deleted with them; the predefined tie-breakers
  // entered into a new domain's configuration (versions a byte a field).
  std::function<void(norq_rmf2v::RMVerUpd*)> createClass;
  std::function<void()> deleteClass;
  std::function<void(norq_rmf2v::RMVerUpd*, std::uint32_t oldVersion, std::uint32_t newVersion)> predefined;
};

TieBreakerHooks& tie_breaker_hooks();

}  // namespace dmg
