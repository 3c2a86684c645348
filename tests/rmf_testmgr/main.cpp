// rmf_testmgrd: the framework test manager (resource manager "TestFW"), run
// by the monitoring daemon on demand or by tests. Two request threads.
#include <string>

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "tests/rmf_testmgr/testfw_rmcp.h"

namespace {

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class TestFW : public norq_rmf2v::RMManager {
 public:
  TestFW()
      : RMManager({.name = "TestFW", .traceSize = 0x40000, .fullTraceSize = 0x500000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2", .fullTraceSpec = "*:*=255", .traceId = "_TFW",
                   .traceCategories = kTraceCategories, .traceCategoryCount = 2, .requestThreads = 2}) {}

 protected:
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new rmf_testmgr::TestFWRmcp(); }
  void serving(int, char**) override { fw()->event("started"); }
  void ending(int exitCode) override { fw()->event("stopping " + std::to_string(exitCode)); }

 private:
  rmf_testmgr::TestFWRmcp* fw() { return static_cast<rmf_testmgr::TestFWRmcp*>(rmcp()); }
};

}  // namespace

int main(int argc, char** argv) { return TestFW().main(argc, argv); }
