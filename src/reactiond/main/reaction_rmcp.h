// The event response manager's control point "ZEQ.REACTION": its three
// classes by name, the daemon's cluster-configuration notices and the
// connection changes passed to the condition class, and the end of the
// process on a severe framework error. Its catalog texts and code-set
// conversions (SysTexts) are what the classes reach through their control point.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"
#include "reactiond/core/sys_texts.h"

namespace reaction {

class ReactionRmcp : public norq_rmf2v::RMClassTableRmcp, public SysTexts {
 public:
  explicit ReactionRmcp(const char* name);
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
  void connectionChanged(rm_conn_changed change) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

}  // namespace reaction
