// recordkeeperd: the audit log manager ("ZEQ.RecordKeeper"), started by the
// monitoring daemon. It builds its two classes and the subsystems and
// templates stored in the registry, opens (and if need be converts or
// rebuilds) the node's audit log, and serves requests on four threads.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_daemon.h"
#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/main/recordkeeper_rmcp.h"
#include "recordkeeperd/main/stop_command.h"
#include "recordkeeperd/template/template_rccp.h"

namespace {

constexpr const char* kName = "ZEQ.RecordKeeper";
const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return rkmain::stop_running_manager(kName);
  using namespace recordkeeper;
  try {
    rk_trace() = norq_base::CTraceManager::newComponent("_RKD", kTraceCategories, 2);
    if (!rk_trace()) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    norq_rmf2v::RMDaemon daemon(kName, 0x40000, 0xa00000, "*:Errors=255,_RMF:Info=2,_RKD:Info=1,_SDK:Info=2",
                                "*:*=255", 0);
    RecordKeeperRmcp rmcp(kName, 1);
    cu_error_t* err = nullptr;
    auto* log = static_cast<AuditLogRccp*>(rmcp.createRCCP("ZEQ.AuditLog", &err));
    if (!log) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.AuditLog", 0);
    log->loadResources();
    // The templates find their subsystems in the audit log class.
    auto* templates = static_cast<AuditLogTemplateRccp*>(rmcp.createRCCP("ZEQ.AuditLogTemplate", &err));
    if (!templates) {
      if (err) throw norq_base::CErrorException("main", __LINE__, __FILE__, err);
      throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.AuditLogTemplate", 0);
    }
    templates->loadResources();
    log->prepareFile();
    for (int i = 0; i < 4; ++i) {
      pthread_t t;
      if (int rc = rmcp.start(&t)) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "RMRmcp::start", rc);
    }
    rk_trace_info("recordkeeperd serving");
    int rc = daemon.handleOPCTL(0);
    rk_trace_info("recordkeeperd ends with %d", rc);
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file\n", kName, e.what());
    if (auto* ce = dynamic_cast<const norq_base::CException*>(&e)) std::fprintf(stderr, "error code = %d\n", ce->getErrorCode());
    if (auto* ee = dynamic_cast<const norq_base::CErrorException*>(&e); ee && ee->getError()) {
      char* text = nullptr;
      if (cu_get_errmsg_1(ee->getError(), &text) == 0 && text) std::fprintf(stderr, "  Message=%s\n", text);
      cu_rel_errmsg_1(text);
    }
    std::fflush(stderr);
    std::_Exit(1);
  }
}
