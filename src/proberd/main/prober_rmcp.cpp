#include "proberd/main/prober_rmcp.h"

#include "proberd/messages/prober_messages.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rccp.h"

namespace prober {

namespace {

const norq_rmf2v::RMClassEntry resourceClasses[] = {{kSensorClass, norq_rmf2v::rm_make_rccp<SensorRccp>}};

}  // namespace

ProberRmcp::ProberRmcp() : RMClassTableRmcp(kManagerName, resourceClasses) {}

cu_error_t* ProberRmcp::classFailed(const char* className, const char* why) {
  trace_error("class %s cannot start: %s", className, why);
  return pkg_error(kErrClassInit, kMsgClassInit, "ProberRmcp::createRCCP", className);
}

cu_error_t* ProberRmcp::classUnknown(const char* className) {
  return pkg_error(kErrClassUnknown, kMsgClassUnknown, "ProberRmcp::createRCCP", className);
}

void ProberRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error && trace()) trace()->recordError(0, 1, 3, "ProberRmcp::asyncError", __FILE__, __LINE__, error);
  RMClassTableRmcp::asyncError(level, code, error);
}

}  // namespace prober
