// domainmgrd, the domain manager "ZEQ.DomainMgr": started by the monitoring
// daemon when a command needs one of its classes. "domainmgrd -s" stops the
// running manager; "--tav-guard <fd>" is the guard a manager starts for
// itself while it has the monitoring daemon stopped.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/commgroup/cg_defs.h"
#include "domainmgrd/daemon/daemon_group_host.h"
#include "domainmgrd/daemon/domainmgr_daemon.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/daemon/test_control.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/netif_defs.h"
#include "domainmgrd/norqparams/norq_params_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/subsys/tav_guard.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_cu/cu_protect.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

constexpr const char* kManagerName = "ZEQ.DomainMgr";

dmg::DaemonGroupHost* g_host = nullptr;

// Method 6 of the critical-resource protection: the node's cluster software
// goes offline and comes back (the group daemon stopped, this daemon ended;
// the monitoring daemon starts it again, and it brings the node online once
// the domain is found). The method's error-log entry is written already.
void recycle_cluster_software() { g_host->exitAndRestart(0, -1, nullptr, 0, 1); }
const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}, {2, "Debug", 0, 0}};

class DomainMgr : public norq_rmf2v::RMManager {
 public:
  DomainMgr()
      : RMManager({.name = kManagerName, .traceSize = 2097152, .fullTraceSize = 10485760,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_DMG:Info=1,_RCA:*=1", .fullTraceSpec = "*:*=255",
                   .traceId = dmg::kComponent, .traceCategories = traceCategories, .traceCategoryCount = 3,
                   .requestThreads = dmg::DomainMgrRmcp::kCallbackThreads}) {}

 protected:
  void prepare(int, char**) override {
    dmg::log_error(dmg::DOMAINMGR_STARTED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
    if (std::string why = dmg::bad_test_setting(); !why.empty()) throw std::runtime_error(why);
    dmg::register_peer_node_class();
    dmg::register_network_interface_class();
    dmg::register_communication_group_class();
    dmg::register_norq_parameters_class();
    dmg::install_tie_breaker_class();
    g_host = &host_;
    cu_set_crit_rsrc_recycle_1(recycle_cluster_software);
  }
  void traceReady(norq_base::CTraceComponent* t) override {
    dmg::set_trace(t);
    TAVACTrace::initializeTAVACTrace();
  }
  norq_rmf2v::RMDaemon* makeDaemon() override {
    const auto& c = config();
    dmg::pRMDaemon = new dmg::DomainMgrDaemon(c.name, c.traceSize, c.fullTraceSize, c.traceSpec, c.fullTraceSpec);
    dmg::pRMDaemon->setStatusString("Initializing connection to TAV");
    return dmg::pRMDaemon;
  }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new dmg::DomainMgrRmcp(kManagerName, &host_); }
  // The peer-domain class first: it finds the domain the node was online
  // in and takes the node back into it.
  void beforeRequests(int, char**) override {
    auto* rmcp = static_cast<dmg::DomainMgrRmcp*>(this->rmcp());
    dmg::pRMDaemon->setStatusString("Initializing PeerDomain class");
    std::uint16_t id = 0;
    // The class sets "Offline" itself when the node is in no domain; a node
    // whose default domain file names one keeps this text until its online
    // sets its own.
    if (rmcp->getResourceClassId("ZEQ.PeerDomain", &id) == 0) rmcp->makePeerDomainClass();
    else dmg::pRMDaemon->setStatusString("Offline");
  }
  void serving(int, char**) override {
    static_cast<dmg::DomainMgrRmcp*>(rmcp())->callbackThreadsStarted(config().requestThreads);
    dmg::start_test_control();
    dmg::trace_point(0);
  }
  // The error entry with the failure's packed error (zeros when it has none).
  void startFailed(const std::exception& e) override {
    cu_error_t* err = nullptr;
    if (auto* x = dynamic_cast<const norq_base::CErrorException*>(&e); x && x->getError()) err = x->copyError();
    unsigned char detail[dmg::kErrorDetailSize] = {};
    if (err) {
      dmg::DMGMapError(-1, &err);
      dmg::trace_cu_error("DomainMgr::main()", err);
      dmg::packErrorDetail(err, detail, sizeof detail);
      cu_rel_error_1(err);
    }
    dmg::log_error(dmg::DOMAINMGR_ERROR_ER, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
  }
  void ending(int) override { dmg::trace_point(567); }
  // Once the control point has stopped the propagations and cleaned up.
  void ended(int exitCode) override {
    dmg::log_error(dmg::DOMAINMGR_STOPPED_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
    dmg::trace_point(1, "%s ends with %d", kManagerName, exitCode);
  }

 private:
  dmg::DaemonGroupHost host_;
};

}  // namespace

int main(int argc, char** argv) {
  // The guard a running manager starts for itself (subsys/tav_guard.h).
  if (argc == 3 && std::strcmp(argv[1], "--tav-guard") == 0) return dmg::runTavGuard(std::atoi(argv[2]));
  return DomainMgr().main(argc, argv);
}
