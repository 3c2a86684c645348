#include "volmond/main/volmon_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_tr/tr.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

namespace {

std::string tree_path() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(v && *v ? v : "/var/kz") + "/IW/registry/local_tree";
}

norq_rmf2v::RMRccp* initFileSystem(const char* className, rm_object_type type, VolmonRmcp* rmcp) {
  return new FileSystemRccp(className, type, rmcp);
}

struct ClassEntry {
  const char* name;
  norq_rmf2v::RMRccp* (*init)(const char*, rm_object_type, VolmonRmcp*);
};
const ClassEntry resourceClasses[] = {{kFileSystemClass, initFileSystem}};

void end(int code) {
  tr_flush_1();
  std::_Exit(code);
}

}  // namespace

void VolmonDaemon::stopNormal() {
  norq_rmf2v::RMDaemon::stopNormal();
  trace_info(1, " VolmonDaemon::stopNormal() is called.");
  end(1);
}

void VolmonDaemon::stopForce() {
  trace_info(1, " VolmonDaemon::stopForce() is called.");
  end(2);
}

void VolmonDaemon::stopCancel(int) {
  trace_info(1, " VolmonDaemon::stopCancel() is called.");
  end(3);
}

VolmonRmcp::VolmonRmcp(const char* name, unsigned flag)
    : norq_rmf2v::RMRmcp(name, static_cast<int>(flag), nullptr, 0, 1),
      tree_(std::make_unique<norq_rmf::RMTree>(tree_path().c_str())) {}

VolmonRmcp::~VolmonRmcp() { cleanup(); }

norq_rmf2v::RMRccp* VolmonRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const ClassEntry& c : resourceClasses) {
    if (std::strcmp(c.name, className) != 0) continue;
    try {
      return c.init(className, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      trace_error("class %s cannot start: %s", className, e.what());
      if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "VolmonRmcp::createRCCP", className);
      return nullptr;
    }
  }
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "VolmonRmcp::createRCCP", className);
  return nullptr;
}

void VolmonRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error) trace_err("VolmonRmcp::asyncError", error);
  if (level == RM_ASYNC_ERROR_SEVERE) end(1);
}

}  // namespace volmon
