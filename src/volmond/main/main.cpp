// volmond, the file system manager "ZEQ.VOLMON": started by the monitoring
// daemon when a command needs it; serves the class "ZEQ.FileSystem", which the
// framework makes when the daemon first binds it. "volmond -s" stops the
// running manager.
#include <clocale>

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "volmond/main/volmon_rmcp.h"
#include "volmond/messages/volmon_messages.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class Volmon : public norq_rmf2v::RMManager {
 public:
  Volmon()
      : RMManager({.name = volmon::kManagerName, .traceSize = 262144, .fullTraceSize = 5242880,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_VMD:Info=1", .fullTraceSpec = "*:*=255",
                   .traceId = "_VMD", .traceCategories = traceCategories, .traceCategoryCount = 2,
                   .requestThreads = 1}) {}

 protected:
  // The local code set of device and mount point names.
  void prepare(int, char**) override {
    norq_rmf2v::require_directory_settings("volmond");
    std::setlocale(LC_ALL, "");
  }
  void traceReady(norq_base::CTraceComponent* t) override { volmon::set_trace(t); }
  norq_rmf2v::RMDaemon* makeDaemon() override {
    const norq_rmf2v::RMManagerConfig& c = config();
    return new volmon::VolmonDaemon(c.name, c.traceSize, c.fullTraceSize, c.traceSpec, c.fullTraceSpec, 0);
  }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new volmon::VolmonRmcp(); }
};

}  // namespace

int main(int argc, char** argv) { return Volmon().main(argc, argv); }
