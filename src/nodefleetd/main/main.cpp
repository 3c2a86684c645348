// nodefleetd, the cluster-management server's resource manager
// "ZEQ.NodeFleet": started by the monitoring daemon when a command needs it;
// opens the cluster log, makes its classes in the order they rely on each
// other, then serves the subsystem controller until it is stopped.
// "nodefleetd -s" stops the running manager.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
                   .requestThreads = 5}) {}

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

// The settings only the tests give the manager (docs/tests.md): programs and
// directories in place of the node's own. A value that names nothing usable
// ends the start with a line naming it: taken for the default, or left to
// fail at each use, it would show every node unreachable or every request
// failed for a reason the test does not look for.
bool test_settings_usable() {
  const struct {
    const char* name;
    bool program;  // else a directory
  } settings[] = {{"KZ_NODEFLEET_FPING", true},   {"KZ_NODEFLEET_PTNCMD", true}, {"KZ_NODEFLEET_RPM", true},
                  {"KZ_NODEFLEET_DVXBIN", false}, {"KZ_NODEFLEET_MZKBIN", false}, {"KZ_NODEFLEET_DIR", false},
                  {"KZ_NODEFLEET_TMPDIR", false}};
  for (const auto& s : settings) {
    const char* v = std::getenv(s.name);
    if (!v) continue;
    struct stat st{};
    bool ok = v[0] == '/' && ::stat(v, &st) == 0 &&
              (s.program ? S_ISREG(st.st_mode) && ::access(v, X_OK) == 0 : S_ISDIR(st.st_mode));
    if (!ok) {
      std::fprintf(stderr, "nodefleetd: %s=%s is not an absolute path of %s\n", s.name, v,
                   s.program ? "an executable program" : "a directory");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!test_settings_usable()) return 1;
  return NodeFleet().main(argc, argv);
}
