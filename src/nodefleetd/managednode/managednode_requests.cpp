// What a node's own request changes on its managed node (the node
// authentication class calls these): the one-shot AllowManageRequest taken
// back, status logging stopped, and a successful request making the node
// Managed (it then counts as up and leaves the reachability poll).
#include <strings.h>

#include <string>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

void ManagedNodeRccp::clearFlag(const char* hostname, int id, const char* function) {
  try {
    norq_rmf2v::lockRccp lock(this);
    Reserved r = getRcpByHostname(hostname);
    if (!r) return;
    unsigned now = id == kMnAllowManageRequest ? r->getAllowManageReqFlag() : r->getControlFlag();
    if (now != 1) return;
    removePendingTableSync();
    kz_value_t zero{};
    kz_resource_handle_t h = *r->getResourceHandle();
    write_row(table_, &h, {mnPersResAttrs[id].pName}, {&zero});
    r->attrValChngNotification(zero, id);
    if (NodeChangeListener* g = nodeGroups()) g->nodeAttrChangeCB();
    scheduleTableSync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error(function, e.e);
  }
}

void ManagedNodeRccp::resetAllowManageReqAttr(const char* hostname) {
  clearFlag(hostname, kMnAllowManageRequest, "ManagedNodeRccp::resetAllowManageReqAttr");
}

void ManagedNodeRccp::stopStatusLogging(const char* hostname) {
  clearFlag(hostname, kMnControlFlag, "ManagedNodeRccp::stopStatusLogging");
}

unsigned ManagedNodeRccp::isAllowStatusLogs(const char* hostname) {
  Reserved r = getRcpByHostname(hostname);
  return r ? r->getControlFlag() : 0;
}

void ManagedNodeRccp::reqNodeMgmtSuccCB(const char* hostname) {
  nodefleetinfo_trace("reqNodeMgmtSuccCB: Entered for %s", hostname);
  try {
    norq_rmf2v::lockRccp lock(this);
    Reserved r = getRcpByHostname(hostname);
    if (!r) return;
    std::string mode = r->getMode();
    nodefleetinfo_trace("reqNodeMgmtSuccCB: Current Mode %s", mode.c_str());
    nodefleetinfo_trace("reqNodeMgmtSuccCB: Set Mode to Managed");
    removePendingTableSync();
    kz_value_t managed{};
    managed.ptr_char = const_cast<char*>("Managed");
    kz_resource_handle_t h = *r->getResourceHandle();
    write_row(table_, &h, {"Mode"}, {&managed});
    r->attrValChngNotification(managed, kMnMode);
    if (isModeMinManaged(mode.c_str())) fping_.removeHost(hostname);
    r->setHeartbeat(1);
    if (NodeChangeListener* g = nodeGroups()) g->nodeAttrChangeCB();
    scheduleTableSync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::reqNodeMgmtSuccCB", e.e);
  }
  nodefleetinfo_trace("reqNodeMgmtSuccCB: Leaving for %s", hostname);
}

}  // namespace nodefleet
