// Between the topology daemon's node membership and the name server: a node
// whose datagrams fail the domain key's check (another key, or none) is
// alive to the topology daemon, which checks no key, yet this daemon can
// never hear it. Left in the membership it would be waited for (an election
// that never ends); so while its datagrams fail the check, and none of them
// has passed since the topology daemon reported it up, the name server sees
// it as down, and the administrator is told which node and which file.
// Once its datagrams pass (the key was copied), it is up again.
//
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/heartbeat/pm_events.h"
#include "platform/kz_prm/prm_types.h"

class PMNodeList;

namespace PMKeyGate {

// What the messaging library says of a node's datagrams (kz2PrmKeyCheck).
using Query = int (*)(int node, PrmKeyCheck* check);
// The configured node numbers (PMConfiguredNodeTable; null until known).
using Configured = const std::vector<int>* (*)();
// The key file to name when the library names none.
constexpr const char* kDefaultKeyFile = "/var/kz/cfg/kz_prm.key";

// A node event of the topology daemon, passed on to the name server without
// the gated nodes (nothing is passed when nothing is left of an UP or DOWN).
void Deliver(PMNodeList& list, EPMEvents event);
// Looks at the library's verdicts once: gates and ungates nodes, telling the
// name server, and tells the administrator of configured nodes the topology
// has down whose datagrams fail. Runs every second from the first event on.
void Check(std::int64_t nowMs);
// The monotonic clock both go by, in milliseconds.
std::int64_t NowMs();
bool Gated(unsigned short node);

// Tests: the library query, the key file named, the configured nodes, and a
// fresh state.
void SetForTest(Query query, const char* keyFile, Configured configured = nullptr);
void ResetForTest();

// How long datagrams must have failed before the node is gated, and how long
// without a refusal before it is ungated.
constexpr std::int64_t kGateAfterMs = 4000;
constexpr std::int64_t kQuietMs = 15000;
// How long the datagrams of a node the topology has down must have failed, none
// passing, and that node been down, before the administrator is told of it (a
// node up in the topology and never heard is named when it is gated).
constexpr std::int64_t kNameDownNodeAfterMs = 30000;

}  // namespace PMKeyGate
