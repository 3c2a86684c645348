// The domain's nodes as remote operations and node changes need them, from
// rows the caller read: the targets of an operation on the nodes that are
// not in the daemon group (each with its interface addresses and their
// address types), each node's interfaces from one read of the interface
// table, and the values a change of a node's name, version or key records.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "domainmgrd/records/domain_records.h"

namespace dmg {

// A node row: its first node id (0 when none), first node number (0 when
// none) and name.
struct DomainNode {
  std::uint64_t nodeId = 0;
  std::uint32_t nodeNumber = 0;
  std::string name;
};

struct RemoteTarget {
  std::string name;
  std::uint32_t nodeNumber = 0;
  std::uint64_t nodeId = 0;
  std::vector<std::pair<std::string, int>> addresses;  // address, address type
};

// The nodes whose node number is not among `memberNumbers`, in row order,
// each with the addresses of its interfaces in `interfaces` order and the
// type `addrType` gives each.
std::vector<RemoteTarget> nodeTargetsOutsideGroup(const std::vector<DomainNode>& nodes,
                                                  const std::vector<NetIfInfo>& interfaces,
                                                  const std::vector<int>& memberNumbers,
                                                  const std::function<int(const NetIfInfo&)>& addrType);

// Each node's interfaces (one list per entry of `nodeIds`, the first entry
// of an id taking them), from the whole interface table in one pass: each
// list in the reverse of the table's order; interfaces of nodes not listed
// are dropped.
std::vector<std::vector<NetIfInfo>> interfacesByNode(const std::vector<std::uint64_t>& nodeIds,
                                                     std::vector<NetIfInfo> interfaces);

// The index of the first node with that id, -1 when none.
int findNodeIndexByNodeId(const std::vector<DomainNode>& nodes, std::uint64_t nodeId);

// What a change of a node's information records: Name (id 0) when a name
// is given and not empty, NORQVersion (5) when a version is given (an empty
// one too), PublicKey (7) when a key is given. None: nothing to record.
struct NodeInfoValue {
  int attrId;
  std::string text;
  std::vector<unsigned char> binary;
};
inline constexpr int kNodeAttrName = 0, kNodeAttrNORQVersion = 5, kNodeAttrPublicKey = 7;
std::vector<NodeInfoValue> nodeInfoChangeValues(const char* name, const char* version,
                                                const std::vector<unsigned char>* key);

}  // namespace dmg
