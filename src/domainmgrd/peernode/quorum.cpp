#include "domainmgrd/peernode/quorum.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"

namespace dmg {

bool haveQuorumFor(unsigned quorumType, unsigned members, unsigned nodes, int allowHalf, unsigned opQuorumState) {
  if (quorumType == 0 || quorumType == 1)
    return members >= nodes / 2 + 1 || (allowHalf && nodes == 2 && members == 1);
  if (quorumType == 2 || quorumType == 3) return opQuorumState == kQuorumHas;
  return false;
}

bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) {
  trace_point(433);
  PeerNodeRccp* c = pPeerNodeRccp.load();
  bool q = false;
  if (c && group) {
    Domain* d = pCurrentDomain.load();
    unsigned members = group->getMemberCount(), nodes = c->getNumNodes();
    trace_point(436, "%u %u", nodes, members);
    q = haveQuorumFor(c->getQuorumType(), members, nodes, allowHalf, d ? d->getOpQuorumState() : kQuorumNone);
    if (!d && c->getQuorumType() >= 2) q = false;
  }
  trace_point(q ? 435 : 434);
  return q;
}

int membershipStateFor(unsigned members, unsigned nodes) {
  if (members >= nodes / 2 + 1) return 1;
  if (2 * members == nodes) return 0;
  return -1;
}

int getMembershipState(norq_gscl_V1::GSClient* group) {
  trace_point(494);
  PeerNodeRccp* c = pPeerNodeRccp.load();
  int state = c && group ? membershipStateFor(group->getMemberCount(), c->getNumNodes()) : -1;
  trace_point(496 + state);
  return state;
}

}  // namespace dmg
