// The sensor manager's control point and daemon object. The control point
// keeps the manager's registry tree and makes the class control point of
// "ZEQ.Sensor" when the monitoring daemon first binds the class.
#pragma once

#include "platform/norq_rmf2v/rm_daemon.h"
#include "rmcommon/main/manager_rmcp.h"

namespace prober {

inline constexpr const char* kManagerName = "ZEQ.Prober";

class ProberDaemon : public norq_rmf2v::RMDaemon {
 public:
  ProberDaemon(const char* name, long size1, long size2, const char* defaultSpec, const char* fullSpec)
      : norq_rmf2v::RMDaemon(name, size1, size2, defaultSpec, fullSpec, 0) {}
};

class ProberRmcp : public rmcommon::ManagerRmcp {
 public:
  ProberRmcp(const char* name, unsigned flag);
  ~ProberRmcp() override;
  // A severe error ends the process; the others are traced.
  void asyncError(rm_async_error_level level, int code, cu_error_t* error) override;

 protected:
  void classFailed(const char* className, const char* why, cu_error_t** error) override;
  void classUnknown(const char* className, cu_error_t** error) override;
};

}  // namespace prober
