// partitionopd, the partition command manager "ZEQ.PartitionOp" of a
// hardware console: started by the monitoring daemon when a command needs it;
// serves the class "ZEQ.LparCmd" on three request threads. An argument
// beginning with "Debug" turns the detailed trace on; "partitionopd -s" stops
// the running manager.
#include <unistd.h>

#include <cstring>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/main/partop_rmcp.h"
#include "partitionopd/messages/partop_messages.h"
#include "platform/norq_base/c_command.h"
#include "platform/norq_base/c_daemon.h"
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
    int status = 0;
    cmd.runCommandWait(nullptr, const_cast<char* const*>(c), &status, 0);
  }
}

class PartitionOp : public norq_rmf2v::RMManager {
 public:
  PartitionOp()
      : RMManager({.name = partop::kManagerName, .traceSize = 262144, .fullTraceSize = 5242880,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,POPD:Info=1", .fullTraceSpec = "*:*=255",
                   .traceId = "POPD", .traceCategories = traceCategories, .traceCategoryCount = 2,
                   .requestThreads = 3}) {}

 protected:
  void prepare(int, char**) override { norq_rmf2v::require_directory_settings("partitionopd"); }
  void traceReady(norq_base::CTraceComponent* t) override { partop::set_trace(t); }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new partop::PartitionOpRmcp(); }

  void beforeRequests(int argc, char** argv) override {
    using namespace partop;
    open_access();
    for (int i = 1; i < argc; ++i)
      if (std::strncmp(argv[i], "Debug", 5) == 0) cmdDEBUG = 1;
    __VTrace("cmdDEBUG=%d", cmdDEBUG.load());
    __VTrace("Before Create LparCmdRccp and startUp");
    // A class that cannot be made ends the start as the operation error
    // "new ZEQ.LparCmd"; why it failed is in the trace.
    try {
      rccp_ = dynamic_cast<LparCmdRccp*>(static_cast<PartitionOpRmcp*>(rmcp())->makeClass(kLparCmdClass));
    } catch (const std::exception&) {
      throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.LparCmd", 0);
    }
    rccp_->initCmdPrivate();
    rccp_->setStopAsked([] { return norq_base::CDaemon::stopSignalled(); });
  }

  void serving(int argc, char** argv) override {
    if (!rccp_->startUp(argc, argv) && !norq_base::CDaemon::stopSignalled())
      partop::__VError("Can't startUp pLparCmdRccp.");
  }

 private:
  partop::LparCmdRccp* rccp_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) { return PartitionOp().main(argc, argv); }
