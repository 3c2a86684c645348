#include "reactiond/main/reaction_rmcp.h"

#include "reactiond/association/association_rccp.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"

namespace reaction {

namespace {

using norq_rmf2v::rm_make_rccp;

const norq_rmf2v::RMClassEntry kResourceClasses[] = {
    {"ZEQ.EventResponse", rm_make_rccp<EventResponseRccp>},
    {"ZEQ.Association", rm_make_rccp<AssociationRccp>},
    {"ZEQ.Condition", rm_make_rccp<ConditionRccp>},
};

}  // namespace

ReactionRmcp::ReactionRmcp(const char* name) : RMClassTableRmcp(name, kResourceClasses) {
  rx_trace_info("converter from code set %s to UTF-8: cu_iconv_open_1 returned %d", codeSet().c_str(),
                sysToUtf8OpenResult());
  rx_trace_info("converter from UTF-8 to code set %s: cu_iconv_open_1 returned %d", codeSet().c_str(),
                utf8ToSysOpenResult());
}

cu_error_t* ReactionRmcp::classFailed(const char* className, const char*) {
  return rx_error(0x18001, kMsgClassInit, className);
}

cu_error_t* ReactionRmcp::classUnknown(const char* className) { return rx_error(0x10007, kMsgClassUnknown, className); }

void ReactionRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  if (code & 0x1000) {
    if (auto* c = dynamic_cast<ConditionRccp*>(findRccpByName("ZEQ.Condition"))) c->processClusterCfg();
    return;
  }
  RMClassTableRmcp::asyncError(level, code, err);
}

void ReactionRmcp::connectionChanged(rm_conn_changed change) {
  if (auto* c = dynamic_cast<ConditionRccp*>(findRccpByName("ZEQ.Condition"))) c->processConnectionChange(change);
  else rx_trace_info("connection to the monitoring daemon: %d, no condition class", static_cast<int>(change));
}

}  // namespace reaction
