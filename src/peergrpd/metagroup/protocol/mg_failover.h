// A new group leader (GL) after the old one failed, and groups following a
// change of domain id. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/node_id.h"

class MGGroup;

// The broadcast layer's up-call on the new GL when the group's recovery has ended.
void MGRecovered(MGGroup* group);
// Moves every group registered under oldDomain to newDomain; neither may be
// the wildcard domain id.
void MGChangeDomainId(NodeId oldDomain, NodeId newDomain);
