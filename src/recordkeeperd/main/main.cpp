// recordkeeperd: the audit log manager ("ZEQ.RecordKeeper"), started by the
// monitoring daemon. It builds its two classes and the subsystems and
// templates stored in the registry, opens (and if need be converts or
// rebuilds) the node's audit log, and serves requests on four threads.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/main/recordkeeper_rmcp.h"
#include "recordkeeperd/template/template_rccp.h"

namespace {

using namespace recordkeeper;

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class RecordKeeper : public norq_rmf2v::RMManager {
 public:
  RecordKeeper()
      : RMManager({.name = "ZEQ.RecordKeeper", .traceSize = 0x40000, .fullTraceSize = 0xa00000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_RKD:Info=1,_SDK:Info=2", .fullTraceSpec = "*:*=255",
                   .traceId = "_RKD", .traceCategories = kTraceCategories, .traceCategoryCount = 2,
                   .requestThreads = 4}) {}

 protected:
  // The test-only tree of the log: an existing directory's absolute path, or
  // the start ends here rather than with a log somewhere else.
  void prepare(int, char**) override { norq_rmf2v::require_directory_settings("recordkeeperd"); }
  void traceReady(norq_base::CTraceComponent* t) override { rk_trace() = t; }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new RecordKeeperRmcp(config().name); }

  void beforeRequests(int, char**) override {
    auto* rmcp = static_cast<RecordKeeperRmcp*>(this->rmcp());
    auto* log = static_cast<AuditLogRccp*>(rmcp->makeClass("ZEQ.AuditLog"));
    log->loadResources();
    // The templates find their subsystems in the audit log class.
    auto* templates = static_cast<AuditLogTemplateRccp*>(rmcp->makeClass("ZEQ.AuditLogTemplate"));
    templates->loadResources();
    log->prepareFile();
  }
  void serving(int, char**) override { rk_trace_info("recordkeeperd serving"); }
  // Once the control point and the daemon object are gone.
  void ended(int exitCode) override { rk_trace_info("recordkeeperd ends with %d", exitCode); }
};

}  // namespace

int main(int argc, char** argv) { return RecordKeeper().main(argc, argv); }
