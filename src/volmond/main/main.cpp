// volmond, the file system manager "ZEQ.VOLMON": started by the monitoring
// daemon when a command needs it; serves the class "ZEQ.FileSystem", which the
// framework makes when the daemon first binds it. "volmond -s" stops the
// running manager.
#include <clocale>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "volmond/main/volmon_rmcp.h"
#include "volmond/messages/volmon_messages.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

}  // namespace

int main(int argc, char** argv) {
  using namespace volmon;
  if (argc > 1) return norq_rmf2v::manager_stop_command(kManagerName, argc, argv);
  // The local code set of device and mount point names.
  std::setlocale(LC_ALL, "");
  try {
    norq_base::CTraceComponent* t = norq_base::CTraceManager::newComponent("_VMD", traceCategories, 2);
    if (!t) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    set_trace(t);
    auto* daemon = new VolmonDaemon(kManagerName, 262144, 5242880, "*:Errors=255,_RMF:Info=2,_VMD:Info=1", "*:*=255");
    auto* rmcp = new VolmonRmcp(kManagerName, 1);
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
