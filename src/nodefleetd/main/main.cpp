// nodefleetd, the cluster-management server's resource manager
// "ZEQ.NodeFleet": started by the monitoring daemon when a command needs it;
// opens the cluster log, makes its classes in the order they rely on each
// other, then serves the subsystem controller until it is stopped.
// "nodefleetd -s" stops the running manager.
#include <cstdlib>

#include "nodefleetd/common/fleet_clog.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/main/nodefleet_rmcp.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

using namespace nodefleet;

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class NodeFleet : public norq_rmf2v::RMManager {
 public:
  NodeFleet()
      : RMManager({.name = kManagerName,
                   .traceSize = 0x40000,
                   .fullTraceSize = 0x500000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_NFD:Info=1",
                   .fullTraceSpec = "*:*=255",
                   .traceId = "_NFD",
                   .traceCategories = traceCategories,
                   .traceCategoryCount = 2,
                   .requestThreads = 5,
                   .usage = "[-s]"}) {}

 protected:
  void traceReady(norq_base::CTraceComponent* t) override { set_trace(t); }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new NodeFleetRmcp(config().name); }
  // The cluster log before any class; then the classes in their order.
  void beforeRequests(int, char**) override {
    cu_error_t* why = nullptr;
    if (clusterLog_.open(&why) != 0) trace_record_error("NodeFleet main", why);
    cu_rel_error_1(why);
    set_cluster_log(&clusterLog_);
    ::setenv("SR_UNCOMMITTED_UPDATES_VISIBLE", "1", 1);
    auto* rmcp = static_cast<NodeFleetRmcp*>(this->rmcp());
    for (unsigned i = 0; i < kClassCount; ++i) rmcp->makeClass(kClassOrder[i]);
  }
  void ending(int exitCode) override {
    nodefleetinfo_trace("%s ends with %d", kManagerName, exitCode);
    set_cluster_log(nullptr);
    clusterLog_.close();
  }

 private:
  FleetClusterLog clusterLog_;
};

}  // namespace

int main(int argc, char** argv) { return NodeFleet().main(argc, argv); }
