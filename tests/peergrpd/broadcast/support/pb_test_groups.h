// Builds metagroup records with a fixed member list, as the metagroup layer
// would after its insertion protocol, for the broadcast layer's tests and the
// test driver program.
#pragma once

#include <vector>

#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"

class MGGroup;
class MGNodeInfo;

namespace pbtest {

// A record named `name` with token `token` and members `nodes` in that order
// (the first is the leader), each with incarnation 1; not registered.
MGGroup* MakeGroup(const char* name, GroupId token, const std::vector<int>& nodes);
// The same, registered with the broadcast layer in the current domain.
MGGroup* MakeRegisteredGroup(const char* name, GroupId token, const std::vector<int>& nodes);
// The member record of node in group, or null.
MGNodeInfo* Member(MGGroup* group, int node);
// Removes the member as the metagroup layer does when a node fails: its
// pending point-to-point messages go first, then the record (which reports
// the member to the broadcast layer).
void RemoveMember(MGGroup* group, int node);

}  // namespace pbtest
