/*
 * Connects the two class names to the functions that build their class objects, and puts the
 * manager's own messages and traces around the framework's class table. A creation request passes
 * through the base class to an init function; the two refusal hooks turn a failed or unknown class
 * into a coded error. The log class has to exist before the template class is made, because the
 * template init loads stored templates that look up their subsystems there.
 */
#include "recordkeeperd/main/recordkeeper_rmcp.h"

#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"
#include "recordkeeperd/template/template_rccp.h"

namespace recordkeeper {

namespace {

using norq_rmf2v::rm_class_init;

const norq_rmf2v::RMClassEntry kResourceClasses[] = {
    {"ZEQ.AuditLog", rm_class_init<RecordKeeperRmcp, initAuditLog>},
    {"ZEQ.AuditLogTemplate", rm_class_init<RecordKeeperRmcp, initAuditLogTemplate>},
};

}  // namespace

norq_rmf2v::RMRccp* initAuditLog(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp) {
  return new AuditLogRccp(className, type, rmcp);
}

norq_rmf2v::RMRccp* initAuditLogTemplate(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp) {
  auto* t = new AuditLogTemplateRccp(className, type, rmcp);
  // loadStored throws when, for example, a stored template names a subsystem that isn't found. The
  // new object is then deleted before the exception goes on, since the caller never receives a
  // pointer to it.
  try {
    t->loadStored();
  } catch (...) {
    delete t;
    throw;
  }
  return t;
}

RecordKeeperRmcp::RecordKeeperRmcp(const char* name) : RMClassTableRmcp(name, kResourceClasses) {
  rk_trace_info("RecordKeeperRmcp: %s", name);
}

RecordKeeperRmcp::~RecordKeeperRmcp() { rk_trace_info("RecordKeeperRmcp: destroyed"); }

norq_rmf2v::RMRccp* RecordKeeperRmcp::createRCCP(const char* className, cu_error_t** err) {
  rk_trace_info("createRCCP: %s", className ? className : "(none)");
  norq_rmf2v::RMRccp* c = RMClassTableRmcp::createRCCP(className, err);
  rk_trace_info("createRCCP: %s %s", className ? className : "(none)", c ? "built" : "refused");
  return c;
}

cu_error_t* RecordKeeperRmcp::classFailed(const char* className, const char*) {
  return rk_error(0x18001, kMsgClassInit, className);
}

cu_error_t* RecordKeeperRmcp::classUnknown(const char* className) {
  return rk_error(0x10007, kMsgClassUnknown, className);
}

void RecordKeeperRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  // Traced before the base call, because a severe error ends the process there.
  if (rk_trace()) rk_trace()->recordString(0, 1, 3, "asynchronous error level %d code 0x%x", level, code);
  if (err) rk_trace_error("RecordKeeperRmcp::asyncError", err);
  RMClassTableRmcp::asyncError(level, code, err);
}

}  // namespace recordkeeper
