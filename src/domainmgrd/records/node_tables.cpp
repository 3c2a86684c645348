/*
 * Reads the node table into a sorted id map or a node list, and feeds the monitoring daemon's
 * table from the tree or from a recorded list of changes. Both writers run the same transaction:
 * open a table for one kind of operation, enter the nodes, then refresh. When the library answers
 * DI_TRY_AGAIN at an entry or at the refresh, the table is freed, the thread pauses and the whole
 * transaction starts again with a new table, up to a fixed number of tries.
 */
#include "domainmgrd/records/node_tables.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/table_rows.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

namespace {

// Reads the node table's rows with the given fields, calling `each` per row.
template <class F>
void walk_nodes(norq_rmf::RMTree* tree, const std::vector<int>& ids, const char* select, F each) {
  walk_table_rows(tree, kPeerNodeTable, peerNodePersResAttrs, ids, select, each);
}

constexpr const char* kSetFn = "PeerNodeRccp::setTAVDomainDefn";
constexpr const char* kChgFn = "PeerNodeRccp::chgTAVDomainDefn";

// The library's own error of this thread, raised as the framework maps it.
[[noreturn]] void di_failed(const char* fn, const char* call, int rc) {
  norq_rmf::RMMapErrorToException(fn, call, rc);
  throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, call, rc);  // rc 0 is no failure: not reached
}

// Owns one library table for one try. held becomes true only after a successful init, so the
// destructor frees the table when a later step throws and does nothing when init itself failed.
struct DiTable {
  const char* fn;
  di_table_handle_t h = 0;
  bool held = false;
  explicit DiTable(const char* function) : fn(function) {}
  ~DiTable() {
    if (held) di_free_table_1(h);
  }
  void init(di_table_op_t op) {
    int rc = di_init_table_1(op, &h);
    if (rc != 0) di_failed(fn, "di_init_table", rc);
    held = true;
  }
  // Frees the table ahead of the pause, so it is not kept through the sleep; clearing held stops
  // the destructor from freeing it twice.
  void release() {
    if (held) di_free_table_1(h);
    held = false;
  }
};

// The pointers lead into the strings of names, so they hold only while that vector and its strings
// stay unchanged. Empty names are skipped and do not count towards max.
std::vector<char*> name_ptrs(std::vector<std::string>& names, std::size_t max) {
  std::vector<char*> p;
  for (std::string& n : names)
    if (!n.empty() && p.size() < max) p.push_back(n.data());
  return p;
}

// attempt counts from 0: with 100 tries, attempts 0 to 98 sleep and attempt 99 throws, which makes
// about 9.9 seconds of pauses at most.
void pause_before_retry(const char* fn, int attempt, const char* what) {
  if (attempt + 1 >= kTavTableTries) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, what, DI_TRY_AGAIN);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// ---------------------------------------------------------------- NodeIdMap

const NodeIdMap::Entry* NodeIdMap::find(std::uint64_t nodeId) const {
  // The binary search relies on the id order that insert keeps. Among equal ids it finds the one
  // inserted first.
  auto it = std::lower_bound(e_.begin(), e_.end(), nodeId, [](const Entry& e, std::uint64_t id) { return e.nodeId < id; });
  return it != e_.end() && it->nodeId == nodeId ? &*it : nullptr;
}

int NodeIdMap::insert(std::uint64_t nodeId, std::uint32_t nodeNumber, const char* name) {
  if (e_.size() >= capacity_) return -1;
  // upper_bound puts an equal id behind those already there, so a duplicate never changes what the
  // lookups return while the first entry remains.
  auto it = std::upper_bound(e_.begin(), e_.end(), nodeId, [](std::uint64_t id, const Entry& e) { return id < e.nodeId; });
  Entry n;
  n.nodeId = nodeId;
  n.nodeNumber = nodeNumber;
  if (name) {
    n.name = name;
    n.hasName = true;
  }
  e_.insert(it, std::move(n));
  return 0;
}

// Takes out one entry, the first of equal ids, after which the next of them answers lookups. An
// absent id changes nothing.
void NodeIdMap::remove(std::uint64_t nodeId) {
  auto it = std::lower_bound(e_.begin(), e_.end(), nodeId, [](const Entry& e, std::uint64_t id) { return e.nodeId < id; });
  if (it != e_.end() && it->nodeId == nodeId) e_.erase(it);
}

int NodeIdMap::lookupNumber(std::uint64_t nodeId) const {
  const Entry* e = find(nodeId);
  return e ? static_cast<int>(e->nodeNumber) : -1;
}

// Null means either no entry or an entry stored without a name; an empty name comes back as an
// empty string. The pointer holds until the map changes.
const char* NodeIdMap::lookupName(std::uint64_t nodeId) const {
  const Entry* e = find(nodeId);
  return e && e->hasName ? e->name.c_str() : nullptr;
}

NodeIdMap getNodeIdMap(norq_rmf::RMTree* tree, std::size_t extra, bool names) {
  // A tree without the node table holds no domain: an empty map of it would
  // number no node, and a change built on it would drop them all.
  if (!tree || !tree->tableExists(kPeerNodeTable))
    throw norq_rmf::RMOperError("PeerNodeRccp::getNodeIdMap", __LINE__, __FILE__, "pTable", 0);
  std::vector<NodeIdMap::Entry> rows;
  walk_nodes(tree, {kPnNodeList, kPnNodeIDs, kPnName}, nullptr, [&](const rmcommon::RowValues& r) {
    std::vector<std::uint32_t> nums = value_u32s(r.at(0));
    std::vector<std::uint64_t> ids = value_u64s(r.at(1));
    // A row without a number or an id is left out of the map, whereas getNodeList keeps such a row
    // with 0 in the missing field.
    if (nums.empty() || ids.empty()) return;
    NodeIdMap::Entry e;
    e.nodeId = ids[0];
    e.nodeNumber = nums[0];
    if (names) {
      e.name = r.text(2);
      e.hasName = true;
    }
    rows.push_back(std::move(e));
  });
  // The rows are gathered first because the capacity is fixed at construction: 3 usable rows with
  // extra 2 give room for 5, so the inserts below cannot fail.
  NodeIdMap m(rows.size() + extra);
  for (const NodeIdMap::Entry& e : rows) m.insert(e.nodeId, e.nodeNumber, e.hasName ? e.name.c_str() : nullptr);
  return m;
}

// Builds the whole map for a single answer; a caller with many ids does better with one
// getNodeIdMap. A null update gives -1, like an unknown node.
int lookupNodeNumberFromTree(std::uint64_t nodeId, norq_rmf2v::RMVerUpd* vu) {
  if (!vu) return -1;
  return getNodeIdMap(vu->getTree(), 0, false).lookupNumber(nodeId);
}

std::vector<NodeInfo> getNodeList(norq_rmf::RMTree* tree, const char* select, unsigned what) {
  trace_point(0x1ab);
  std::vector<NodeInfo> out;
  try {
    // A tree without the node table is not a domain's: no list of it is empty.
    if (!tree || !tree->tableExists(kPeerNodeTable))
      throw norq_rmf::RMOperError("PeerNodeRccp::getNodeList", __LINE__, __FILE__, "pTable", 0);
    walk_nodes(tree, {kPnNodeIDs, kPnNodeList, kPnName, kPnPublicKey, kPnNORQVersion, kPnNodeNames, kPnResourceHandle},
               select, [&](const rmcommon::RowValues& r) {
                 NodeInfo n;
                 std::vector<std::uint64_t> ids = value_u64s(r.at(0));
                 std::vector<std::uint32_t> nums = value_u32s(r.at(1));
                 n.nodeId = ids.empty() ? 0 : ids[0];
                 n.nodeNumber = nums.empty() ? 0 : static_cast<int>(nums[0]);
                 n.name = r.text(2);
                 n.publicKey = value_binary(r.at(3));
                 n.version = r.text(4);
                 n.nodeNames = value_texts(r.at(5));
                 if (r.at(6).ptr_rsrc_handle) n.rh = *r.at(6).ptr_rsrc_handle;
                 out.push_back(std::move(n));
               });
    if (what & kWithInterfaces)
      for (NetIfInfo& i : readNetIfInfo(tree)) {
        // The interface table is read without the node selection, so interfaces of nodes that are
        // not in the list are dropped here.
        auto n = std::find_if(out.begin(), out.end(), [&](const NodeInfo& x) { return x.nodeId == i.nodeId; });
        if (n != out.end()) n->interfaces.insert(n->interfaces.begin(), std::move(i));
      }
  } catch (...) {
    trace_point(0x1ad);
    throw;
  }
  trace_point(0x1ac);
  return out;
}

// ---------------------------------------------------------------- the daemon's table

int setTAVDomainDefn(norq_rmf::RMTree* tree) {
  struct Row {
    std::uint64_t id;
    std::uint32_t number;
    std::vector<std::string> names;
  };
  std::vector<Row> rows;
  std::size_t read = 0;
  walk_nodes(tree, {kPnNodeNames, kPnNodeList, kPnNodeIDs}, nullptr, [&](const rmcommon::RowValues& r) {
    // Counted before the completeness test, so that a table of only incomplete rows is told apart
    // from one with no rows.
    ++read;
    std::vector<std::string> names = value_texts(r.at(0));
    std::vector<std::uint32_t> nums = value_u32s(r.at(1));
    std::vector<std::uint64_t> ids = value_u64s(r.at(2));
    if (names.empty() || nums.empty() || ids.empty()) return;
    rows.push_back({ids[0], nums[0], names});
  });
  // No node row: nothing to write. Rows none of which is complete give an
  // empty table.
  if (read == 0) return 0;
  // The rows were copied out above, so each try sends the same data without reading the tree
  // again.
  for (int attempt = 0;; ++attempt) {
    DiTable t(kSetFn);
    t.init(DI_TABLE_SET);
    bool again = false;
    for (Row& r : rows) {
      std::vector<char*> p = name_ptrs(r.names, 8);
      int rc = di_srcn_table_entry_1(t.h, r.id, static_cast<std::uint16_t>(r.number), p.data(),
                                     static_cast<unsigned>(p.size()));
      if (rc == DI_TRY_AGAIN) {
        again = true;
        break;
      }
      if (rc != 0) di_failed(kSetFn, "di_srcn_table_entry", rc);
    }
    if (again) {
      t.release();
      pause_before_retry(kSetFn, attempt, "di_srcn_table_entry");
      continue;
    }
    // This library also answers the refresh with 3 while the daemon is busy
    // (tried again like an entry) and with 8 when it wrote the table in
    // place for a daemon not running: both as its interface gives them.
    int rc = di_refresh_table_1(t.h);
    if (rc == DI_TRY_AGAIN) {
      t.release();
      pause_before_retry(kSetFn, attempt, "di_refresh_table");
      continue;
    }
    // Tested ahead of the failure check below, which would otherwise raise it as an error.
    if (rc == -21846) return 1;
    if (rc != 0 && rc != DI_WRITTEN) di_failed(kSetFn, "di_refresh_table", rc);
    return 0;
  }
}

void NodeChangeList::add(di_table_op_t op, std::uint64_t nodeId, std::uint32_t nodeNumber,
                         const std::vector<std::string>& names) {
  e_.push_back({op, nodeId, nodeNumber, names});
}

// Sends the entries of one kind in the order they were added, as one transaction. They stay in the
// list afterwards: a second call sends them again unless the caller clears it.
void NodeChangeList::apply(di_table_op_t op) {
  bool any = std::any_of(e_.begin(), e_.end(), [&](const Entry& e) { return e.op == op; });
  if (!any) return;
  for (int attempt = 0;; ++attempt) {
    DiTable t(kChgFn);
    t.init(op);
    bool again = false;
    int counted = 0;
    for (Entry& e : e_) {
      if (e.op != op) continue;
      // Every name as the change recorded it (empty ones too); only the
      // whole table's rewrite takes the first non-empty ones.
      std::vector<char*> p;
      for (std::string& n : e.names) p.push_back(n.data());
      int rc = di_srcn_table_entry_1(t.h, e.nodeId, static_cast<std::uint16_t>(e.nodeNumber), p.data(),
                                     static_cast<unsigned>(p.size()));
      // Deleting a node the table does not hold already has the wanted result, so it counts as
      // done; for another operation the same answer is raised.
      if (rc == 0 || (rc == DI_NOT_IN_TABLE && op == DI_TABLE_DELETE)) {
        ++counted;
      } else if (rc == DI_TRY_AGAIN) {
        again = true;
        break;
      } else {
        di_failed(kChgFn, "di_srcn_table_entry", rc);
      }
    }
    if (again) {
      t.release();
      pause_before_retry(kChgFn, attempt, "di_srcn_table_entry");
      continue;
    }
    if (counted == 0) return;
    int rc = di_refresh_table_1(t.h);
    if (rc == DI_TRY_AGAIN) {
      t.release();
      pause_before_retry(kChgFn, attempt, "di_refresh_table");
      continue;
    }
    // Here -21846 passes as success and the caller is not told, unlike in setTAVDomainDefn, which
    // returns 1 for it.
    if (rc != 0 && rc != DI_WRITTEN && rc != -21846) di_failed(kChgFn, "di_refresh_table", rc);
    return;
  }
}

}  // namespace dmg
