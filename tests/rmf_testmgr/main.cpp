// rmf_testmgrd: the framework test manager (resource manager "TestFW"), run
// by the monitoring daemon on demand or by tests. Two request threads.
#include <cstdio>
#include <cstring>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf2v/rm_daemon.h"
#include "tests/rmf_testmgr/testfw_rmcp.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return 0;  // the stop command: the controller stops it
  try {
    norq_rmf2v::RMDaemon daemon("TestFW", 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2", "*:*=255", 0);
    rmf_testmgr::TestFWRmcp rmcp;
    pthread_t t;
    for (int i = 0; i < 2; ++i)
      if (int rc = rmcp.start(&t)) {
        std::fprintf(stderr, "rmf_testmgrd: the session cannot start (%d)\n", rc);
        return 1;
      }
    rmcp.event("started");
    int rc = daemon.handleOPCTL(0);
    rmcp.event("stopping " + std::to_string(rc));
    rmcp.cleanup();
    return rc;
  } catch (const norq_base::CException& e) {
    std::fprintf(stderr, "rmf_testmgrd: %s, error code = %d\n", e.what(), e.getErrorCode());
    return 1;
  }
}
