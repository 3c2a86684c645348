#include "domainmgrd/daemon/domainmgr_daemon.h"

#include <sys/stat.h>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/daemon_control.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace dmg {

DomainMgrDaemon* pRMDaemon = nullptr;

DomainMgrDaemon::DomainMgrDaemon(const char* name, long size1, long size2, const char* traceSpec,
                                 const char* detailTraceSpec)
    : norq_rmf2v::RMDaemon(name, size1, size2, traceSpec, detailTraceSpec, 0) {
  refresh();
}

namespace {
[[noreturn]] void stop_with(int code) {
  log_error(DOMAINMGR_STOPPED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
  trace_info(1, "ZEQ.DomainMgr stops with %d", code);
  norq_rmf2v::rm_end_process(code);
}
}  // namespace

void DomainMgrDaemon::stopNormal() { stop_with(1); }
void DomainMgrDaemon::stopForce() { stop_with(2); }
void DomainMgrDaemon::stopCancel(int) { stop_with(3); }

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
  printBasicStatus();
  statusPrintf("%s\n", getStatusString().c_str());
  if (PeerDomainRcp* d = currentPeerDomain()) {
    try {
      statusPrintf("ConfigVersion: 0x%llx\n", d->getConfigVersion());
    } catch (...) {
    }
    DomainMgrProvider* p = rmcp->getGroupProvider();
    statusPrintf("Group %s:\n", p->getGroupName());
    statusPrintf("   Providers: %u\n", p->getMemberCount());
    peer_grp_provider_t first{};
    if (p->getMemberAt(0, &first) == 0) statusPrintf("   GroupLeader: %d\n", first._gs_node_number);
    statusPrintf("\n");
  }
  printMemoryStatus();
}

}  // namespace dmg
