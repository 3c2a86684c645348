// reactiond: the event response manager ("ZEQ.REACTION"), started by the
// monitoring daemon. It builds its three classes, starts the command threads
// and the monitoring of the active conditions, and serves requests.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/norq_base/c_trace_manager.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_daemon.h"
#include "reactiond/association/association_rccp.h"
#include "reactiond/audit/er_audit_log.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"
#include "reactiond/main/reaction_rmcp.h"
#include "recordkeeperd/main/stop_command.h"

namespace {

constexpr const char* kName = "ZEQ.REACTION";
const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-s") == 0) return rkmain::stop_running_manager(kName);
  using namespace reaction;
  std::setlocale(LC_ALL, "");
  ::signal(SIGPIPE, SIG_IGN);
  try {
    rx_trace() = norq_base::CTraceManager::newComponent("_RXD", kTraceCategories, 2);
    if (!rx_trace()) throw norq_rmf::RMNoTrace("main", __LINE__, __FILE__);
    ERAuditLog::tracer() = [](const char* text) { rx_trace_info("audit: %s", text); };
    norq_rmf2v::RMDaemon daemon(kName, 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2,_RXD:Info=1", "*:*=255", 0);
    ReactionRmcp rmcp(kName, 1);
    cu_error_t* err = nullptr;
    auto* responses = dynamic_cast<EventResponseRccp*>(rmcp.createRCCP("ZEQ.EventResponse", &err));
    if (!responses) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.EventResponse", 0);
    auto* associations = dynamic_cast<AssociationRccp*>(rmcp.createRCCP("ZEQ.Association", &err));
    if (!associations) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.Association", 0);
    auto* conditions = dynamic_cast<ConditionRccp*>(rmcp.createRCCP("ZEQ.Condition", &err));
    if (!conditions) throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "new ZEQ.Condition", 0);
    responses->loadResources();
    associations->loadResources();
    conditions->loadResources();
    responses->StartUp(associations);
    pthread_t t;
    if (int rc = rmcp.startCallbackThread(&t, nullptr))
      throw norq_rmf::RMOperError("main", __LINE__, __FILE__, "startCallbackThread", rc);
    rx_trace_info("reactiond serving");
    int rc = daemon.handleOPCTL(0);
    rx_trace_info("reactiond ends with %d", rc);
    // The command threads go first: running commands are waited for (bounded).
    responses->cancelCmdThreads();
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
