#include "recordkeeperd/main/recordkeeper_rmcp.h"

#include <cstdlib>
#include <cstring>

#include "recordkeeperd/auditlog/auditlog_rccp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"
#include "recordkeeperd/template/template_rccp.h"

namespace recordkeeper {

namespace {

struct ClassRow {
  const char* name;
  norq_rmf2v::RMRccp* (*create)(const char*, rm_object_type, RecordKeeperRmcp*);
};
const ClassRow kResourceClasses[] = {
    {"ZEQ.AuditLog", initAuditLog},
    {"ZEQ.AuditLogTemplate", initAuditLogTemplate},
};

}  // namespace

norq_rmf2v::RMRccp* initAuditLog(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp) {
  return new AuditLogRccp(className, type, rmcp);
}

norq_rmf2v::RMRccp* initAuditLogTemplate(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp) {
  auto* t = new AuditLogTemplateRccp(className, type, rmcp);
  try {
    t->loadStored();
  } catch (...) {
    delete t;
    throw;
  }
  return t;
}

RecordKeeperRmcp::RecordKeeperRmcp(const char* name, int mode) : RMRmcp(name, mode, nullptr, 0, 1) {
  rk_trace_info("RecordKeeperRmcp: %s", name);
}

RecordKeeperRmcp::~RecordKeeperRmcp() { cleanup(); }

norq_rmf2v::RMRccp* RecordKeeperRmcp::createRCCP(const char* className, cu_error_t** err) {
  for (const ClassRow& row : kResourceClasses) {
    if (!className || std::strcmp(row.name, className) != 0) continue;
    try {
      return row.create(className, RM_OBJECT_BASIC, this);
    } catch (...) {
      if (err) *err = rk_error(0x18001, kMsgClassInit, className);
      return nullptr;
    }
  }
  if (err) *err = rk_error(0x10007, kMsgClassUnknown, className ? className : "");
  return nullptr;
}

void RecordKeeperRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  if (rk_trace()) rk_trace()->recordString(0, 1, 3, "asynchronous error level %d code 0x%x", level, code);
  if (err) rk_trace_error("RecordKeeperRmcp::asyncError", err);
  if (level == RM_ASYNC_ERROR_SEVERE) std::_Exit(1);
}

}  // namespace recordkeeper
