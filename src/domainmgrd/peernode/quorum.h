// Configuration quorum, the size of a group against the domain, and how a
// node's interfaces are ordered and typed when they travel to other nodes.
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

// Up to `max` addresses of node `nodeId`'s interfaces: contact addresses
// (bit 31) first, then ordinary ones, then secondary ones (bit 29); those
// excluded (bit 30) or bonded slaves (bit 28) are left out.
std::vector<std::string> bldIpAddrList(const std::vector<NetIfInfo>& list, std::uint64_t nodeId, unsigned max);
// The insert mode of an interface's address in a remote target: 255 not
// used, 2 last, 1 first, 0 in order.
int mapIpAddrType(const NetIfInfo& i);

}  // namespace dmg
