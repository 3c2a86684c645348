#include "volmond/main/volmon_rmcp.h"

#include "rmcommon/main/process_end.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

namespace {

const rmcommon::ManagerRmcp::ClassEntry resourceClasses[] = {
    {kFileSystemClass, rmcommon::make_rccp<FileSystemRccp>}};

}  // namespace

void VolmonDaemon::stopNormal() {
  norq_rmf2v::RMDaemon::stopNormal();
  trace_info(1, " VolmonDaemon::stopNormal() is called.");
  rmcommon::end_process(1);
}

void VolmonDaemon::stopForce() {
  trace_info(1, " VolmonDaemon::stopForce() is called.");
  rmcommon::end_process(2);
}

void VolmonDaemon::stopCancel(int) {
  trace_info(1, " VolmonDaemon::stopCancel() is called.");
  rmcommon::end_process(3);
}

VolmonRmcp::VolmonRmcp(const char* name, unsigned flag) : rmcommon::ManagerRmcp(name, flag, resourceClasses) {}

VolmonRmcp::~VolmonRmcp() { cleanup(); }

void VolmonRmcp::classFailed(const char* className, const char* why, cu_error_t** error) {
  trace_error("class %s cannot start: %s", className, why);
  if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "VolmonRmcp::createRCCP", className);
}

void VolmonRmcp::classUnknown(const char* className, cu_error_t** error) {
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "VolmonRmcp::createRCCP", className);
}

void VolmonRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error) trace_err("VolmonRmcp::asyncError", error);
  if (level == RM_ASYNC_ERROR_SEVERE) rmcommon::end_process(1);
}

}  // namespace volmon
