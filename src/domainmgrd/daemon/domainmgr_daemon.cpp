#include "domainmgrd/daemon/domainmgr_daemon.h"

#include <sys/stat.h>

#include <atomic>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/lifecycle/config_coord.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace dmg {

DomainMgrDaemon* pRMDaemon = nullptr;

DomainMgrDaemon::DomainMgrDaemon(const char* name, long size1, long size2, const char* traceSpec,
                                 const char* detailTraceSpec)
    : norq_rmf2v::RMDaemon(name, size1, size2, traceSpec, detailTraceSpec, 0) {
  trace_point(2);
  trace_point(3);
  refresh();
}

namespace {
// Once: a normal stop whose requests do not end in time is forced.
void stop_entry() {
  static std::atomic<bool> written{false};
  if (written.exchange(true)) return;
  log_error(DOMAINMGR_STOPPED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
  trace_point(1, "%d", 1);
}
}  // namespace

// The framework's stop of the same kind first (a normal one ends the
// session, letting requests in progress finish), then the manager's exit
// status: 1 normal, 2 forced, 3 cancelled. The framework's forced and
// cancelled stops end the process themselves, with their own statuses.
void DomainMgrDaemon::stopNormal() {
  stop_entry();
  // A search of the coordinating classes (an online sequence retrying a
  // monitoring daemon that keeps failing it) ends now: left running, it
  // would hold the normal stop for as long as it retries.
  stopFindingConfigCoordClasses();
  norq_rmf2v::RMDaemon::stopNormal();
  norq_rmf2v::rm_end_process(1);
}
void DomainMgrDaemon::stopForce() {
  stop_entry();
  norq_rmf2v::rm_end_process(2);
}
void DomainMgrDaemon::stopCancel(int) {
  stop_entry();
  norq_rmf2v::rm_end_process(3);
}

void DomainMgrDaemon::refresh() {
  struct stat st;
  DomainMgrDebug = ::stat(cfg_path("DEBUG").c_str(), &st) == 0 ? 1 : 0;
}

void DomainMgrDaemon::getStatus() {
  DomainMgrRmcp* rmcp = pRmcp.load();
  if (!rmcp) {
    printShortStatus();
    statusPrintf("\n");
    return;
  }
  printBasicStatus();  // its status string included
  {
    // The offline sequence may clear the domain and delete the node class
    // meanwhile: both stay while this is held.
    std::shared_lock<std::shared_mutex> use(domain_objects_mutex());
    PeerDomainRcp* d = currentPeerDomain();
    if (d) {
      // A version that cannot be read leaves its line out: the status hook
      // answers the controller whatever the registry does.
      try {
        statusPrintf("ConfigVersion: 0x%llx\n", d->getConfigVersion());
      } catch (...) {
      }
    }
    DomainMgrProvider* p = d ? rmcp->getGroupProvider() : nullptr;
    if (p) {
      statusPrintf("Group %s:\n", p->getGroupName());
      statusPrintf("   Providers: %u\n", p->getMemberCount());
      peer_grp_provider_t first{};
      if (p->getMemberAt(0, &first) == 0) {
        PeerNodeRccp* nodes = pPeerNodeRccp.load();
        PeerNodeRcp* n = nodes ? nodes->findRcpByNodeNumber(first._gs_node_number) : nullptr;
        if (n)
          statusPrintf("   GroupLeader: %s, 0x%llx, %d\n", n->getNodeName().c_str(),
                       static_cast<unsigned long long>(n->getNodeId()), first._gs_node_number);
        else
          statusPrintf("   GroupLeader: %d\n", first._gs_node_number);
      }
      statusPrintf("\n");
    }
  }
  printMemoryStatus();
}

}  // namespace dmg
