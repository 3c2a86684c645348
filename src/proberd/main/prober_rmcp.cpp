#include "proberd/main/prober_rmcp.h"

#include "proberd/messages/prober_messages.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rccp.h"
#include "rmcommon/main/process_end.h"

namespace prober {

namespace {

const rmcommon::ManagerRmcp::ClassEntry resourceClasses[] = {{kSensorClass, rmcommon::make_rccp<SensorRccp>}};

}  // namespace

ProberRmcp::ProberRmcp(const char* name, unsigned flag) : rmcommon::ManagerRmcp(name, flag, resourceClasses) {}

ProberRmcp::~ProberRmcp() { cleanup(); }

void ProberRmcp::classFailed(const char* className, const char* why, cu_error_t** error) {
  trace_error("class %s cannot start: %s", className, why);
  if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "ProberRmcp::createRCCP", className);
}

void ProberRmcp::classUnknown(const char* className, cu_error_t** error) {
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "ProberRmcp::createRCCP", className);
}

void ProberRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error && trace()) trace()->recordError(0, 1, 3, "ProberRmcp::asyncError", __FILE__, __LINE__, error);
  if (level == RM_ASYNC_ERROR_SEVERE) rmcommon::end_process(1);
}

}  // namespace prober
