// The class record of "ZEQ.PeerNode"; its attribute and action tables are
// written at build time from its class definition (ZEQ.PeerNode.def.in): the
// dynamic attributes and class action here, the persistent attributes as the
// node table's (records/domain_tables.h).
#pragma once

#include "domainmgrd/generated/peer_node_tables.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

extern const RMClassDef peerNodeClassDef;

// Makes the class object 3 of every domain's versioned update (before any
// update is made).
void register_peer_node_class();

}  // namespace dmg
