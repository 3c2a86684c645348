// The class definition of "ZEQ.PeerNode" beside its code (ZEQ.PeerNode.def.in):
// its dynamic attributes, its class action and the class record; the
// persistent attributes are the node table's (records/domain_tables.h).
#pragma once

#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

enum PeerNodeDynResAttr { kPnrOpState = 0, kPnrConfigChanged, kPnrCritRsrcActive, kPnrCount };
enum { kPndCount = 3, kPnActionCount = 1 };
extern const RMDynAttrDefs peerNodeDynClassAttrs[kPndCount];
extern const RMDynAttrDefs peerNodeDynResAttrs[kPnrCount];
extern const RMActionDefs peerNodeClassActions[kPnActionCount];
extern const RMClassDef peerNodeClassDef;

// Makes the class object 3 of every domain's versioned update (before any
// update is made).
void register_peer_node_class();

}  // namespace dmg
