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
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c || !group) return false;
  Domain* d = pCurrentDomain.load();
  unsigned members = group->getMemberCount(), nodes = c->getNumNodes();
  bool q = haveQuorumFor(c->getQuorumType(), members, nodes, allowHalf, d ? d->getOpQuorumState() : kQuorumNone);
  if (!d && c->getQuorumType() >= 2) q = false;
  trace_info(2, "haveQuorum: %u nodes, %u members: %s", nodes, members, q ? "quorum" : "no quorum");
  return q;
}

int membershipStateFor(unsigned members, unsigned nodes) {
  if (members >= nodes / 2 + 1) return 1;
  if (2 * members == nodes) return 0;
  return -1;
}

int getMembershipState(norq_gscl_V1::GSClient* group) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (!c || !group) return -1;
  return membershipStateFor(group->getMemberCount(), c->getNumNodes());
}

std::vector<std::string> bldIpAddrList(const std::vector<NetIfInfo>& list, std::uint64_t nodeId, unsigned max) {
  std::vector<std::string> out;
  std::size_t boundary = 0;
  for (const NetIfInfo& i : list) {
    if (i.nodeId != nodeId) continue;
    if (i.heartbeatActive & (kHbExcluded | kHbBondSlave)) continue;
    std::size_t place;
    if (i.heartbeatActive & 0x80000000u) place = 0, ++boundary;
    else if (i.heartbeatActive & kHbNoAuto) place = out.size();
    else place = boundary++;
    if (place >= max) continue;
    if (out.size() >= max) out.pop_back();
    if (place > out.size()) place = out.size();
    out.insert(out.begin() + static_cast<long>(place), i.ipAddr);
  }
  return out;
}

int mapIpAddrType(const NetIfInfo& i) {
  if (i.heartbeatActive & kHbExcluded) return 255;
  if (i.heartbeatActive & kHbNoAuto) return 2;
  return (i.heartbeatActive & 0x80000000u) ? 1 : 0;
}

}  // namespace dmg
