// The file system manager's control point and daemon object. The control
// point keeps the manager's registry tree and makes the class control point
// of "ZEQ.FileSystem" when the monitoring daemon first binds the class; the
// daemon object ends the process with 1, 2 or 3 after a normal, forced or
// cancelled stop.
#pragma once

#include "platform/norq_rmf2v/rm_daemon.h"
#include "rmcommon/main/manager_rmcp.h"

namespace volmon {

inline constexpr const char* kManagerName = "ZEQ.VOLMON";

class VolmonDaemon : public norq_rmf2v::RMDaemon {
 public:
  VolmonDaemon(const char* name, long size1, long size2, const char* defaultSpec, const char* fullSpec)
      : norq_rmf2v::RMDaemon(name, size1, size2, defaultSpec, fullSpec, 0) {}
  void stopNormal() override;
  void stopForce() override;
  void stopCancel(int signo) override;
};

class VolmonRmcp : public rmcommon::ManagerRmcp {
 public:
  VolmonRmcp(const char* name, unsigned flag);
  ~VolmonRmcp() override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  void classFailed(const char* className, const char* why, cu_error_t** error) override;
  void classUnknown(const char* className, cu_error_t** error) override;
};

}  // namespace volmon
