// The comparison of two sub-domains that meet after a partition: what each
// side reports of itself, and which side stays. Pure; any thread.
#pragma once

#include <cstdint>

namespace dmg {

struct MergeSide {
  unsigned opQuorumState = 0;        // 0 has quorum, 1 pending, 2 none
  std::uint64_t configVersion = 0;   // the committed configuration version
  unsigned critRsrc = 0;             // a node with critical resources active
  unsigned nodeCount = 0;            // nodes online or stuck online
  unsigned minNodeNumber = 0;        // their lowest node number
};

// 1 the local side stays, -1 it gives way, 0 no decision. In order: the side
// with operational quorum; (not in override mode) the newer configuration by
// the low 32 bits of its version (its time part); the side with critical
// resources; (not in override mode) the side with more nodes, then the one
// with the lower lowest node number (the other side wins a tie). In override
// mode (quorum type Override or VELDT) no decision after the first and third.
int decideMerge(const MergeSide& local, const MergeSide& other, bool overrideMode);

}  // namespace dmg
