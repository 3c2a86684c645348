// A node online in its domain without quorum while every other node of the
// domain is offline (the domain was stopped while this node was cut off from
// the others, so the stop never reached it) follows them offline, and says
// so in the error log: it would otherwise stay online alone for good.
// A node without quorum whose peers run (a partition), or whose peers do not
// answer, is left alone.
#pragma once

namespace dmg {

class PeerDomainRccp;

// Starts the watch once for the process: a look every kLoneNodeSeconds.
void startLoneNodeWatch(PeerDomainRccp* rccp);

// One look: 1 when the node is online without quorum and every other node
// of the domain answered that it is offline, 0 otherwise.
int loneNodeLook(PeerDomainRccp* rccp);

inline constexpr int kLoneNodeSeconds = 15;
// Looks in a row that must find the node alone before it goes offline.
inline constexpr int kLoneNodeLooks = 2;

}  // namespace dmg
