#include "partitionopd/main/partop_rmcp.h"

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/messages/partop_messages.h"

namespace partop {

namespace {

const norq_rmf2v::RMClassEntry resourceClasses[] = {{kLparCmdClass, norq_rmf2v::rm_make_rccp<LparCmdRccp>}};

}  // namespace

PartitionOpRmcp::PartitionOpRmcp() : RMClassTableRmcp(kManagerName, resourceClasses) {}

cu_error_t* PartitionOpRmcp::classFailed(const char* className, const char* why) {
  __VError("class %s cannot start: %s", className, why);
  return pkg_error(kErrClassInit, kMsgClassInit, "PartitionOpRmcp::createRCCP", className);
}

cu_error_t* PartitionOpRmcp::classUnknown(const char* className) {
  return pkg_error(kErrClassUnknown, kMsgClassUnknown, "PartitionOpRmcp::createRCCP", className);
}

void PartitionOpRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* error) {
  __VTrace("asyncError level=%d code=0x%x", static_cast<int>(level), code);
  if (code & 0x1000) {
    if (auto* c = dynamic_cast<LparCmdRccp*>(findRccpByName(kLparCmdClass))) {
      __VTrace("DEBUGSTUFF asyncError - TAV enters Cluster Mode");
      c->initDTAVSession();
    } else {
      __VWarning("TAV enters Cluster Mode: invalid pCmdRccp!");
    }
  }
  RMClassTableRmcp::asyncError(level, code, error);
}

}  // namespace partop
