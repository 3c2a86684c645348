// The node table of a domain's configuration ("/ZEQ/PeerNode/Resources")
// read as data: the node id map (node id to node number and name, sorted by
// node id), the node list, and the monitoring daemon's domain definition
// table written from it through libkz_di, whole (setTAVDomainDefn) or by the
// changes a configuration change brought (the change list).
//
// Trees are read as they are on disk. Raises norq_rmf::RMOperError (or the
// framework's mapped exception of a libkz_di call). Any thread; the change
// list belongs to its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/kz_di/kz_di.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class NodeIdMap {
 public:
  struct Entry {
    std::uint64_t nodeId = 0;
    std::uint32_t nodeNumber = 0;
    std::string name;
    bool hasName = false;
  };
  explicit NodeIdMap(std::size_t capacity = 0) : capacity_(capacity) {}
  // 0, or -1 when the map is full (nothing changes). A new entry goes after
  // the entries of an equal id.
  int insert(std::uint64_t nodeId, std::uint32_t nodeNumber, const char* name);
  void remove(std::uint64_t nodeId);
  int lookupNumber(std::uint64_t nodeId) const;  // -1 when absent
  const char* lookupName(std::uint64_t nodeId) const;
  const std::vector<Entry>& entries() const { return e_; }
  std::size_t size() const { return e_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  const Entry* find(std::uint64_t nodeId) const;
  std::vector<Entry> e_;
  std::size_t capacity_;
};

// Every node of `tree` with room for `extra` more; names when `names`. A
// tree without the node table raises RMOperError ("PeerNodeRccp::getNodeIdMap",
// "pTable", 0), as getNodeList does.
NodeIdMap getNodeIdMap(norq_rmf::RMTree* tree, std::size_t extra, bool names);
// The node number of `nodeId` in the update's tree, -1 when not defined (the
// map's exception passes).
int lookupNodeNumberFromTree(std::uint64_t nodeId, norq_rmf2v::RMVerUpd* vu);

struct NodeInfo {
  std::uint64_t nodeId = 0;   // 0 for a node without NodeIDs
  int nodeNumber = 0;         // 0 for a node without NodeList
  std::string name, version, publicKey;  // the key as bytes
  std::vector<std::string> nodeNames;
  kz_resource_handle_t rh{};
  std::vector<NetIfInfo> interfaces;  // with kWithInterfaces
};
// The nodes of `tree` (those `select` selects when given), in row order;
// with kWithInterfaces each node's interfaces too, read from the whole
// interface table at once, each node's in the reverse of the table's order.
// A tree without the node table raises RMOperError ("PeerNodeRccp::getNodeList",
// "pTable", 0): it holds no domain, which an empty list would not tell.
inline constexpr unsigned kWithInterfaces = 0x10;
std::vector<NodeInfo> getNodeList(norq_rmf::RMTree* tree, const char* select = nullptr, unsigned what = 0);

// ---- the monitoring daemon's domain definition table
// At most this many tries of a transaction the daemon asks to repeat (100 ms
// apart); then the call fails: its callers hold the change's locks or the
// online sequence, which a daemon that keeps asking must not hold for good.
inline constexpr int kTavTableTries = 100;

// Writes the whole table from the tree's nodes; 1 when the refresh said the
// daemon was not told (-21846), else 0 (also for a tree without node rows,
// which writes nothing). A library failure raises its own error as the
// framework maps it.
int setTAVDomainDefn(norq_rmf::RMTree* tree);

class NodeChangeList {
 public:
  void add(di_table_op_t op, std::uint64_t nodeId, std::uint32_t nodeNumber, const std::vector<std::string>& names);
  // Applies the entries of kind `op` to the daemon's table.
  void apply(di_table_op_t op);
  void clear() { e_.clear(); }
  std::size_t size() const { return e_.size(); }

 private:
  struct Entry {
    di_table_op_t op;
    std::uint64_t nodeId;
    std::uint32_t nodeNumber;
    std::vector<std::string> names;
  };
  std::vector<Entry> e_;
};

}  // namespace dmg
