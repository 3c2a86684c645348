// The audit log manager's control point "ZEQ.RecordKeeper": it creates the two
// classes by name and ends the process on a severe framework error.
#pragma once

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace recordkeeper {

class RecordKeeperRmcp : public norq_rmf2v::RMRmcp {
 public:
  RecordKeeperRmcp(const char* name, int mode);
  ~RecordKeeperRmcp() override;
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
};

// The class table: the two classes and their creation functions.
norq_rmf2v::RMRccp* initAuditLog(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp);
norq_rmf2v::RMRccp* initAuditLogTemplate(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp);

}  // namespace recordkeeper
