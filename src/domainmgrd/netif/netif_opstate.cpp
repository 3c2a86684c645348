/*
 * Works out which operational state interface resources should take, and returns the changes for
 * the caller to apply.
 */
#include "domainmgrd/netif/netif_opstate.h"

namespace dmg {

int interfaceOpState(const NetIfInfo& record, const std::string& resourceName, const MembershipTest& inMembership,
                     const std::vector<KernelInterface>* local) {
  // Heartbeated records end here: an empty membership test gives offline, never keep.
  if (record.heartbeatActive & kHbRequested)
    return inMembership && inMembership(record.ipAddr) ? kOpStateOnline : kOpStateOffline;
  if (!local) return kOpStateKeep;
  for (const KernelInterface& k : *local)
    if (k.name == resourceName) return k.upAndRunning() ? kOpStateOnline : kOpStateOffline;
  return kOpStateKeep;
}

std::vector<OpStateChange> reEvaluateOpStates(const std::vector<NetIfInfo>& records, const ResourceNameOf& resourceName,
                                              const MembershipTest& inMembership,
                                              const std::vector<KernelInterface>* local, std::uint64_t localNodeId) {
  std::vector<OpStateChange> out;
  for (const NetIfInfo& r : records) {
    std::optional<std::string> name = resourceName(r);
    if (!name) continue;
    // A null listing for another node's record stops a local interface of the same name, say eth0
    // on both nodes, from deciding its state.
    int s = interfaceOpState(r, *name, inMembership, r.nodeId == localNodeId ? local : nullptr);
    if (s != kOpStateKeep) out.push_back({r.rh, s});
  }
  return out;
}

}  // namespace dmg
