// One state byte per node number of the domain, kept by the daemon-group
// provider: bit 0 the node's daemon is in the daemon group, bit 1 critical
// resources are active on it, bit 2 its daemon lost the monitoring daemon,
// bit 3 it is in the host membership. The table grows to a node number + 8
// when a membership bit is set beyond it; every other operation on a node
// beyond it is a no-op (tests answer as for a node with no bits, the TAV
// test answers connected). Node numbers outside 0 .. kMaxNodeNumber are
// refused: they come from notifications and messages of other nodes.
//
// Thread-safe: every operation holds the table's mutex, which is never held
// across a call out of the table.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace dmg {

inline constexpr std::uint8_t kNodeInGroup = 0x01;
inline constexpr std::uint8_t kNodeCritRsrc = 0x02;
inline constexpr std::uint8_t kNodeTAVDisconnected = 0x04;
inline constexpr std::uint8_t kNodeHostMember = 0x08;
inline constexpr int kMaxNodeNumber = 4095;

class NodeStateTable {
 public:
  // The table before and after a change, for traces.
  struct Change {
    std::uint8_t before = 0, after = 0;
    bool changed() const { return before != after; }
  };

  // False for a node number out of range (nothing changes); a table that
  // cannot grow raises RMOperError "realloc".
  bool setMembership(int node);
  void unsetMembership(int node);
  bool testMembership(int node) const;
  bool setHostMembership(int node);
  void unsetHostMembership(int node);
  bool testHostMembership(int node) const;
  bool testCritRsrcActive(int node) const;
  bool testTAVConnected(int node) const;
  bool testAnyCritRsrcActiveAmongAll() const;

  // The own entry: set or clear bit 1 / bit 2 (the entry must exist).
  Change setCritRsrc(int own, bool active);
  Change setTAVDisconnected(int own, bool disconnected);
  // At the daemon's join: every entry down to its host-membership bit, the
  // own bits as given, the last sent state 0.
  void resetForJoin(int own, bool tavDisconnected, bool critRsrc);
  // The own bits 1 and 2, as a node-state message carries them.
  std::uint8_t ownBits(int own) const;
  std::uint8_t lastSent() const;
  void setLastSent(std::uint8_t bits);

  // A node-state message of `sender` carrying `bits`: for the own message
  // (`own` true) whose state changed meanwhile, the stored entry is kept and
  // the result says so (reschedule); else bits 1 and 2 are replaced. False
  // for a sender beyond the table or out of range (the message is dropped).
  struct Receipt {
    bool accepted = false;
    bool reschedule = false;
    std::uint8_t before = 0, after = 0;
  };
  Receipt receiveNodeState(int sender, bool own, std::uint8_t bits);

  int maxNodeNumber() const;
  std::uint8_t entry(int node) const;  // 0 beyond the table

 private:
  bool grow(int node);
  bool covers(int node) const { return node >= 0 && node <= max_; }
  mutable std::mutex mu_;
  std::vector<std::uint8_t> t_;
  int max_ = -1;
  std::uint8_t last_sent_ = 0;
};

}  // namespace dmg
