// The managed nodes in the monitoring daemon's managed-node table (through
// libkz_di), the delayed write-back of the cached rows, and the start-up of
// the management-domain side: the distinguished daemon role, the whole
// table, the session with its event registration and dispatch thread, and
// the node-group table.
#include <cstdlib>
#include <cstring>

#include <memory>

#include "dvx_common/connectivity_names.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

namespace {

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the library
// call and stay unchanged until then.
std::vector<char*> pointers(const std::vector<std::string>& v) {
  std::vector<char*> p;
  for (const std::string& s : v) p.push_back(const_cast<char*>(s.c_str()));
  return p;
}

}  // namespace

// Carries one add, modify or delete through the library: open a table, put in one entry, refresh,
// free. Returns 0 when done, 129 when another node holds one of the addresses (dupIP_ then names
// it if the library did), and otherwise the failing call's code. A delete needs only the id, with
// a null name and empty lists.
int ManagedNodeRccp::updateTAVNodeInfo(di_table_op_t op, unsigned long long nodeId, const char* hostname,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::string>& addresses) {
  // sendAllManagedNodesTAVD takes the same mutex, so a single change and a rewrite of the whole
  // table cannot interleave.
  std::lock_guard<std::mutex> l(nodeTableMutex());
  di_table_handle_t t = 0;
  int rc = di_init_table_1(op, &t);
  if (rc != 0) {
    nodefleetinfo_trace("updateTAVNodeInfo::di_init_table err rc %d", rc);
    return rc;
  }
  std::vector<char*> n = pointers(names), a = pointers(addresses);
  rc = di_mn_table_entry_1(t, nodeId, hostname, n.empty() ? nullptr : n.data(), static_cast<unsigned>(n.size()),
                           a.empty() ? nullptr : a.data(), static_cast<unsigned>(a.size()));
  if (rc != 0) {
    nodefleetinfo_trace("updateTAVNodeInfo::di_mn_table_entry err rc %d", rc);
    if (int frc = di_free_table_1(t)) nodefleetinfo_trace("updateTAVNodeInfo::di_free_table err rc %d", frc);
    return rc;
  }
  rc = di_refresh_table_1(t);
  // DI_WRITTEN counts as success like 0. A failure to free the table after that is only traced,
  // because the change has been made.
  if (rc == 0 || rc == DI_WRITTEN) {
    if (int frc = di_free_table_1(t)) nodefleetinfo_trace("updateTAVNodeInfo::di_free_table err rc %d", frc);
    return 0;
  }
  nodefleetinfo_trace("updateTAVNodeInfo::di_refresh_table err rc %d", rc);
  if (rc == DI_DUPLICATE_ADDRESS) {
    // Cleared first so that an address from an earlier failure cannot be taken for this one. If
    // the error names no address it stays empty, and updateNodeTAVD then tries no recovery.
    dupIP_.clear();
    cu_error_t* e = nullptr;
    cu_get_error_1(&e);
    char* text = nullptr;
    if (e) cu_get_errmsg_1(e, &text);
    nodefleetinfo_trace("di_refresh_table() returned %d/%s", rc, text ? text : "");
    cu_rel_errmsg_1(text);
    nodefleetinfo_trace("updateTAVNodeInfo::di_refresh_table err rc %d, a specified IP address is a duplicate", rc);
    // If the table cannot be freed, that code is returned in place of 129, and dupIP_ stays empty.
    if (int frc = di_free_table_1(t)) {
      nodefleetinfo_trace("updateTAVNodeInfo::di_free_table err rc %d", frc);
      cu_rel_error_1(e);
      return frc;
    }
    if (!e || e->cu_arg_cnt == 0) {
      nodefleetinfo_trace("arg cnt is 0");
    } else {
      nodefleetinfo_trace("arg cnt not 0");
      // The last string argument wins: with a number, "a" and "b" as arguments, dupIP_ ends up as
      // "b".
      for (std::uint32_t i = 0; i < e->cu_arg_cnt; ++i)
        if (e->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR && e->cu_args[i].cu_arg_value.cu_arg_char_str) {
          nodefleetinfo_trace("di_refresh_table error arg[%d] = %s", static_cast<int>(i),
                              e->cu_args[i].cu_arg_value.cu_arg_char_str);
          dupIP_ = e->cu_args[i].cu_arg_value.cu_arg_char_str;
          nodefleetinfo_trace("dupIP is %s", dupIP_.c_str());
        }
    }
    cu_rel_error_1(e);
    // updateNodeTAVD looks for this very value to start its recovery, so the two must change
    // together.
    return 129;
  }
  if (int frc = di_free_table_1(t)) nodefleetinfo_trace("updateTAVNodeInfo::di_free_table err rc %d", frc);
  return rc;
}

// Rewrites the daemon's whole managed-node table from the rows. Names and addresses are gathered
// first, and the table mutex is taken only after that, so slow name look-ups do not block single
// changes. A nonzero result makes initializeDistributedTAVInfo schedule another attempt.
int ManagedNodeRccp::sendAllManagedNodesTAVD() {
  std::vector<kz_resource_handle_t> rows;
  try {
    rows = table_->getHandles();
  } catch (const std::exception& ex) {
    // Rows that cannot be listed leave the monitoring daemon's table as it
    // was: answered as done, the start-up would open the session on it and
    // never try the rewrite again, so it fails and "InitDTAVInfo" comes back.
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::sendAllManagedNodesTAVD", e.e);
    return -1;
  }
  struct Entry {
    unsigned long long id;
    std::string host;
    HostIdList lists;
  };
  std::vector<Entry> entries;
  for (const kz_resource_handle_t& h : rows) {
    std::vector<kz_value_t> v;
    try {
      read_row(table_, &h, {"Mode", "Hostname", "UniversalId", "ConnectivityIPAddrs"}, &v);
    } catch (const std::exception& ex) {
      // One row that cannot be read leaves that node out; the others are
      // still written (a rewrite that stopped here would empty the table).
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("ManagedNodeRccp::sendAllManagedNodesTAVD", e.e);
      continue;
    }
    unsigned long long id = v[2].val_uint64;
    std::string host = v[1].ptr_char ? v[1].ptr_char : "";
    // The same rule as in addNodeTAVD and removeNodeTAVD: a node without an id or in MinManaged
    // mode has no entry in the daemon's table.
    if (id != 0 && !isModeMinManaged(v[0].ptr_char)) {
      Entry e{id, host, {}};
      if (NodeTAVIface::getNameAndIpAddrList(host.c_str(), v[3].ptr_array, &e.lists) == 0 && !e.lists.names.empty() &&
          !e.lists.addresses.empty())
        entries.push_back(std::move(e));
      else {
        // Counted as an entry that failed with -1, as a library code is.
        nodefleetinfo_trace("sendAllManagedNodesTAVD::Invalid Hostname or IpAddr");
        nodefleetinfo_trace("sendAllManagedNodesTAVD::di_mn_table_entry node err rc %d", -1);
      }
    }
    // The types must stay in the order of the names read above, since they tell how each value is
    // freed. The entry holds its own copies by now.
    free_values({KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT64, KZ_CHAR_PTR_ARRAY}, &v);
  }
  std::lock_guard<std::mutex> l(nodeTableMutex());
  di_table_handle_t t = 0;
  // DI_TABLE_SET submits the complete table, unlike the add, modify and delete of
  // updateTAVNodeInfo, so a node missing from entries is missing from the result.
  int rc = di_init_table_1(DI_TABLE_SET, &t);
  if (rc != 0) {
    nodefleetinfo_trace("sendAllManagedNodesTAVD::di_init_table node err rc %d", rc);
    return rc;
  }
  rc = di_mn_null_table_1(t);
  if (rc != 0) {
    di_free_table_1(t);
    nodefleetinfo_trace("sendAllManagedNodesTAVD::di_mn_null_table err rc %d", rc);
    return rc;
  }
  for (Entry& e : entries) {
    std::vector<char*> n = pointers(e.lists.names), a = pointers(e.lists.addresses);
    int erc = di_mn_table_entry_1(t, e.id, e.host.c_str(), n.data(), static_cast<unsigned>(n.size()), a.data(),
                                  static_cast<unsigned>(a.size()));
    // An entry that is refused is traced and left out, while the rest still go in; the return
    // value comes from the refresh alone.
    if (erc != 0) nodefleetinfo_trace("sendAllManagedNodesTAVD::di_mn_table_entry node err rc %d", erc);
  }
  rc = di_refresh_table_1(t);
  // Turned into 0 because the caller takes any other value as a reason to start over.
  if (rc == DI_WRITTEN) rc = 0;
  if (rc != 0) nodefleetinfo_trace("sendAllManagedNodesTAVD::di_refresh_table node err                        rc %d", rc);
  if (int frc = di_free_table_1(t))
    nodefleetinfo_trace("sendAllManagedNodesTAVD::di_free_table node err                        rc %d", frc);
  return rc;
}

// Needs the node's row to be in place already and answers -1 without it. A node with id 0 or in
// MinManaged mode gives 0 without a call to the daemon, so adding such a row succeeds.
int ManagedNodeRccp::addNodeTAVD(const char* hostname) {
  Reserved r = getRcpByHostname(hostname);
  if (!r) return -1;
  unsigned long long id = r->getHostUniversalId();
  bool min = r->isMinManagedNode();
  std::vector<unsigned char> storage;
  // Id and mode have been copied out, so r can be emptied before connectivityOf looks the same
  // node up again.
  r = Reserved();
  if (id == 0 || min) return 0;
  HostIdList l;
  const kz_array_t* addrs = connectivityOf(hostname, &storage);
  // An entry needs at least one name and one address; without them the add fails, and
  // addResourceData takes the new row back out.
  if (NodeTAVIface::getNameAndIpAddrList(hostname, addrs, &l) != 0 || l.names.empty() || l.addresses.empty()) {
    nodefleetinfo_trace("addNodeTAVD::Invalid Hostname or IpAddr");
    return -1;
  }
  return updateTAVNodeInfo(DI_TABLE_ADD, id, hostname, l.names, l.addresses);
}

// Has to run while the row still exists, as the id is read from it. A node that is not found, has
// no id or is MinManaged has nothing to remove and gives 0.
int ManagedNodeRccp::removeNodeTAVD(const char* hostname) {
  nodefleetinfo_trace("removeNodeTAVD::Removing node %s", hostname ? hostname : "");
  Reserved r = getRcpByHostname(hostname);
  if (!r) return 0;
  unsigned long long id = r->getHostUniversalId();
  bool min = r->isMinManagedNode();
  nodefleetinfo_trace("removeNodeTAVD::Removing node %llu", id);
  r = Reserved();
  if (id == 0 || min) return 0;
  return updateTAVNodeInfo(DI_TABLE_DELETE, id, nullptr, {}, {});
}

// Picks the table operations from what changed. Id 5 to 7 deletes 5 and adds 7, 5 to 0 only
// deletes, and 0 to 7 only adds. A new name under id 7 deletes 7 and adds it again. With id and
// name both unchanged, the entry is modified in place, and only that case can recover from a
// duplicate address.
int ManagedNodeRccp::updateNodeTAVD(const char* oldHostname, unsigned long long oldNodeId, const char* newHostname,
                                    unsigned long long newNodeId) {
  auto add = [&](unsigned long long id, const char* host) {
    std::vector<unsigned char> storage;
    HostIdList l;
    // The look-up goes by the name the row has now, which is why callers pass the new host name
    // whenever there is one.
    const kz_array_t* addrs = connectivityOf(host, &storage);
    if (NodeTAVIface::getNameAndIpAddrList(host, addrs, &l) != 0 || l.names.empty() || l.addresses.empty()) {
      nodefleetinfo_trace("updateNodeTAVD::Invalid Hostname or IpAddr");
      return -1;
    }
    int rc = updateTAVNodeInfo(DI_TABLE_ADD, id, host, l.names, l.addresses);
    if (rc) nodefleetinfo_trace("ManagedNodeRccp::updateNodeTAVD, operation DI_TABLE_ADD returned err rc %d", rc);
    return rc;
  };
  auto remove = [&](unsigned long long id) {
    int rc = updateTAVNodeInfo(DI_TABLE_DELETE, id, nullptr, {}, {});
    if (rc) nodefleetinfo_trace("ManagedNodeRccp::updateNodeTAVD, operation DI_TABLE_DELETE returned err rc %d", rc);
    return rc;
  };
  // The row holds the new values already.
  const char* host = newHostname ? newHostname : oldHostname;
  if (oldNodeId != newNodeId) {
    if (oldNodeId != 0)
      if (int rc = remove(oldNodeId)) return rc;
    if (newNodeId == 0) return 0;
    return add(newNodeId, host);
  }
  // A null newHostname means the name is not being changed.
  if (newHostname && std::strcmp(newHostname, oldHostname) != 0) {
    if (newNodeId == 0) return 0;
    if (int rc = remove(newNodeId)) return rc;
    return add(newNodeId, newHostname);
  }
  if (newNodeId == 0) return 0;
  nodefleetinfo_trace("ManagedNodeRccp::updateNodeTAVD ConnectivityIPs should have changed");
  std::vector<unsigned char> storage;
  HostIdList l;
  const kz_array_t* addrs = connectivityOf(oldHostname, &storage);
  // Each of the node's addresses may be held by some other node, so the number of addresses bounds
  // the retries. With two addresses there are up to three updates, tries 0, 1 and 2; if the last
  // one also reports a duplicate, the result is -1.
  unsigned maxTries = addrs ? addrs->count : 0;
  // A name that does not resolve leaves the lists empty: the first try is
  // traced and stops there.
  if (NodeTAVIface::getNameAndIpAddrList(oldHostname, addrs, &l) != 0) l = HostIdList{};
  int rc = 0;
  for (unsigned tries = 0;; ++tries) {
    nodefleetinfo_trace("ManagedNodeRccp::updateNodeTAVD calling updateTAVNodeInfo for %s. This is try %u", oldHostname,
                        tries);
    // The lists do not change inside the loop, so this can only return on the first pass, with rc
    // still 0.
    if (l.names.empty() || l.addresses.empty()) return rc;
    rc = updateTAVNodeInfo(DI_TABLE_MODIFY, newNodeId, oldHostname, l.names, l.addresses);
    if (rc == 0) {
      nodefleetinfo_trace("updateNodeTAVD:: updateTAVNode returned success. Num of tries is %u", tries);
      return 0;
    }
    nodefleetinfo_trace("ManagedNodeRccp::updateNodeTAVD, operation DI_TABLE_MODIFY returned err %d", rc);
    // Recovery needs all four: the duplicate code, onConsole_, a node with a
    // StorageFacilityImageID, and a known address. If one is lacking, the daemon's code goes back
    // to updateResourceData, which restores the row.
    if (rc != 129 || !onConsole_ || !isMMLPAR(oldHostname) || dupIP_.empty()) return rc;
    // A result of 0 means the recovery was carried through, and the same update is tried again;
    // any other value ends the update.
    if (int r = takeDuplicateAddress(oldHostname, dupIP_)) return r;
    if (tries >= maxTries) {
      nodefleetinfo_trace("updateNodeTAVD::In Recovery Mode, exceeded maximum number of tries. Recovery not completed.");
      return -1;
    }
  }
}

// True when the node's StorageFacilityImageID is not empty. An unknown node or a row that cannot
// be read answers false, which keeps updateNodeTAVD from taking an address away from another node.
bool ManagedNodeRccp::isMMLPAR(const char* hostname) {
  Reserved r = getRcpByHostname(hostname);
  if (!r) return false;
  try {
    std::vector<kz_value_t> v;
    if (!read_row(table_, r->getResourceHandle(), {"StorageFacilityImageID"}, &v)) return false;
    bool set = v[0].ptr_char && *v[0].ptr_char;
    std::free(v[0].ptr_char);
    return set;
  } catch (...) {
    return false;
  }
}

// The recovery of an address another node still holds: that node gives it up
// (its other addresses stay), or goes altogether when it was its only one.
int ManagedNodeRccp::takeDuplicateAddress(const char* hostname, const std::string& dup) {
  nodefleetinfo_trace("updateNodeTAVD:: In Recovery mode, dupIP is %s", dup.c_str());
  std::string sel;
  // The node itself must be excluded by name, because its own row already lists the address it is
  // asking for.
  if (!sel_build(&sel, {"Hostname!=", sel_quoted(hostname), " && ConnectivityIPAddrs IN {", sel_quoted(dup.c_str()),
                        "}"}))
    return -1;
  Reserved other = getFirstRcpMatchSlctStr(sel);
  if (!other) {
    nodefleetinfo_trace("updateNodeTAVD:: In Recovery mode, Matching resource for the dupIP does not exist in the "
                        "ManagedNode rsrc class. dupIP returned from di_refresh is %s. Recovery not completed.",
                        dup.c_str());
    return -1;
  }
  std::vector<std::string> old = other->getConnectivityIPAddrs();
  if (old.empty()) {
    nodefleetinfo_trace("updateNodeTAVD::In Recovery Mode, ConnectivityIPAddrs was NULL. Recoveryi not completed.");
    return -1;
  }
  // Copied because other is emptied before the removal in the single-address case, while the
  // handle is needed in both cases.
  kz_resource_handle_t h = *other->getResourceHandle();
  if (old.size() == 1) {
    other = Reserved();
    removeResource(h, 0);
    return 0;
  }
  // With old addresses A and B and B the duplicate, kept becomes A alone, in the old order. The
  // full old list is needed later for the network interfaces.
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < old.size(); ++i) {
    nodefleetinfo_trace("updateNodeTAVD::In Recovery mode, Old List entry %zu is %s", i, old[i].c_str());
    if (old[i] == dup) {
      nodefleetinfo_trace("updateNodeTAVD::In Recovery mode, skipping dup IP in old connectivityIP addrs array for "
                          "existing entry");
      continue;
    }
    nodefleetinfo_trace("updateNodeTAVD::In Recovery mode, Entry %zu in new ip list is %s", kept.size(), old[i].c_str());
    kept.push_back(old[i]);
  }
  std::string otherHost = other->getHostName();
  unsigned long long otherId = other->getHostUniversalId();
  nodefleetinfo_trace("updateNodeTAVD::In Recovery mode, Hostname of the entry in ManagedNode rsrc class with same(dup) "
                      "IP as incoming request is %s",
                      otherHost.c_str());
  // Both arrays are built before anything is changed, so running out of memory here leaves the
  // other node as it was.
  std::unique_ptr<kz_array_t, void (*)(void*)> keptArr(DVX_COMMON::pack_names(kept), &std::free);
  std::unique_ptr<kz_array_t, void (*)(void*)> oldArr(DVX_COMMON::pack_names(old), &std::free);
  if (!keptArr || !oldArr) return -1;
  HostIdList l;
  NodeTAVIface::getNameAndIpAddrList(otherHost.c_str(), keptArr.get(), &l);
  // Judged by the lists alone: without a name and an address there is no entry to write, and the
  // recovery stops before the table or the row is touched.
  if (l.names.empty() || l.addresses.empty()) {
    nodefleetinfo_trace("updateNodeTAVD:: In Recovery mode, updateTAVNodeInfo returned %d while trying to update dtav "
                        "table for the old entry. Recovery not completed",
                        129);
    return 129;
  }
  nodefleetinfo_trace("updateNodeTAVD::In Recovery mode, Update old entry in dtav table with filtered ip list");
  // The daemon's table goes first. If it refuses the shorter list, the other node's row still has
  // all its addresses.
  if (int rc = updateTAVNodeInfo(DI_TABLE_MODIFY, otherId, otherHost.c_str(), l.names, l.addresses)) {
    nodefleetinfo_trace("updateNodeTAVD:: In Recovery mode, updateTAVNodeInfo returned %d while trying to update dtav "
                        "table for the old entry. Recovery not completed",
                        rc);
    return rc;
  }
  kz_value_t v{};
  // v only borrows the block, which keptArr goes on owning; it must live through the write, the
  // notification and the interface update below.
  v.ptr_array = keptArr.get();
  write_row(table_, &h, {"ConnectivityIPAddrs"}, {&v});
  other->attrValChngNotification(v, kMnConnectivityIPAddrs);
  // The interfaces get both the old and the kept list, while name and id are passed twice because
  // neither changed.
  if (MNNetworkInterfaceRccp* ifs = interfaces())
    ifs->updateResources(otherHost.c_str(), otherHost.c_str(), otherId, otherId, oldArr.get(), keptArr.get());
  return 0;
}

// Moves a known node to a new name or id, first in the daemon's table and then in its row. The
// node is found by either one; if they point to two different nodes, the error is dropped and
// nothing changes.
void ManagedNodeRccp::updateNodeOnIdentityChange(const char* hostname, unsigned long long newNodeId) {
  if (!hostname || !*hostname) return;
  cu_error_t* error = nullptr;
  Reserved r = hostExists(hostname, newNodeId, &error);
  if (error) {
    cu_rel_error_1(error);
    return;
  }
  if (!r) return;
  std::string oldHost = r->getHostName();
  unsigned long long oldId = r->getHostUniversalId();
  // A node that had no id is left alone entirely, its row included.
  if (oldId == 0) return;
  // The old entry has to be gone before the new one is added. If the delete fails, the row keeps
  // its old name and id, in line with the table.
  if (updateTAVNodeInfo(DI_TABLE_DELETE, oldId, nullptr, {}, {}) != 0) return;
  if (newNodeId != 0) {
    std::vector<unsigned char> storage;
    HostIdList l;
    const kz_array_t* addrs = connectivityOf(hostname, &storage);
    if (NodeTAVIface::getNameAndIpAddrList(hostname, addrs, &l) == 0 && !l.names.empty() && !l.addresses.empty())
      updateTAVNodeInfo(DI_TABLE_ADD, newNodeId, hostname, l.names, l.addresses);
  }
  removePendingTableSync();
  kz_resource_handle_t h = *r->getResourceHandle();
  // Each attribute is written and announced only if it differs, so watchers hear of real changes
  // only.
  if (oldHost != hostname) {
    kz_value_t v{};
    v.ptr_char = const_cast<char*>(hostname);
    write_row(table_, &h, {"Hostname"}, {&v});
    r->attrValChngNotification(v, kMnHostname);
  }
  if (oldId != newNodeId) {
    kz_value_t v{};
    v.val_uint64 = newNodeId;
    write_row(table_, &h, {"UniversalId"}, {&v});
    r->attrValChngNotification(v, kMnUniversalId);
  }
  scheduleTableSync();
}

// Called before rows are changed, so that no scheduled write-back falls into the middle of a
// change. An operation id of 0 means none is pending; the caller has to schedule a new one when it
// is done.
void ManagedNodeRccp::removePendingTableSync() {
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (tableSyncOp_ && schedule_) schedule_->removeOperation(tableSyncOp_);
  tableSyncOp_ = 0;
}

// Puts the write-back off by the configured delay, or by 1 second when there is no fleetCtrl_. A
// pending one is replaced, so a burst of changes ends in one write: with a delay of 5, changes at
// seconds 0, 1 and 2 lead to a single sync at second 7.
void ManagedNodeRccp::scheduleTableSync() {
  nodefleetinfo_trace("Entered ManagedNodeRccp::scheduleTableSync");
  unsigned delay = fleetCtrl_ ? fleetCtrl_->getRegSyncDelay() : 1;
  nodefleetinfo_trace("Delay Value %u", delay);
  {
    std::lock_guard<std::mutex> l(scheduleMu_);
    // Once ending_ is set, no new operation is added.
    if (schedule_ && !ending_) {
      if (tableSyncOp_) schedule_->removeOperation(tableSyncOp_);
      tableSyncOp_ = schedule_->addOperation("TableSync", &ManagedNodeRccp::tableSync, this, seconds_from_now(delay));
    }
  }
  nodefleetinfo_trace("Leaving ManagedNodeRccp::scheduleTableSync");
}

// Static because the schedule calls it with a plain pointer, which is the manager itself. The
// class lock keeps rows from changing during the write; a failed write is logged and not retried
// until something schedules the next one.
void ManagedNodeRccp::tableSync(void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  if (!self) return;
  {
    norq_rmf2v::lockRccp lock(self);
    try {
      self->table_->sync();
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error("ManagedNodeRccp::tableSync", e.e);
    }
  }
  // The operation has run, so its id is cleared, or a later change would try to remove it. The
  // class lock has been let go by now, so the two locks are not held together here.
  std::lock_guard<std::mutex> l(self->scheduleMu_);
  self->tableSyncOp_ = 0;
}

// Asks for another start-up attempt in 20 seconds and replaces one that is still waiting, so at
// most one is pending.
void ManagedNodeRccp::scheduleDTAVUpdate() {
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (!schedule_ || ending_) return;
  if (initTAVInfoOp_) schedule_->removeOperation(initTAVInfoOp_);
  initTAVInfoOp_ = schedule_->addOperation("InitDTAVInfo", &ManagedNodeRccp::initializeDistributedTAVInfo, this,
                                           seconds_from_now(20));
}

// Runs the start-up in order: daemon role, full table, session, node groups. If one of the first
// three fails, the whole sequence is scheduled again and starts from the top, so each step must
// bear being repeated.
void ManagedNodeRccp::initializeDistributedTAVInfo(void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  if (!self || self->ending_) return;
  norq_rmf2v::lockRccp lock(self);
  if (int rc = di_set_dd_1()) {
    nodefleetinfo_trace("Unable to set TAV subsystem as a distinguished daemon. Return code is %d.", rc);
    self->scheduleDTAVUpdate();
    return;
  }
  if (self->sendAllManagedNodesTAVD() != 0) {
    self->scheduleDTAVUpdate();
    return;
  }
  {
    std::lock_guard<std::mutex> l(self->sessionMu_);
    // A session left from an earlier run is kept; only the run that opens it registers for the
    // event and starts the thread.
    if (!self->distSession_) {
      mc_sess_hndl_t s = 0;
      if (NodeTAVIface::startDistributedSession(nullptr, &s) != 0) {
        cu_error_t* e = nullptr;
        cu_get_error_1(&e);
        trace_record_error("initializeDistributedTAVInfo", e);
        cu_rel_error_1(e);
        self->scheduleDTAVUpdate();
        return;
      }
      // Stored before the registration and before the dispatch thread is created, both of which
      // belong to this session.
      self->distSession_ = s;
      std::uint32_t id = 0;
      // A server whose nodes serve no management-server class still needs its
      // session watched: the dispatch thread runs whatever the registration says.
      if (NodeTAVIface::regForMgmtSvrConfigChngEvnt(s, &ManagedNodeRccp::mgmtSvrCfgChngEvntCB, self, &id) == 0) {
        self->mgmtSvrEventId_ = id;
      } else {
        cu_error_t* e = nullptr;
        cu_get_error_1(&e);
        trace_record_error("NodeTAVIface::initializeDistributedTAVInfo", e);
        cu_rel_error_1(e);
        // An id of 0 marks that there is no registration; this does not count as a failed
        // start-up, and no retry follows.
        self->mgmtSvrEventId_ = 0;
      }
      self->createTAVCBThread(false);
    }
  }
  if (auto* g = self->nodeGroups()) {
    // The group manager is reached through its listener interface, and the cast is what makes it
    // possible to lock it. Its lock is taken while this class's own lock is held, an order other
    // code must keep to avoid a deadlock.
    if (auto* rccp = dynamic_cast<norq_rmf2v::RMRccp*>(g)) {
      norq_rmf2v::lockRccp glock(rccp);
      g->sendAllNodeGroupsTAVD();
    }
  }
}

// Builds a linked list of host names in the order of the rows, limited to MinManaged nodes when
// the argument is nonzero. The caller owns the list; null means no node matched. Unlike most
// readers here it lets registry exceptions through to the caller.
strent* ManagedNodeRccp::readHostList(unsigned minManagedOnly) {
  strent* head = nullptr;
  strent* tail = nullptr;
  for (const kz_resource_handle_t& h : table_->getHandles()) {
    std::vector<kz_value_t> v;
    read_row(table_, &h, {"Hostname", "Mode"}, &v);
    if (v[0].ptr_char && (!minManagedOnly || isModeMinManaged(v[1].ptr_char))) {
      strent* e = createstrent(v[0].ptr_char);
      // The current row's values and the list built so far are both freed before the throw, since
      // the caller never receives the head.
      if (!e) {
        free_values({KZ_CHAR_PTR, KZ_CHAR_PTR}, &v);
        freestrlst(head);
        throw norq_rmf::RMOperError("ManagedNodeRccp::readHostList", __LINE__, __FILE__, "malloc", 0);
      }
      if (tail)
        tail->next = e;
      else
        head = e;
      tail = e;
    }
    free_values({KZ_CHAR_PTR, KZ_CHAR_PTR}, &v);
  }
  return head;
}

// Walks the list without freeing it and reports the Status attribute of each node. A name that no
// longer has a row is skipped, as the list may be older than the table.
void ManagedNodeRccp::sendStatusChanges(const strent* hosts) {
  for (; hosts; hosts = hosts->next)
    if (Reserved r = getRcpByHostname(hosts->str)) {
      int id = kMnStatus;
      r->reportDynAttributeValues(&id, 1, nullptr);
    }
}

// Creates an interface resource for each address of each managed node at start-up. Does nothing
// when there is no interface manager.
void ManagedNodeRccp::initializeMNIface() {
  MNNetworkInterfaceRccp* ifs = interfaces();
  if (!ifs) return;
  // A registry failure costs the interfaces, never the manager's start.
  std::vector<kz_value_t> v;
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      read_row(table_, &h, {"Hostname", "UniversalId", "ConnectivityIPAddrs"}, &v);
      // Short or missing results are treated as a node without addresses, so the loop below never
      // reads past the values.
      const kz_array_t* a = v.size() == 3 ? v[2].ptr_array : nullptr;
      for (std::uint32_t i = 0; v.size() == 3 && v[0].ptr_char && a && i < a->count; ++i)
        ifs->createResource(v[0].ptr_char, v[1].val_uint64, a->elements[i].ptr_char, true);
      free_values({KZ_CHAR_PTR, KZ_UINT64, KZ_CHAR_PTR_ARRAY}, &v);
    }
  } catch (const std::exception& ex) {
    // v is declared outside the try block so that values from a row that failed halfway can still
    // be freed here. Interfaces created before the failure stay.
    free_values({KZ_CHAR_PTR, KZ_UINT64, KZ_CHAR_PTR_ARRAY}, &v);
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("NodeTAVIface::initializeMNIface", e.e);
  }
}

}  // namespace nodefleet
