// The merge negotiation after a partition heals: the group daemon names a
// node of another sub-domain; this side asks that node for the state of its
// domain and compares the two by a fixed order of criteria. The other side
// runs the same decision with the roles exchanged, so exactly one survives.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/merge/merge_decision.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/remote/get_domain_state_op.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace dmg {

namespace {

bool online_like(unsigned s) { return s == kOpOnline || s == kOpStuckOnline || s == kOpPendingOnline; }
// A node of this sub-domain: its daemon is with this one in the daemon group.
// A node this one only sees (pending online: in the host membership, not in
// the group) may be the other sub-domain's, which this negotiation is about.
bool with_us(unsigned s) { return s == kOpOnline || s == kOpStuckOnline; }

// One resource: the same class and identifier (where it was made aside).
bool same_resource(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return (a.header & 0x1FFF) == (b.header & 0x1FFF) && a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 &&
         a.id4 == b.id4;
}

}  // namespace

int decideMerge(const MergeSide& local, const MergeSide& other, bool overrideMode) {
  if (local.opQuorumState != other.opQuorumState) {
    if (other.opQuorumState == kQuorumHas) return -1;
    if (local.opQuorumState == kQuorumHas) return 1;
  }
  if (!overrideMode && local.configVersion != other.configVersion) {
    std::uint32_t l = static_cast<std::uint32_t>(local.configVersion), o = static_cast<std::uint32_t>(other.configVersion);
    if (l > o) return 1;
    if (l < o) return -1;
  }
  if ((local.critRsrc != 0) != (other.critRsrc != 0)) return local.critRsrc ? 1 : -1;
  if (overrideMode) return 0;
  if (local.nodeCount != other.nodeCount) return local.nodeCount > other.nodeCount ? 1 : -1;
  return local.minNodeNumber < other.minNodeNumber ? 1 : -1;
}

int PeerDomainRccp::negotiateMerge(unsigned otherNodeNumber, std::uint32_t otherIpAddr) {
  const char* fn = "PeerDomainRccp::negotiateMerge";
  norq_rmf2v::lockRccp g(this);
  int result = 0;
  try {
    PeerDomainRcp* d = currentPeerDomain();
    PeerNodeRccp* nodes = pPeerNodeRccp.load();
    NetworkInterfaceRccp* ifs = pNetworkInterfaceRccp.load();
    if (!d || !nodes || !ifs || !online_like(static_cast<unsigned>(d->getOpState())) ||
        d->getNORQActiveVersionNum() <= kVer2_3_0_9)
      return 0;
    unsigned qt = d->getQuorumType();
    bool overrideMode = qt == 2 || qt == 3;
    PeerNodeRcp* other = nullptr;
    std::string addrText;
    if (otherNodeNumber != 0xFFFFFFFFu) {
      other = nodes->findRcpByNodeNumber(static_cast<int>(otherNodeNumber));
    } else {
      char text[INET_ADDRSTRLEN] = "";
      in_addr a{};
      a.s_addr = otherIpAddr;
      if (!inet_ntop(AF_INET, &a, text, sizeof text)) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "inet_ntop", errno);
      addrText = text;
      norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
      std::vector<NetIfInfo> all;
      try {
        all = readNetIfInfo(vu->getTree());
      } catch (...) {
        d->releaseVerUpd();
        throw;
      }
      d->releaseVerUpd();
      for (const NetIfInfo& i : all)
        if (i.ipAddr == addrText) other = nodes->findRcpByNodeId(i.nodeId);
    }
    if (other && with_us(static_cast<unsigned>(other->getOpState())) && !overrideMode) {
      trace_info(1, "%s: node %s is online in this domain: nothing to negotiate", fn, other->getNodeName().c_str());
      return 1;
    }
    if (!other && addrText.empty()) return 0;

    TAVTargetVector targets(1);
    GetDomainStateOp* op = nullptr;
    if (other) {
      op = new GetDomainStateOp(other->getNodeName().c_str(), other->getNodeId(), nullptr, 0);
      norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
      try {
        for (const NetIfInfo& i : readNetIfInfo(vu->getTree(), nodeIdSelect(other->getNodeId()).c_str())) op->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
      } catch (...) {
        d->releaseVerUpd();
        delete op;
        throw;
      }
      d->releaseVerUpd();
    } else {
      const char* one[] = {addrText.c_str()};
      op = new GetDomainStateOp(addrText.c_str(), 0, one, 1);
    }
    targets.addTarget(op);
    targets.doParallelOperation(nullptr, "GetDomainStateOp");
    if (targets.getNumErrors() > 0 || !op->answered()) {
      trace_info(1, "%s: no answer from %s", fn, op->getName());
      return 0;
    }
    if (!online_like(op->getOpState()) || !same_resource(op->getRH(), *d->getResourceHandle())) return 1;
    if (!other) {
      PeerNodeRcp* n = nodes->findRcpByNodeId(op->getAnsweringNodeId());
      if (n && with_us(static_cast<unsigned>(n->getOpState()))) return 1;
    }
    MergeSide local, remote;
    local.opQuorumState = d->getOpQuorumState();
    local.configVersion = d->getConfigVersion();
    scanNodes(&local.nodeCount, &local.critRsrc, &local.minNodeNumber);
    local.critRsrc = 0;
    for (PeerNodeRcp* n : nodes->nodes())
      if (n->getCritRsrcState()) local.critRsrc = 1;
    remote.opQuorumState = op->getOpQuorumState();
    remote.configVersion = op->getConfigVersion();
    remote.critRsrc = op->getCritRsrcState();
    remote.nodeCount = op->getNodeCount();
    remote.minNodeNumber = op->getMinNodeNumber();
    result = decideMerge(local, remote, overrideMode);
  } catch (const std::exception& e) {
    trace_error("%s: %s", fn, e.what());
    result = 0;
  }
  trace_info(1, "%s: %d", fn, result);
  return result;
}

}  // namespace dmg
