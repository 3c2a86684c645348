// The event response manager's control point "ZEQ.REACTION": it creates the
// three classes by name, passes the daemon's cluster-configuration notices to
// the condition class, and ends the process on a severe framework error.
#pragma once

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace reaction {

class ReactionRmcp : public norq_rmf2v::RMRmcp {
 public:
  ReactionRmcp(const char* name, int mode);
  ~ReactionRmcp() override;
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
  void connectionChanged(rm_conn_changed change) override;
};

}  // namespace reaction
