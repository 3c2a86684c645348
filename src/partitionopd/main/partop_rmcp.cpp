#include "partitionopd/main/partop_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/messages/partop_messages.h"
#include "platform/kz_tr/tr.h"

namespace partop {

namespace {

std::string tree_path() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return std::string(v && *v ? v : "/var/kz") + "/IW/registry/local_tree";
}

norq_rmf2v::RMRccp* initLparCmd(const char* className, rm_object_type type, PartitionOpRmcp* rmcp) {
  return new LparCmdRccp(className, type, rmcp);
}

struct ClassEntry {
  const char* name;
  norq_rmf2v::RMRccp* (*init)(const char*, rm_object_type, PartitionOpRmcp*);
};
const ClassEntry resourceClasses[] = {{kLparCmdClass, initLparCmd}};

}  // namespace

PartitionOpRmcp::PartitionOpRmcp(const char* name, unsigned flag)
    : norq_rmf2v::RMRmcp(name, static_cast<int>(flag), nullptr, 0, 1),
      tree_(std::make_unique<norq_rmf::RMTree>(tree_path().c_str())) {}

PartitionOpRmcp::~PartitionOpRmcp() { cleanup(); }

norq_rmf2v::RMRccp* PartitionOpRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const ClassEntry& c : resourceClasses) {
    if (std::strcmp(c.name, className) != 0) continue;
    try {
      return c.init(className, RM_OBJECT_BASIC, this);
    } catch (const std::exception& e) {
      __VError("class %s cannot start: %s", className, e.what());
      if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "PartitionOpRmcp::createRCCP", className);
      return nullptr;
    }
  }
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "PartitionOpRmcp::createRCCP", className);
  return nullptr;
}

void PartitionOpRmcp::asyncError(rm_async_error_level level, int code, cu_error_t*) {
  __VTrace("asyncError level=%d code=0x%x", static_cast<int>(level), code);
  if (code & 0x1000) {
    if (auto* c = dynamic_cast<LparCmdRccp*>(findRccpByName(kLparCmdClass))) {
      __VTrace("DEBUGSTUFF asyncError - TAV enters Cluster Mode");
      c->initDTAVSession();
    } else {
      __VWarning("TAV enters Cluster Mode: invalid pCmdRccp!");
    }
  }
  if (level == RM_ASYNC_ERROR_SEVERE) {
    tr_flush_1();
    std::_Exit(1);
  }
}

}  // namespace partop
