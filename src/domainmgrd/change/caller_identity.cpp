/*
 * Picks the rule for a caller from its identity flags. A local caller with kernel credentials is
 * judged by uid alone; for the others the network text must read "root@host", and the host is
 * tried as a node id, then as a node name, then as an interface address. A caller that fits no
 * rule gets 0.
 */
#include "domainmgrd/change/caller_identity.h"

#include <strings.h>

#include <cstdlib>
#include <string>

namespace dmg {

namespace {

bool parse_node_id(const std::string& text, std::uint64_t* out) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
  if (!end || *end || v == 0) return false;
  *out = v;
  return true;
}

}  // namespace

std::uint64_t identityNodeId(const rmp::ClientIdentity& id, std::uint64_t localNodeId,
                             const std::vector<NodeInfo>& nodes, const std::vector<NetIfInfo>& interfaces) {
  bool kernel = (id.flags & rmp::kIdentityKernelCreds) != 0, peer = (id.flags & rmp::kIdentityFromPeer) != 0;
  std::size_t at = id.network.find('@');
  std::string user = at == std::string::npos ? "" : id.network.substr(0, at);
  std::string host = at == std::string::npos ? "" : id.network.substr(at + 1);
  auto inDomain = [&](std::uint64_t n) {
    for (const NodeInfo& x : nodes)
      if (x.nodeId == n) return true;
    return false;
  };
  if (kernel && !peer) return id.uid == 0 ? localNodeId : 0;
  if (user != "root" || host.empty()) return 0;
  std::uint64_t named = 0;
  // A host that parses as a node id is settled here and is never tried as a name, whatever the
  // outcome.
  if (parse_node_id(host, &named)) return peer && kernel && id.uid == 0 && inDomain(named) ? named : 0;
  if (peer && !(kernel && id.uid == 0)) return 0;
  for (const NodeInfo& x : nodes) {
    if (strcasecmp(x.name.c_str(), host.c_str()) == 0) return x.nodeId;
    for (const std::string& nm : x.nodeNames)
      if (strcasecmp(nm.c_str(), host.c_str()) == 0) return x.nodeId;
  }
  // Addresses are compared as exact text, and an interface whose node is not in the node list is
  // passed over.
  for (const NetIfInfo& i : interfaces)
    if (i.ipAddr == host && inDomain(i.nodeId)) return i.nodeId;
  return 0;
}

}  // namespace dmg
