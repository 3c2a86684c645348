/*
 * Takes a node offline when it is left alone in its domain without quorum. A detached thread calls
 * loneNodeLook at a fixed interval and counts the looks in a row that find the node alone; another
 * result sets the count back to zero. A look gathers the other nodes under the domain objects'
 * guard, asks them in parallel without it, and then takes the guard again to see that nothing
 * changed meanwhile.
 */
#include "domainmgrd/peerdomain/quorum/lone_node_watch.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/remote/get_domain_state_op.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// A peer that is stuck online or still coming up counts as running the domain, so this node does
// not leave while one is in such a state.
bool onlineLike(unsigned s) { return s == kOpOnline || s == kOpStuckOnline || s == kOpPendingOnline; }

bool aloneCandidate(PeerDomainRcp* d) {
  return d && d->getOpState() == kOpOnline && d->getOpQuorumState() == kQuorumNone;
}

}  // namespace

int loneNodeLook(PeerDomainRccp* rccp) {
  const char* fn = "loneNodeLook";
  if (rccp->isBeingStateChanged()) return 0;
  // The targets are read first, under the domain objects' guard; the class is
  // not held while the other nodes are asked (one may be unreachable a while).
  TAVTargetVector targets(8);
  std::vector<GetDomainStateOp*> ops;
  PeerDomainRcp* d = nullptr;
  try {
    std::shared_lock<std::shared_mutex> use(domain_objects_mutex());
    d = currentPeerDomain();
    if (!aloneCandidate(d)) return 0;
    // Nodes whose parts an administrator stopped left it online on purpose.
    DomainMgrProvider* p = group_services().provider.load();
    bool lostOne = false;
    norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
    try {
      const std::uint64_t self = rccp->getRmcp()->getNodeId();
      std::vector<NetIfInfo> ifs = readNetIfInfo(vu->getTree());
      for (const NodeInfo& n : getNodeList(vu->getTree())) {
        if (n.nodeId == self) continue;
        // Without a provider nobody is known to have left by a stop, so each other node counts as
        // lost. One lost node is enough to go on, and then the stopped ones are asked as well.
        if (!p || !p->leftByStop(n.nodeNumber)) lostOne = true;
        auto* op = new GetDomainStateOp(n.name.c_str(), n.nodeId, nullptr, 0);
        for (const NetIfInfo& i : ifs)
          if (i.nodeId == n.nodeId) op->addIpAddr(i.ipAddr.c_str(), mapIpAddrType(i));
        op->addIpAddr(n.name.c_str(), 0);
        targets.addTarget(op);
        ops.push_back(op);
      }
    } catch (...) {
      // Each obtainVerUpd needs its releaseVerUpd, on the failing path as on the normal one.
      d->releaseVerUpd();
      throw;
    }
    d->releaseVerUpd();
    if (!lostOne) {
      trace_info(2, "%s: every other node's part was stopped: %s stays online", fn, d->getName());
      return 0;
    }
  } catch (const std::exception& e) {
    trace_error("%s: the domain's nodes: %s", fn, e.what());
    return 0;
  }
  if (ops.empty()) return 0;
  targets.doParallelOperation(nullptr, "GetDomainStateOp");
  for (GetDomainStateOp* op : ops) {
    // One silent node settles the look, since it may be running the domain on the far side of a
    // broken network.
    if (!op->answered() || onlineLike(op->getOpState())) {
      trace_info(2, "%s: node %s %s", fn, op->getName(), op->answered() ? "runs the domain" : "does not answer");
      return 0;
    }
  }
  std::shared_lock<std::shared_mutex> use(domain_objects_mutex());
  // The questions may have taken a while: the domain may have been replaced, gone offline or
  // regained quorum since the first check.
  return currentPeerDomain() == d && aloneCandidate(d) ? 1 : 0;
}

void startLoneNodeWatch(PeerDomainRccp* rccp) {
  static std::once_flag once;
  // The first caller's rccp is captured for good. The thread never leaves its loop, so the object
  // must live as long as the process.
  std::call_once(once, [rccp] {
    std::thread([rccp] {
      int looks = 0;
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(kLoneNodeSeconds));
        try {
          // Alone at two looks in a row gives 1, then 2, and the node acts; alone, not alone,
          // alone gives 1, 0, 1 and it stays.
          looks = loneNodeLook(rccp) ? looks + 1 : 0;
          if (looks < kLoneNodeLooks) continue;
          looks = 0;
          PeerDomainRcp* d = currentPeerDomain();
          if (!aloneCandidate(d)) continue;
          cu_error_t* e = pkg_error(13, kMsgLoneNodeOffline, "startLoneNodeWatch", d->getName());
          char* text = nullptr;
          std::string message = cu_get_errmsg_1(e, &text) == 0 && text ? text : "";
          cu_rel_errmsg_1(text);
          trace_error("%s", message.c_str());
          // The entry's detail is the packed error, as every error entry has it.
          unsigned char detail[kErrorDetailSize] = {};
          packErrorDetail(e, detail, sizeof detail);
          cu_rel_error_1(e);
          log_error(DOMAINMGR_ERROR_ER, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
          d->offlineNode(false, {});
        } catch (const std::exception& e) {
          // An exception that left the thread function would end the whole process, so it is
          // logged and the watch goes on.
          trace_error("startLoneNodeWatch: %s", e.what());
        }
      }
    }).detach();
  });
}

}  // namespace dmg
