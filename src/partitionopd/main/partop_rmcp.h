// The partition command manager's control point and daemon object. The
// control point keeps the manager's registry tree and makes the class control
// point of "ZEQ.LparCmd"; when the monitoring daemon reports that it entered
// cluster mode (bit 0x1000 of an asynchronous code) the class's
// management-domain session is started again.
#pragma once

#include "platform/norq_rmf2v/rm_daemon.h"
#include "rmcommon/main/manager_rmcp.h"

namespace partop {

inline constexpr const char* kManagerName = "ZEQ.PartitionOp";

class PartitionOpDaemon : public norq_rmf2v::RMDaemon {
 public:
  PartitionOpDaemon(const char* name, long size1, long size2, const char* defaultSpec, const char* fullSpec)
      : norq_rmf2v::RMDaemon(name, size1, size2, defaultSpec, fullSpec, 0) {}
};

class PartitionOpRmcp : public rmcommon::ManagerRmcp {
 public:
  PartitionOpRmcp(const char* name, unsigned flag);
  ~PartitionOpRmcp() override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  void classFailed(const char* className, const char* why, cu_error_t** error) override;
  void classUnknown(const char* className, cu_error_t** error) override;
};

}  // namespace partop
