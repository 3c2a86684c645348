// Configuration quorum and the size of a group against the domain.
// The node class and current domain are read as they are; callers hold the
// control point's locks that guard them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/kz_gscl/gs_client.h"

namespace dmg {

// Whether a configuration change carried by `group` may go ahead: quorum
// types 0 and 1 need a majority of the domain's nodes as members (one of a
// two-node domain with `allowHalf`), 2 and 3 the domain's operational quorum.
bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf);
// The same from the counts (members of the group, nodes of the domain).
bool haveQuorumFor(unsigned quorumType, unsigned members, unsigned nodes, int allowHalf, unsigned opQuorumState);
// 1 a majority of the domain's nodes are members, 0 exactly half, -1 fewer
// (or no node class).
int getMembershipState(norq_gscl_V1::GSClient* group);
int membershipStateFor(unsigned members, unsigned nodes);


}  // namespace dmg
