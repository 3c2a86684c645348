// The answer of the class action GetDomainState, which a merging peer reads
// (GetDomainStateOp): Result 0 and the OpState of `d` (2, offline, without
// a domain), then, while `d` is online, pending online or stuck online, its
// resource handle, configuration version, operational quorum state, the
// node scan (online node count, critical resources, lowest node number) and
// this node's id.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

class Domain;

// Sends the answer with ActionResponse, or, when the configuration version
// cannot be read, that error with ActionErrorResponse; does not complete the
// response. `scan` fills the three node counts.
void answerDomainState(Domain* d, const std::function<void(unsigned*, unsigned*, unsigned*)>& scan,
                       std::uint64_t localNodeId, int actionId, norq_rmf2v::RMActionResponse* rsp);

}  // namespace dmg
