// The file system manager's control point and daemon object. The control
// point makes the class control point of "ZEQ.FileSystem" when the monitoring
// daemon first binds the class; the daemon object ends the process with 1, 2
// or 3 after a normal, forced or cancelled stop.
#pragma once

#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_daemon.h"

namespace volmon {

inline constexpr const char* kManagerName = "ZEQ.VOLMON";

class VolmonDaemon : public norq_rmf2v::RMDaemon {
 public:
  using norq_rmf2v::RMDaemon::RMDaemon;
  void stopNormal() override;
  void stopForce() override;
  void stopCancel(int signo) override;
};

class VolmonRmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  VolmonRmcp();
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;
};

}  // namespace volmon
