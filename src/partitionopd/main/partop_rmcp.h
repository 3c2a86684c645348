// The partition command manager's control point: the class "ZEQ.LparCmd"
// (refused with the manager's own messages when it cannot be made); when the
// monitoring daemon reports that it entered cluster mode (bit 0x1000 of an
// asynchronous code) the class's management-domain session is started again.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"

namespace partop {

inline constexpr const char* kManagerName = "ZEQ.PartitionOp";

class PartitionOpRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  PartitionOpRmcp();
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

}  // namespace partop
