// Class attributes of the node class set by a client (OpQuorumOverride,
// CritRsrcProtMethod, OpQuorumTieBreaker, QuorumType): never written here.
// The request is handed to the daemon group's leader, checked there against
// the domain's active version and the values each attribute accepts, and the
// whole set is proposed to the daemon group as one class change; every online
// node applies and commits it (the node class's callbacks follow it).
// Threads: framework request threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

// What the checks of one request read of the domain.
struct NodeClassAttrContext {
  norq_version_t activeVersion = 0;
  std::string activeText;
  unsigned quorumType = 0;
  std::function<bool(const std::string&)> tieBreakerExists;
};

// Checks the values of a set request in order: one error per value (none
// for a value that may be set), all none when the request may go ahead. The
// caller releases the errors.
std::vector<cu_error_t*> checkNodeClassAttrs(const rm_attribute_value* values, unsigned count,
                                             const NodeClassAttrContext& ctx);

// The version the leader must run for a request to be handed to it in a
// domain of mixed versions (0: any).
norq_version_t nodeClassAttrsRoutingVersion(const rm_attribute_value* values, unsigned count);

class Domain;
class DomainChangeLocks;

// Records the values as one class change of the node class in the domain's
// versioned update and has the daemon group commit it on every online node;
// raises when the group refuses. `locks` holds the control lock; it takes the
// update's write lock, which it releases with the pending change cleared.
void proposeNodeClassChange(DomainChangeLocks& locks, Domain* d, rm_attribute_value* values, unsigned count);

class PeerNodeRccp;

// The node class's set request (2632-012 without an online domain);
// completes the response.
void setNodeClassAttrs(PeerNodeRccp* c, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                       unsigned count);

}  // namespace dmg
