// proberd, the sensor manager "ZEQ.Prober": started by the monitoring daemon
// when a command needs it; serves the class "ZEQ.Sensor", which the framework
// makes when the daemon first binds it. "proberd -s" stops the running
// manager.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "proberd/command/sensor_command.h"
#include "proberd/main/prober_rmcp.h"
#include "proberd/messages/prober_messages.h"

namespace {

const norq_base::CTraceCategory traceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class Prober : public norq_rmf2v::RMManager {
 public:
  Prober()
      : RMManager({.name = prober::kManagerName, .traceSize = 0x40000, .fullTraceSize = 0x500000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_PRD:Info=1", .fullTraceSpec = "*:*=255",
                   .traceId = "_PRD", .traceCategories = traceCategories, .traceCategoryCount = 2,
                   .requestThreads = 1}) {}

 protected:
  // The run limits' test-only settings: a value out of range ends the start.
  void prepare(int, char**) override {
    norq_rmf2v::require_directory_settings("proberd");
    std::string bad;
    prober::limits_from_environment(&bad);
    if (!bad.empty()) {
      std::fprintf(stderr, "proberd: %s is out of its range\n", bad.c_str());
      std::exit(1);
    }
  }
  void traceReady(norq_base::CTraceComponent* t) override { prober::set_trace(t); }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new prober::ProberRmcp(); }
};

}  // namespace

int main(int argc, char** argv) { return Prober().main(argc, argv); }
