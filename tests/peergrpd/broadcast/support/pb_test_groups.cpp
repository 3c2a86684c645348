/*
 * Builds group records member by member, optionally registers them with the layer, and finds or
 * removes members by node number.
 */
#include "pb_test_groups.h"

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"

namespace pbtest {

MGGroup* MakeGroup(const char* name, GroupId token, const std::vector<int>& nodes) {
  auto* g = new MGGroup(name);
  g->currentGroupToken = token;
  for (int n : nodes) {
    auto* rec = new MGNodeInfo(NodeId(static_cast<NodeNum>(n), SequenceNum(1)));
    // The append call names no group, so the record must already point to its own.
    rec->groupBackPointer = g;
    rec->removeOnAbort = 0;
    MGGroupsInNode::append(rec, false);
  }
  return g;
}

MGGroup* MakeRegisteredGroup(const char* name, GroupId token, const std::vector<int>& nodes) {
  MGGroup* g = MakeGroup(name, token, nodes);
  pbs_create_group(g);
  g->nodeInfoList.pbsKnowsAboutThisList = true;
  return g;
}

MGNodeInfo* Member(MGGroup* group, int node) {
  // The walk does not stop at a match; an unknown node leaves null.
  MGNodeInfo* found = nullptr;
  group->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (n->nodeNum == node) found = n;
  });
  return found;
}

void RemoveMember(MGGroup* group, int node) {
  // Takes no group: the node's pending messages go even if it is not a member here.
  PBPendingMessage::removeAll(static_cast<unsigned short>(node));
  if (MGNodeInfo* rec = Member(group, node)) group->nodeInfoList.remove(rec, false);
}

}  // namespace pbtest
