// domainmgrd, the domain manager "ZEQ.DomainMgr": started by the monitoring
// daemon when a command needs one of its classes. "domainmgrd -s" stops the
// running manager.
#include <cstdio>
#include <cstring>

#include "domainmgrd/daemon/daemon_group_host.h"
#include "domainmgrd/daemon/domainmgr_daemon.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/daemon/test_control.h"
#include "domainmgrd/domain/peer_domain_rccp.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

constexpr const char* kManagerName = "ZEQ.DomainMgr";
const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}, {2, "Debug", 0, 0}};

}  // namespace

int main(int argc, char** argv) {
  using namespace dmg;
  if (argc > 1) return norq_rmf2v::manager_stop_command(kManagerName, argc, argv);
  static DaemonGroupHost host;
  log_error(DOMAINMGR_STARTED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
  DomainMgrRmcp* rmcp = nullptr;
  try {
    norq_base::CTraceComponent* t = norq_base::CTraceManager::newComponent(kComponent, traceCategories, 3);
    if (!t) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    set_trace(t);
    TAVACTrace::initializeTAVACTrace();
    pRMDaemon = new DomainMgrDaemon(kManagerName, 2097152, 10485760,
                                    "*:Errors=255,_RMF:Info=2,_DMG:Info=1,_RCA:*=1", "*:*=255");
    pRMDaemon->setStatusString("Initializing connection to TAV");
    rmcp = new DomainMgrRmcp(kManagerName, 1, &host);
    pRMDaemon->setStatusString("Initializing PeerDomain class");
    std::uint16_t id = 0;
    if (rmcp->getResourceClassId("ZEQ.PeerDomain", &id) != 0) {
      pRMDaemon->setStatusString("Offline");
    } else {
      new PeerDomainRccp("ZEQ.PeerDomain", RM_OBJECT_BASIC, rmcp);
      if (!pCurrentDomain.load()) pRMDaemon->setStatusString("Offline");
    }
    rmcp->startCallbackThreads();
    start_test_control();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", kManagerName, e.what());
    if (const auto* ce = dynamic_cast<const norq_base::CException*>(&e))
      std::fprintf(stderr, "error code = %d\n", ce->getErrorCode());
    unsigned char detail[kErrorDetailSize] = {};
    if (const auto* ee = dynamic_cast<const norq_base::CErrorException*>(&e)) {
      cu_error_t* err = ee->copyError();
      char* text = nullptr;
      if (err && cu_get_errmsg_1(err, &text) == 0 && text) std::fprintf(stderr, "  Message=%s\n", text);
      cu_rel_errmsg_1(text);
      DMGMapError(-1, &err);
      trace_cu_error("DomainMgr::main()", err);
      packErrorDetail(err, detail, sizeof detail);
      cu_rel_error_1(err);
    }
    log_error(DOMAINMGR_ERROR_ER, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
    return 1;
  }
  int rc = pRMDaemon->handleOPCTL(0);
  delete rmcp;
  delete pRMDaemon;
  log_error(DOMAINMGR_STOPPED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
  trace_info(1, "%s ends with %d", kManagerName, rc);
  return rc;
}
