// The sensor manager's control point: the class "ZEQ.Sensor", made when the
// monitoring daemon first binds it, refused with the manager's own messages
// when it cannot be made; a severe framework error ends the process.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"

namespace prober {

inline constexpr const char* kManagerName = "ZEQ.Prober";

class ProberRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  ProberRmcp();
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

}  // namespace prober
