// The managed nodes' rows and look-ups: finding a node by host name, node id
// or selection, and the row writers that keep the monitoring daemon's
// managed-node table in step with each row they add, change or delete.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

// Compares only the first ten characters and ignores case, so "minmanaged" answers 1, "Managed"
// answers 0 and a null mode answers 0.
int ManagedNodeRccp::isModeMinManaged(const char* mode) { return mode && ::strncasecmp(mode, "MinManaged", 10) == 0; }

// Only the first matching handle is used, however many rows match. An empty result stands for both
// no match and a failed selection; the failure is logged here, so callers cannot tell the two
// apart.
ManagedNodeRccp::Reserved ManagedNodeRccp::getFirstRcpMatchSlctStr(const std::string& select) {
  nodefleetinfo_trace("getFirstRcpMatchSlctStr: Select String %s", select.c_str());
  try {
    std::vector<kz_resource_handle_t> hs = table_->getHandles(select.c_str());
    if (hs.empty()) return Reserved();
    return Reserved(static_cast<ManagedNodeRcp*>(findAndReserveRcp(&hs[0])));
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::getFirstRcpMatchSlctStr", e.e);
    return Reserved();
  }
}

ManagedNodeRccp::Reserved ManagedNodeRccp::getRcpByHostname(const char* hostname) {
  std::string sel;
  // A null or empty name ends here, before any selection is built, and so does a name that
  // sel_build cannot put into a selection.
  if (!hostname || !*hostname || !sel_build(&sel, {"Hostname==", sel_quoted(hostname)})) return Reserved();
  return getFirstRcpMatchSlctStr(sel);
}

// Id 0 means the node has no id, and several rows may hold it, so it is never looked up. For id
// 0x1a the selection reads UniversalId==0x000000000000001a, 31 characters in the 64-byte buffer.
ManagedNodeRccp::Reserved ManagedNodeRccp::getRcpByUniversalId(unsigned long long nodeId) {
  if (nodeId == 0) return Reserved();
  char sel[64];
  std::snprintf(sel, sizeof sel, "UniversalId==0x%016llx", nodeId);
  return getFirstRcpMatchSlctStr(sel);
}

// Looks the node up both ways and lets the id win. If the id finds nothing, the answer is whatever
// the name found, possibly nothing. If the id finds one node and the name another, *error is set
// and the result is empty. *error is written only in that case, so the caller must pass it in as
// null.
ManagedNodeRccp::Reserved ManagedNodeRccp::hostExists(const char* hostname, unsigned long long nodeId,
                                                      cu_error_t** error) {
  Reserved byId = getRcpByUniversalId(nodeId);
  Reserved byName = getRcpByHostname(hostname);
  if (!byId) return byName;
  if (byName && byName.p != byId.p) {
    *error = pkg_error(kErrTwoNodes, kMsgTwoNodes, "hostExists", nullptr);
    return Reserved();
  }
  return byId;
}

// Answers 1 for a known name, 0 for an unknown or null one, and -1 with *error set for an empty
// one.
int ManagedNodeRccp::hostnameExists(const char* hostname, cu_error_t** error) {
  if (!hostname) return 0;
  if (!*hostname) {
    *error = pkg_error(kErrBadValue, kMsgBadHostname, "hostnameExists", nullptr);
    return -1;
  }
  return getRcpByHostname(hostname) ? 1 : 0;
}

int ManagedNodeRccp::universalIdExists(unsigned long long nodeId, cu_error_t**) {
  return getRcpByUniversalId(nodeId) ? 1 : 0;
}

// Four answers: 127 when name and id belong to different nodes, 0 for an unknown node, 1 for a
// known node whose AllowManageRequest flag is not 1, and 2 when the flag is 1. The test on *error
// relies on the caller having set it to null.
int ManagedNodeRccp::isAllowMngReq(const char* hostname, unsigned long long nodeId, cu_error_t** error) {
  Reserved r = hostExists(hostname, nodeId, error);
  if (*error) return 127;
  if (!r) return 0;
  return r->getAllowManageReqFlag() == 1 ? 2 : 1;
}

// Returns the host names a selection matches. A null or empty selection gives an empty list, not
// all nodes; all nodes are asked for with "*", which is turned into a pattern on Hostname.
std::vector<std::string> ManagedNodeRccp::selectStrMembers(const char* select) {
  std::vector<std::string> out;
  if (!select || !*select) return out;
  std::string sel = std::strcmp(select, "*") == 0 ? "Hostname?=\"*\"" : select;
  try {
    const char* names[] = {"Hostname"};
    norq_rmf::RMTable* view = table_->select(names, 1, sel.c_str());
    try {
      unsigned n = view->getRowCount();
      for (unsigned i = 0; i < n; ++i) {
        kz_value_t v{};
        kz_value_t* slot = &v;
        view->getFieldsByIndex(i, names, &slot, 1);
        // The string is stored as a copy, so the field's own text can be freed right after; a row
        // without a name adds nothing.
        if (v.ptr_char) out.push_back(v.ptr_char);
        std::free(v.ptr_char);
      }
    } catch (...) {
      // The view has to be closed on this path too. The exception then goes on to the outer
      // handler, which logs it and drops the names gathered so far, so a caller never gets a
      // partial list.
      getRmcp()->getTree()->closeTable(view);
      throw;
    }
    getRmcp()->getTree()->closeTable(view);
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::selectStrMembers", e.e);
    out.clear();
  }
  return out;
}

// Runs the selection only to see whether it throws. The view is closed unread, so a selection that
// matches no row still counts as usable.
bool ManagedNodeRccp::selectionUsable(const char* select) {
  try {
    const char* names[] = {"Hostname"};
    norq_rmf::RMTable* view = table_->select(names, 1, select);
    getRmcp()->getTree()->closeTable(view);
    return true;
  } catch (...) {
    return false;
  }
}

// Builds the address array inside the caller's storage: first the header with its pointers, then
// the texts they point to. The result is valid only while storage lives and keeps its size. Null
// means an unknown node or one without addresses.
const kz_array_t* ManagedNodeRccp::connectivityOf(const char* hostname, std::vector<unsigned char>* storage) {
  Reserved r = getRcpByHostname(hostname);
  storage->clear();
  if (!r) return nullptr;
  std::vector<std::string> addrs = r->getConnectivityIPAddrs();
  if (addrs.empty()) return nullptr;
  // Each text takes its length plus a terminating zero: two addresses of 8 and 9 characters need 9
  // + 10 = 19 bytes after the header.
  std::size_t head = KZ_ARRAY_SIZE(addrs.size()), text = 0;
  for (const std::string& a : addrs) text += a.size() + 1;
  storage->assign(head + text, 0);
  auto* arr = reinterpret_cast<kz_array_t*>(storage->data());
  arr->count = static_cast<std::uint32_t>(addrs.size());
  char* p = reinterpret_cast<char*>(storage->data()) + head;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    std::memcpy(p, addrs[i].c_str(), addrs[i].size() + 1);
    arr->elements[i].ptr_char = p;
    p += addrs[i].size() + 1;
  }
  return arr;
}

// The row goes in first because addNodeTAVD finds the node through it. If the monitoring daemon's
// table then refuses the node, the row is taken out again, so both hold the node or neither does.
int ManagedNodeRccp::addResourceData(const char* hostname, const std::vector<const char*>& names,
                                     const std::vector<const kz_value_t*>& values,
                                     const std::vector<kz_data_type_t>& types, cu_error_t** error) {
  // A write-back that is already due must not run while the row may still be withdrawn; each way
  // out below schedules a new one.
  removePendingTableSync();
  try {
    table_->addRow(names.data(), values.data(), types.data(), static_cast<unsigned>(names.size()));
  } catch (const std::exception& ex) {
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::addResourceData", *error);
    scheduleTableSync();
    return -1;
  }
  if (addNodeTAVD(hostname) == 0) {
    scheduleTableSync();
    return 0;
  }
  *error = pkg_error(kErrNodeTable, kMsgNodeTable, "addResourceData", nullptr);
  // deleteCacheRow releases the node-table error before it stores its own; that one is replaced
  // here by the message that the rollback failed.
  if (deleteCacheRow(hostname, error) != 0) {
    cu_rel_error_1(*error);
    *error = pkg_error(kErrSelectFailed, kMsgRollback, "addResourceData", nullptr);
  }
  scheduleTableSync();
  return -1;
}

int ManagedNodeRccp::updateResourceData(const char* oldHostname, unsigned long long oldNodeId, const char* newHostname,
                                        unsigned long long newNodeId, const std::vector<const char*>& names,
                                        const std::vector<const kz_value_t*>& values,
                                        const std::vector<kz_data_type_t>& types, cu_error_t** error) {
  *error = nullptr;
  Reserved r = getRcpByHostname(oldHostname);
  if (!r) {
    *error = pkg_common_error(kErrNoResource, "updateResourceData");
    return -1;
  }
  // The handle is copied because r is emptied next and the row is still needed for the write and a
  // possible restore.
  kz_resource_handle_t h = *r->getResourceHandle();
  r = Reserved();
  std::vector<kz_value_t> old;
  int rc = 0;
  try {
    // The old values are read in the order of names, so the same names list can write them back if
    // the node table refuses the change.
    read_row(table_, &h, names, &old);
    removePendingTableSync();
    write_row(table_, &h, names, values);
    // This has to follow write_row, since updateNodeTAVD reads the addresses from the row and
    // expects the new ones there.
    if (updateNodeTAVD(oldHostname, oldNodeId, newHostname, newNodeId) != 0) {
      std::vector<const kz_value_t*> back;
      for (kz_value_t& v : old) back.push_back(&v);
      try {
        write_row(table_, &h, names, back);
        *error = pkg_error(kErrNodeTable, kMsgNodeTable, "updateResourceData", nullptr);
      } catch (const std::exception& back_ex) {
        // The restore failed as well, so the row keeps the new values while the node table did not
        // take them. The cause is logged, and the caller gets the rollback message.
        ErrorRef e(norq_rmf::RMMapExceptionToError(back_ex));
        nodefleetlog_error("ManagedNodeRccp::updateResourceData", e.e);
        trace_record_error("ManagedNodeRccp::updateResourceData", e.e);
        *error = pkg_error(kErrSelectFailed, kMsgRollback, "updateResourceData", nullptr);
      }
      rc = -1;
    }
  } catch (const std::exception& ex) {
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::updateResourceData", *error);
    rc = -1;
  }
  scheduleTableSync();
  free_values(types, &old);
  return rc;
}

int ManagedNodeRccp::removeResourceData(const kz_resource_handle_t& handle, unsigned askNode, cu_error_t** error) {
  *error = nullptr;
  int rc = 0;
  try {
    std::vector<kz_value_t> v;
    read_row(table_, &handle, {"Hostname", "ManagementServer"}, &v);
    std::string host = v[0].ptr_char ? v[0].ptr_char : "";
    std::string server = v[1].ptr_char ? v[1].ptr_char : "";
    free_values({KZ_CHAR_PTR, KZ_CHAR_PTR}, &v);
    nodefleetinfo_trace("Removing node %s", host.c_str());
    // A node that cannot drop its record of this server does not hold up the removal, and rc stays
    // 0.
    if (askNode && NodeTAVIface::removeMgmtSvrInfo(host.c_str(), server.empty() ? nullptr : server.c_str()) != 0) {
      ErrorRef e(pkg_error(kErrBadSetting, kMsgMgmtSvrRemove, "removeResourceData", nullptr, host.c_str()));
    }
    // This must come before the row is deleted: removeNodeTAVD gets the id from the row, and
    // without one it would answer 0 and leave the daemon's entry behind. If it fails, the row is
    // still deleted, but the result is -1.
    if (removeNodeTAVD(host.c_str()) != 0) {
      *error = pkg_error(kErrNodeTable, kMsgNodeTable, "removeResourceData", nullptr);
      rc = -1;
    }
    removePendingTableSync();
    sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
    b.value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&handle);
    table_->deleteRows("ResourceHandle == $RH", &b, 1);
    scheduleTableSync();
  } catch (const std::exception& ex) {
    // An error from the node-table step may already be stored here, so it is released before it is
    // replaced.
    cu_rel_error_1(*error);
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::removeResourceData", *error);
    trace_record_error("ManagedNodeRccp::removeResourceData", *error);
    rc = -1;
  }
  return rc;
}

// Deletes just the cached row, by handle; the daemon's table and the write-back are left to the
// caller. A node that has no row counts as deleted.
int ManagedNodeRccp::deleteCacheRow(const char* hostname, cu_error_t** error) {
  try {
    Reserved r = getRcpByHostname(hostname);
    if (!r) return 0;
    sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
    kz_resource_handle_t h = *r->getResourceHandle();
    b.value.ptr_rsrc_handle = &h;
    table_->deleteRows("ResourceHandle == $RH", &b, 1);
    return 0;
  } catch (const std::exception& ex) {
    cu_rel_error_1(*error);
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::deleteCacheRow", *error);
    return -1;
  }
}

// Answers 1 if at least one row matches, 0 if none does, and -1 with *error set when the selection
// fails.
int ManagedNodeRccp::mNodeExists(const char* select, cu_error_t** error) {
  try {
    return table_->getHandles(select ? select : "").empty() ? 0 : 1;
  } catch (const std::exception& ex) {
    *error = norq_rmf::RMMapExceptionToError(ex);
    nodefleetlog_error("ManagedNodeRccp::mNodeExists", *error);
    trace_record_error("ManagedNodeRccp::mNodeExists", *error);
    return -1;
  }
}

// Returns an array in which each handle is an allocation of its own, so whoever frees the result
// frees the elements first and then the array. After a failure ptr_array is null; with no nodes it
// is an array with count 0.
kz_value_t ManagedNodeRccp::getAllRsrcHandles() {
  kz_value_t out{};
  try {
    std::vector<kz_resource_handle_t> handles = table_->getHandles();
    auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(handles.size())));
    if (!a) throw norq_rmf::RMOperError("ManagedNodeRccp::getAllRsrcHandles", __LINE__, "ManagedNode", "malloc", 0);
    for (std::size_t i = 0; i < handles.size(); ++i) {
      auto* h = static_cast<kz_resource_handle_t*>(std::malloc(sizeof(kz_resource_handle_t)));
      if (!h) {
        for (std::uint32_t k = 0; k < a->count; ++k) std::free(a->elements[k].ptr_rsrc_handle);
        std::free(a);
        throw norq_rmf::RMOperError("ManagedNodeRccp::getAllRsrcHandles", __LINE__, "ManagedNode", "malloc", 0);
      }
      *h = handles[i];
      a->elements[i].ptr_rsrc_handle = h;
      // The count grows with each stored handle, so a failed allocation at i = 3 frees exactly
      // elements 0 to 2.
      a->count = static_cast<std::uint32_t>(i + 1);
    }
    out.ptr_array = a;
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::getAllRsrcHandles", e.e);
  }
  return out;
}

}  // namespace nodefleet
