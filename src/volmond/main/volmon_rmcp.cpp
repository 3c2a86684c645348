/*
 * Ties the manager to the framework: a table names the resource class it serves, the control point
 * reports failures to start a class as packaged errors, and the daemon object turns each kind of
 * stop into its own exit code.
 */
#include "volmond/main/volmon_rmcp.h"

#include "platform/norq_rmf2v/rm_manager_main.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

namespace {

const norq_rmf2v::RMClassEntry resourceClasses[] = {{kFileSystemClass, norq_rmf2v::rm_make_rccp<FileSystemRccp>}};

}  // namespace

void VolmonDaemon::stopNormal() {
  // The base's orderly stop has to come first, since the last call ends the process.
  norq_rmf2v::RMDaemon::stopNormal();
  trace_info(1, " VolmonDaemon::stopNormal() is called.");
  norq_rmf2v::rm_end_process(1);
}

// The base's forced and cancelled stops end the process at once (with 0 and
// 128 + the signal): these end it themselves, with the manager's own codes.
void VolmonDaemon::stopForce() {
  trace_info(1, " VolmonDaemon::stopForce() is called.");
  norq_rmf2v::rm_end_process(2);
}

// The signal number is dropped: whichever signal cancelled the daemon, the code is 3.
void VolmonDaemon::stopCancel(int) {
  trace_info(1, " VolmonDaemon::stopCancel() is called.");
  norq_rmf2v::rm_end_process(3);
}

VolmonRmcp::VolmonRmcp() : RMClassTableRmcp(kManagerName, resourceClasses) {}

// The reason goes to the trace only; the error returned names just the class.
cu_error_t* VolmonRmcp::classFailed(const char* className, const char* why) {
  trace_error("class %s cannot start: %s", className, why);
  return pkg_error(kErrClassInit, kMsgClassInit, "VolmonRmcp::createRCCP", className);
}

cu_error_t* VolmonRmcp::classUnknown(const char* className) {
  return pkg_error(kErrClassUnknown, kMsgClassUnknown, "VolmonRmcp::createRCCP", className);
}

void VolmonRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  // The error may be null; it is traced before the base receives it.
  if (error) trace_err("VolmonRmcp::asyncError", error);
  RMClassTableRmcp::asyncError(level, code, error);
}

}  // namespace volmon
