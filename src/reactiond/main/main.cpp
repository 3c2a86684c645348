// reactiond: the event response manager ("ZEQ.REACTION"), started by the
// monitoring daemon. It builds its three classes, starts the command threads
// and the monitoring of the active conditions, and serves requests.
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "reactiond/association/association_rccp.h"
#include "reactiond/audit/er_audit_log.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"
#include "reactiond/main/reaction_rmcp.h"

namespace {

using namespace reaction;

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class Reaction : public norq_rmf2v::RMManager {
 public:
  Reaction()
      : RMManager({.name = "ZEQ.REACTION", .traceSize = 0x40000, .fullTraceSize = 0x500000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_RXD:Info=1", .fullTraceSpec = "*:*=255",
                   .traceId = "_RXD", .traceCategories = kTraceCategories, .traceCategoryCount = 2,
                   .requestThreads = 1}) {}

 protected:
  void prepare(int, char**) override {
    norq_rmf2v::require_directory_settings("reactiond");
    std::setlocale(LC_ALL, "");
    // A response command that closes its end of a pipe would otherwise end
    // the daemon with every command and record under way.
    ::signal(SIGPIPE, SIG_IGN);
    bool bad = false;
    queue_bound_setting(&bad);
    if (bad) {
      std::fprintf(stderr, "reactiond: KZ_REACTION_QUEUE_MAX is not a number from 1 to 1000000\n");
      std::exit(1);
    }
  }
  void traceReady(norq_base::CTraceComponent* t) override {
    rx_trace() = t;
    ERAuditLog::tracer() = [](const char* text) { rx_trace_info("audit: %s", text); };
  }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new ReactionRmcp(config().name); }

  void beforeRequests(int, char**) override {
    auto* rmcp = static_cast<ReactionRmcp*>(this->rmcp());
    // A class that cannot be made ends the start as the operation error
    // "new <class>" with code 0; why it failed is in the trace.
    auto make = [rmcp](const char* name) {
      try {
        return rmcp->makeClass(name);
      } catch (const std::exception&) {
        throw norq_rmf::RMOperError("main", __LINE__, __FILE__, ("new " + std::string(name)).c_str(), 0);
      }
    };
    responses_ = dynamic_cast<EventResponseRccp*>(make("ZEQ.EventResponse"));
    auto* associations = dynamic_cast<AssociationRccp*>(make("ZEQ.Association"));
    auto* conditions = dynamic_cast<ConditionRccp*>(make("ZEQ.Condition"));
    responses_->loadResources();
    associations->loadResources();
    conditions->loadResources();
    responses_->StartUp(associations);
  }
  // The framework's daemon object, with the two records of its construction.
  norq_rmf2v::RMDaemon* makeDaemon() override {
    const norq_rmf2v::RMManagerConfig& c = config();
    rx_trace_info("ReactionDaemon: %s", c.name);
    auto* d = new norq_rmf2v::RMDaemon(c.name, c.traceSize, c.fullTraceSize, c.traceSpec, c.fullTraceSpec, 0);
    rx_trace_info("ReactionDaemon: trace sizes %ld %ld", c.traceSize, c.fullTraceSize);
    return d;
  }
  void serving(int, char**) override { rx_trace_info("reactiond serving"); }
  // The command threads go first: running commands are waited for until they end.
  void ending(int) override { responses_->cancelCmdThreads(); }
  // Once the control point and the daemon object are gone.
  void ended(int exitCode) override { rx_trace_info("reactiond ends with %d", exitCode); }

 private:
  EventResponseRccp* responses_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) { return Reaction().main(argc, argv); }
