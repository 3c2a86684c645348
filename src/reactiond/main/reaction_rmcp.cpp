#include "reactiond/main/reaction_rmcp.h"

#include <cstdlib>
#include <cstring>

#include "reactiond/association/association_rccp.h"
#include "reactiond/condition/condition_rccp.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/eventresponse/eventresponse_rccp.h"

namespace reaction {

namespace {

norq_rmf2v::RMRccp* initEventResponse(const char* n, rm_object_type t, ReactionRmcp* r) {
  return new EventResponseRccp(n, t, r);
}
norq_rmf2v::RMRccp* initAssociation(const char* n, rm_object_type t, ReactionRmcp* r) {
  return new AssociationRccp(n, t, r);
}
norq_rmf2v::RMRccp* initCondition(const char* n, rm_object_type t, ReactionRmcp* r) {
  return new ConditionRccp(n, t, r);
}

struct ClassRow {
  const char* name;
  norq_rmf2v::RMRccp* (*create)(const char*, rm_object_type, ReactionRmcp*);
};
const ClassRow kResourceClasses[] = {
    {"ZEQ.EventResponse", initEventResponse},
    {"ZEQ.Association", initAssociation},
    {"ZEQ.Condition", initCondition},
};

}  // namespace

ReactionRmcp::ReactionRmcp(const char* name, int mode) : RMRmcp(name, mode, nullptr, 0, 1) {}

ReactionRmcp::~ReactionRmcp() { cleanup(); }

norq_rmf2v::RMRccp* ReactionRmcp::createRCCP(const char* className, cu_error_t** err) {
  for (const ClassRow& row : kResourceClasses) {
    if (!className || std::strcmp(row.name, className) != 0) continue;
    try {
      return row.create(className, RM_OBJECT_BASIC, this);
    } catch (...) {
      if (err) *err = rx_error(0x18001, kMsgClassInit, className);
      return nullptr;
    }
  }
  if (err) *err = rx_error(0x10007, kMsgClassUnknown, className ? className : "");
  return nullptr;
}

void ReactionRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  if (code & 0x1000) {
    if (auto* c = dynamic_cast<ConditionRccp*>(findRccpByName("ZEQ.Condition"))) c->processClusterCfg();
    return;
  }
  if (err) rx_trace_error("ReactionRmcp::asyncError", err);
  if (level == RM_ASYNC_ERROR_SEVERE) std::_Exit(1);
}

void ReactionRmcp::connectionChanged(rm_conn_changed change) {
  rx_trace_info("connection to the monitoring daemon: %d", static_cast<int>(change));
  if (auto* c = dynamic_cast<ConditionRccp*>(findRccpByName("ZEQ.Condition"))) c->processConnectionChange(change);
}

}  // namespace reaction
