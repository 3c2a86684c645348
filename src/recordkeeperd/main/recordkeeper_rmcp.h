// The audit log manager's control point "ZEQ.RecordKeeper": it creates the two
// classes by name (refused with the manager's own messages) and ends the
// process on a severe framework error.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"

namespace recordkeeper {

class RecordKeeperRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  explicit RecordKeeperRmcp(const char* name);
  ~RecordKeeperRmcp() override;
  // The class table's creation, traced on entry and exit.
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

// The class table's creation functions.
norq_rmf2v::RMRccp* initAuditLog(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp);
norq_rmf2v::RMRccp* initAuditLogTemplate(const char* className, rm_object_type type, RecordKeeperRmcp* rmcp);

}  // namespace recordkeeper
