// A node's own information in the domain (its product version and host
// public key) changed: the class action UpdateNORQVersion of the node class,
// which the daemon group's leader records and has committed on every node.
// A node may change only its own information: the caller must be the
// authenticated root of the node the request names, since the key it brings
// lands in every node's trusted host list.
#pragma once

#include <cstdint>
#include <vector>

#include "domainmgrd/resources/node_tables.h"
#include "proto/rm_stream/client_identity.h"

namespace dmg {

// The domain node a caller acts for, 0 for none: root on this node acts for
// `localNodeId`; a peer's daemon vouching for its own root names that node
// ("root@0x<node id>"); an authenticated "root@<host>" acts for the node
// with that name or interface address.
std::uint64_t identityNodeId(const rmp::ClientIdentity& id, std::uint64_t localNodeId,
                             const std::vector<NodeInfo>& nodes, const std::vector<NetIfInfo>& interfaces);

// The node class's class actions on an online domain.
void install_node_info_update();

}  // namespace dmg
