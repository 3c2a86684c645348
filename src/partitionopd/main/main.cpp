// partitionopd, the partition command manager "ZEQ.PartitionOp" of a
// hardware console: started by the monitoring daemon when a command needs it;
// serves the class "ZEQ.LparCmd". An argument beginning with "Debug" turns the
// detailed trace on; "partitionopd -s" stops the running manager.
#include <cstring>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/main/partop_rmcp.h"
#include "partitionopd/messages/partop_messages.h"
#include "platform/norq_base/c_command.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

// The console's access lists for the class and the daemon's refresh, each a
// program with its arguments; their outcome is not looked at.
void open_access() {
  const char* const commands[][5] = {
      {"/usr/sbin/norq/bin/addtavacl", "ZEQ.LparCmd", "root@LOCALHOST", "rw", nullptr},
      {"/usr/sbin/norq/bin/addtavacl", "ZEQ.LparCmd", "mzkroot@LOCALHOST", "rw", nullptr},
      {"/usr/bin/refresh", "-s", "kztav", nullptr, nullptr},
  };
  for (const auto& c : commands) {
    if (::access(c[0], X_OK) != 0) continue;
    norq_base::CCommand cmd;
    cmd.setTimeLimit(60);
    int status = 0;
    cmd.runCommandWait(nullptr, const_cast<char* const*>(c), &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace partop;
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return norq_rmf2v::manager_stop_command(kManagerName, argc, argv);
  try {
    norq_base::CTraceComponent* t = norq_base::CTraceManager::newComponent("POPD", traceCategories, 2);
    if (!t) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    set_trace(t);
    auto* daemon =
        new PartitionOpDaemon(kManagerName, 262144, 5242880, "*:Errors=255,_RMF:Info=2,POPD:Info=1", "*:*=255");
    auto* rmcp = new PartitionOpRmcp(kManagerName, 1);
    open_access();
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], "Debug", 5) == 0) cmdDEBUG = 1;
    __VTrace("cmdDEBUG=%d", cmdDEBUG.load());
    __VTrace("Before Create LparCmdRccp and startUp");
    cu_error_t* err = nullptr;
    auto* rccp = dynamic_cast<LparCmdRccp*>(rmcp->createRCCP(kLparCmdClass, &err));
    cu_rel_error_1(err);
    if (!rccp) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.LparCmd", 0);
    rccp->initCmdPrivate();
    for (int i = 0; i < 3; ++i) {
      pthread_t thread{};
      if (rmcp->startCallbackThread(&thread, nullptr) != 0)
        throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "RMRmcp::startCallbackThread", -1);
    }
    if (!rccp->startUp(argc, argv)) __VError("Can't startUp pLparCmdRccp.");
    int rc = daemon->handleOPCTL(0);
    delete rmcp;
    delete daemon;
    __VTrace("%s ends with %d", kManagerName, rc);
    return rc;
  } catch (const std::exception& e) {
    norq_rmf2v::report_start_failure(kManagerName, e);
    return 1;
  }
}
