#include "domainmgrd/nodelist/node_targets.h"

#include <algorithm>

namespace dmg {

std::vector<RemoteTarget> nodeTargetsOutsideGroup(const std::vector<DomainNode>& nodes,
                                                  const std::vector<NetIfInfo>& interfaces,
                                                  const std::vector<int>& memberNumbers,
                                                  const std::function<int(const NetIfInfo&)>& addrType) {
  std::vector<RemoteTarget> out;
  for (const DomainNode& n : nodes) {
    if (std::find(memberNumbers.begin(), memberNumbers.end(), static_cast<int>(n.nodeNumber)) != memberNumbers.end())
      continue;
    RemoteTarget t{n.name, n.nodeNumber, n.nodeId, {}};
    for (const NetIfInfo& i : interfaces)
      if (i.nodeId == n.nodeId) t.addresses.emplace_back(i.ipAddr, addrType ? addrType(i) : 0);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::vector<NetIfInfo>> interfacesByNode(const std::vector<std::uint64_t>& nodeIds,
                                                     std::vector<NetIfInfo> interfaces) {
  std::vector<std::vector<NetIfInfo>> out(nodeIds.size());
  for (NetIfInfo& i : interfaces) {
    auto at = std::find(nodeIds.begin(), nodeIds.end(), i.nodeId);
    if (at == nodeIds.end()) continue;
    std::vector<NetIfInfo>& list = out[static_cast<std::size_t>(at - nodeIds.begin())];
    list.insert(list.begin(), std::move(i));
  }
  return out;
}

int findNodeIndexByNodeId(const std::vector<DomainNode>& nodes, std::uint64_t nodeId) {
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (nodes[k].nodeId == nodeId) return static_cast<int>(k);
  return -1;
}

std::vector<NodeInfoValue> nodeInfoChangeValues(const char* name, const char* version,
                                                const std::vector<unsigned char>* key) {
  std::vector<NodeInfoValue> out;
  if (name && *name) out.push_back({kNodeAttrName, name, {}});
  if (version) out.push_back({kNodeAttrNORQVersion, version, {}});
  if (key) out.push_back({kNodeAttrPublicKey, "", *key});
  return out;
}

}  // namespace dmg
