// proberd, the sensor manager "ZEQ.Prober": started by the monitoring daemon
// when a command needs it; serves the class "ZEQ.Sensor", which the framework
// makes when the daemon first binds it. "proberd -s" stops the running
// manager.
#include <cstdio>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "proberd/main/prober_rmcp.h"
#include "proberd/messages/prober_messages.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

}  // namespace

int main(int argc, char** argv) {
  using namespace prober;
  if (argc > 1) return norq_rmf2v::manager_stop_command(kManagerName, argc, argv);
  try {
    norq_base::CTraceComponent* t = norq_base::CTraceManager::newComponent("_PRD", traceCategories, 2);
    if (!t) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    set_trace(t);
    auto* daemon = new ProberDaemon(kManagerName, 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2,_PRD:Info=1", "*:*=255");
    auto* rmcp = new ProberRmcp(kManagerName, 1);
    pthread_t thread{};
    if (rmcp->start(&thread) != 0) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "RMRmcp::start", -1);
    int rc = daemon->handleOPCTL(0);
    delete rmcp;
    delete daemon;
    trace_info(1, "%s ends with %d", kManagerName, rc);
    return rc;
  } catch (const std::exception& e) {
    norq_rmf2v::report_start_failure(kManagerName, e);
    return 1;
  }
}
