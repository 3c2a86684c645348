// mgmtsvrd, the managed node's side of its management servers ("ZEQ.MgmtSvr"):
// started by the monitoring daemon when a command needs its class
// "ZEQ.ManagementServer". "mgmtsvrd -s" stops the running manager.
#include "platform/mgmtsvr/mgmtsvr_defs.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"
#include "platform/mgmtsvr/mgmtsvr_rccp.h"
#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace {

const norq_rmf2v::RMClassEntry kClasses[] = {{mgmtsvr::kClassName, norq_rmf2v::rm_make_rccp<mgmtsvr::MgmtSvrRccp>}};

class Rmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  Rmcp() : RMClassTableRmcp(mgmtsvr::kManagerName, kClasses) {}
  ~Rmcp() override { cleanup(); }

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override {
    mgmtsvr::trace_error("class %s cannot start: %s", className, why);
    return mgmtsvr::pkg_error(mgmtsvr::kErrClassInit, mgmtsvr::kMsgClassInit, "createRCCP", className);
  }
  cu_error_t* classUnknown(const char* className) override {
    return mgmtsvr::pkg_error(mgmtsvr::kErrClassUnknown, mgmtsvr::kMsgClassUnknown, "createRCCP", className);
  }
};

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

// Four request threads: asking a server blocks one for the session's length
// (each of its waits bounded), the others answer meanwhile.
class MgmtSvr : public norq_rmf2v::RMManager {
 public:
  MgmtSvr()
      : RMManager({.name = mgmtsvr::kManagerName, .traceSize = 0x40000, .fullTraceSize = 0x100000,
                   .traceSpec = "*:Errors=255,_RMF:Info=2,_MSV:Info=1", .fullTraceSpec = "*:*=255",
                   .traceId = "_MSV", .traceCategories = kTraceCategories, .traceCategoryCount = 2,
                   .requestThreads = 4}) {}

 protected:
  void traceReady(norq_base::CTraceComponent* t) override { mgmtsvr::set_trace(t); }
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new Rmcp(); }
};

}  // namespace

int main(int argc, char** argv) { return MgmtSvr().main(argc, argv); }
