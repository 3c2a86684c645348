#include "partitionopd/main/partop_rmcp.h"

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/messages/partop_messages.h"
#include "rmcommon/main/process_end.h"

namespace partop {

namespace {

const rmcommon::ManagerRmcp::ClassEntry resourceClasses[] = {{kLparCmdClass, rmcommon::make_rccp<LparCmdRccp>}};

}  // namespace

PartitionOpRmcp::PartitionOpRmcp(const char* name, unsigned flag)
    : rmcommon::ManagerRmcp(name, flag, resourceClasses) {}

PartitionOpRmcp::~PartitionOpRmcp() { cleanup(); }

void PartitionOpRmcp::classFailed(const char* className, const char* why, cu_error_t** error) {
  __VError("class %s cannot start: %s", className, why);
  if (error) *error = pkg_error(kErrClassInit, kMsgClassInit, "PartitionOpRmcp::createRCCP", className);
}

void PartitionOpRmcp::classUnknown(const char* className, cu_error_t** error) {
  if (error) *error = pkg_error(kErrClassUnknown, kMsgClassUnknown, "PartitionOpRmcp::createRCCP", className);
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
  if (level == RM_ASYNC_ERROR_SEVERE) rmcommon::end_process(1);
}

}  // namespace partop
