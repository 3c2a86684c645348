#include "proberd/main/prober_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_tr/tr.h"
#include "proberd/messages/prober_messages.h"
#include "proberd/sensor/sensor_defs.h"
#include "proberd/sensor/sensor_rccp.h"

namespace prober {

namespace {

std::string tree_path() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(v && *v ? v : "/var/kz") + "/IW/registry/local_tree";
}

norq_rmf2v::RMRccp* initSensor(const char* className, rm_object_type type, ProberRmcp* rmcp) {
  return new SensorRccp(className, type, rmcp);
}

struct ClassEntry {
  const char* name;
  norq_rmf2v::RMRccp* (*init)(const char*, rm_object_type, ProberRmcp*);
};
const ClassEntry resourceClasses[] = {{kSensorClass, initSensor}};

}  // namespace

ProberRmcp::ProberRmcp(const char* name, unsigned flag)
    : norq_rmf2v::RMRmcp(name, static_cast<int>(flag), nullptr, 0, 1),
      tree_(std::make_unique<norq_rmf::RMTree>(tree_path().c_str())) {}

ProberRmcp::~ProberRmcp() { cleanup(); }

norq_rmf2v::RMRccp* ProberRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const ClassEntry& c : resourceClasses) {
    if (std::strcmp(c.name, className) != 0) continue;
    try {
      return c.init(className, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      trace_error("class %s cannot start: %s", className, e.what());
      if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "ProberRmcp::createRCCP", className);
      return nullptr;
    }
  }
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "ProberRmcp::createRCCP", className);
  return nullptr;
}

void ProberRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  trace_error("asynchronous error level %d code 0x%x", static_cast<int>(level), code);
  if (error && trace()) trace()->recordError(0, 1, 3, "ProberRmcp::asyncError", __FILE__, __LINE__, error);
  if (level == RM_ASYNC_ERROR_SEVERE) {
    tr_flush_1();
    std::_Exit(1);
  }
}

}  // namespace prober
