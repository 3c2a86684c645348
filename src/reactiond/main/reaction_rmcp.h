// The event response manager's control point "ZEQ.REACTION": its three
// classes by name, the daemon's cluster-configuration notices and the
// connection changes passed to the condition class, and the end of the
// process on a severe framework error.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"

namespace reaction {

class ReactionRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  explicit ReactionRmcp(const char* name);
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
  void connectionChanged(rm_conn_changed change) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

}  // namespace reaction
