// nodefleetd, the cluster-management server's resource manager
// "ZEQ.NodeFleet": started by the monitoring daemon when a command needs it;
// makes its classes in the order they rely on each other, then serves the
// subsystem controller until it is stopped. "nodefleetd -s" stops the
// running manager.
#include <cstdio>
#include <cstdlib>

#include "nodefleetd/common/fleet_clog.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/main/nodefleet_rmcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

}  // namespace

int main(int argc, char** argv) {
  using namespace nodefleet;
  if (argc > 1) return norq_rmf2v::manager_stop_command(kManagerName, argc, argv);
  try {
    norq_base::CTraceComponent* t = norq_base::CTraceManager::newComponent("_NFD", traceCategories, 2);
    if (!t) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    set_trace(t);
    auto* daemon =
        new NodeFleetDaemon(kManagerName, 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2,_NFD:Info=1", "*:*=255");
    auto* rmcp = new NodeFleetRmcp(kManagerName, 1);
    static FleetClusterLog clusterLog;
    {
      cu_error_t* why = nullptr;
      if (clusterLog.open(&why) != 0) trace_record_error("NodeFleet main", why);
      cu_rel_error_1(why);
      set_cluster_log(&clusterLog);
    }
    ::setenv("SR_UNCOMMITTED_UPDATES_VISIBLE", "1", 1);
    cu_error_t* error = nullptr;
    if (const char* failed = rmcp->createClasses(&error)) {
      ErrorRef e(error);
      std::string what = std::string("new ") + failed;
      throw norq_rmf::RMOperError("main", __LINE__, __FILE__, what.c_str(), 0);
    }
    pthread_t threads[5]{};
    for (pthread_t& th : threads)
      if (rmcp->start(&th) != 0) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "RMRmcp::start", -1);
    int rc = daemon->handleOPCTL(0);
    delete rmcp;
    set_cluster_log(nullptr);
    clusterLog.close();
    delete daemon;
    nodefleetinfo_trace("%s ends with %d", kManagerName, rc);
    return rc;
  } catch (const std::exception& e) {
    norq_rmf2v::report_start_failure(kManagerName, e);
    return 1;
  }
}
