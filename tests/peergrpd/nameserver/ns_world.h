// One daemon's name server over the broadcast layer's in-process messaging
// double, as its tests and its fuzz target drive it: started as at start-up,
// topology events given by hand, other daemons' messages delivered as the
// bytes they send. Dispatch thread only.
#pragma once

#include <set>
#include <vector>

#include "peergrpd/runtime/node_id.h"

namespace ns_test {

// The name server of node `me` (incarnation 1) starts; `configured` nodes
// are configured, and the topology reports `up` (stable). The layer below
// must have been prepared (pbtest::PrepareLayerProcess).
void StartNameServer(int me, const std::set<int>& up, int configured = 4);
void NodesUp(const std::set<int>& nodes);
void NodesDown(const std::set<int>& nodes);
void NewNodeGroup(const std::set<int>& nodes);

// This daemon (not the lowest node) is taken into the domain of `ns` with
// the members `members`: the name server's insert and commit arrive.
void JoinDomainOf(int ns, const std::vector<int>& members);
// Its two halves: the insert phase 1 of `ns` naming `members`, then the
// commit.
void InsertFrom(int ns, const std::vector<int>& members);
void CommitFrom(int ns);
// This daemon (the lowest node) forms the domain: the others grovel, ack
// its insert, and its commit goes out.
void FormDomain(const std::vector<int>& others);

// A name-server message body (letter first) from node, point to point, in
// the header's domain, from a daemon of the given level.
void SendNameServerMessage(int node, const std::vector<std::uint8_t>& payload, NodeId domain,
                           std::uint8_t level = 15);
// Runs the due jobs.
void RunNameServerJobs();

}  // namespace ns_test
