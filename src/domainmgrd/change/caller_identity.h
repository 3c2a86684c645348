// Who a caller of a request acts for, from the identity the monitoring
// daemon gives the request (the kernel's credentials of a local client, the
// authenticated host of a remote one, the vouching of a peer's daemon) and
// the domain's nodes and interfaces: never from a claim in the request.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "domainmgrd/records/node_tables.h"
#include "proto/rm_stream/client_identity.h"

namespace dmg {

// The domain node a caller acts for, 0 for none: root on this node acts for
// `localNodeId`; a peer's daemon vouching for its own root names that node
// ("root@0x<node id>"); an authenticated "root@<host>" acts for the node
// with that name or interface address.
std::uint64_t identityNodeId(const rmp::ClientIdentity& id, std::uint64_t localNodeId,
                             const std::vector<NodeInfo>& nodes, const std::vector<NetIfInfo>& interfaces);

}  // namespace dmg
