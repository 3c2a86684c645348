/*
 * Keeps the node state bytes in a vector indexed by node number, with one mutex over the vector,
 * its upper bound and the last sent bits. The own entry has to exist, through a join reset or a
 * membership setter, before its bits can change. Received messages then replace a sender's bits,
 * or report that the own state differs from what the message carried.
 */
#include "domainmgrd/groups/node_state_table.h"

#include <cerrno>
#include <new>

#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

bool NodeStateTable::grow(int node) {
  if (node < 0 || node > kMaxNodeNumber) return false;
  if (node > max_) {
    try {
      // The vector holds indexes 0 to max_, so node 5 on an empty table gives 14 entries and max_
      // 13, and nodes up to 13 then need no resize. max_ moves only after the resize succeeds, so
      // a failed one leaves the bound true.
      t_.resize(static_cast<std::size_t>(node) + 9, 0);
    } catch (const std::bad_alloc&) {
      throw norq_rmf::RMOperError("DomainMgrProvider::setMembership", __LINE__, __FILE__, "realloc", ENOMEM);
    }
    max_ = node + 8;
  }
  return true;
}

bool NodeStateTable::setMembership(int node) {
  std::lock_guard<std::mutex> g(mu_);
  if (!grow(node)) return false;
  t_[node] |= kNodeInGroup;
  return true;
}

void NodeStateTable::unsetMembership(int node) {
  std::lock_guard<std::mutex> g(mu_);
  // The two reported bits go with the group bit, while the host bit stays: 0x0F becomes 0x08.
  if (covers(node)) t_[node] &= static_cast<std::uint8_t>(~(kNodeInGroup | kNodeCritRsrc | kNodeTAVDisconnected));
}

bool NodeStateTable::testMembership(int node) const {
  std::lock_guard<std::mutex> g(mu_);
  return covers(node) && (t_[node] & kNodeInGroup);
}

bool NodeStateTable::setHostMembership(int node) {
  std::lock_guard<std::mutex> g(mu_);
  if (!grow(node)) return false;
  t_[node] |= kNodeHostMember;
  return true;
}

void NodeStateTable::unsetHostMembership(int node) {
  std::lock_guard<std::mutex> g(mu_);
  if (covers(node)) t_[node] &= static_cast<std::uint8_t>(~kNodeHostMember);
}

bool NodeStateTable::testHostMembership(int node) const {
  std::lock_guard<std::mutex> g(mu_);
  return covers(node) && (t_[node] & kNodeHostMember);
}

bool NodeStateTable::testCritRsrcActive(int node) const {
  std::lock_guard<std::mutex> g(mu_);
  return covers(node) && (t_[node] & kNodeCritRsrc);
}

bool NodeStateTable::testTAVConnected(int node) const {
  std::lock_guard<std::mutex> g(mu_);
  return !covers(node) || !(t_[node] & kNodeTAVDisconnected);
}

bool NodeStateTable::testAnyCritRsrcActiveAmongAll() const {
  std::lock_guard<std::mutex> g(mu_);
  // An entry counts only with both bits: 0x0A does, while 0x02, as left by a node gone from the
  // host membership, does not.
  for (std::uint8_t e : t_)
    if ((e & kNodeHostMember) && (e & kNodeCritRsrc)) return true;
  return false;
}

NodeStateTable::Change NodeStateTable::setCritRsrc(int own, bool active) {
  std::lock_guard<std::mutex> g(mu_);
  Change c;
  // With no entry, before and after both stay 0, so changed() is false.
  if (!covers(own)) return c;
  c.before = t_[own];
  t_[own] = active ? (t_[own] | kNodeCritRsrc) : (t_[own] & static_cast<std::uint8_t>(~kNodeCritRsrc));
  c.after = t_[own];
  return c;
}

NodeStateTable::Change NodeStateTable::setTAVDisconnected(int own, bool disconnected) {
  std::lock_guard<std::mutex> g(mu_);
  Change c;
  if (!covers(own)) return c;
  c.before = t_[own];
  t_[own] = disconnected ? (t_[own] | kNodeTAVDisconnected)
                         : (t_[own] & static_cast<std::uint8_t>(~kNodeTAVDisconnected));
  c.after = t_[own];
  return c;
}

void NodeStateTable::resetForJoin(int own, bool tavDisconnected, bool critRsrc) {
  std::lock_guard<std::mutex> g(mu_);
  grow(own);
  // The own entry loses its old bits here too, its group bit included, before the given flags are
  // added.
  for (std::uint8_t& e : t_) e &= kNodeHostMember;
  if (covers(own)) {
    if (tavDisconnected) t_[own] |= kNodeTAVDisconnected;
    if (critRsrc) t_[own] |= kNodeCritRsrc;
  }
  last_sent_ = 0;
}

std::uint8_t NodeStateTable::ownBits(int own) const {
  std::lock_guard<std::mutex> g(mu_);
  return covers(own) ? static_cast<std::uint8_t>(t_[own] & (kNodeCritRsrc | kNodeTAVDisconnected)) : 0;
}

std::uint8_t NodeStateTable::lastSent() const {
  std::lock_guard<std::mutex> g(mu_);
  return last_sent_;
}

void NodeStateTable::setLastSent(std::uint8_t bits) {
  std::lock_guard<std::mutex> g(mu_);
  last_sent_ = static_cast<std::uint8_t>(bits & (kNodeCritRsrc | kNodeTAVDisconnected));
}

NodeStateTable::Receipt NodeStateTable::receiveNodeState(int sender, bool own, std::uint8_t bits) {
  std::lock_guard<std::mutex> g(mu_);
  Receipt r;
  if (!covers(sender)) return r;
  r.accepted = true;
  std::uint8_t mask = kNodeCritRsrc | kNodeTAVDisconnected;
  bits &= mask;
  // The bits count as last sent even if the entry is kept below.
  if (own) last_sent_ = bits;
  r.before = t_[sender];
  std::uint8_t next = static_cast<std::uint8_t>((t_[sender] & ~mask) | bits);
  // An own message with bits 0 against a stored 0x0B gives 0x09; the two differ, so 0x0B stays and
  // the caller is told to reschedule. Overwriting would lose the newer local change.
  if (own && next != t_[sender]) {
    r.reschedule = true;
    r.after = t_[sender];
    return r;
  }
  t_[sender] = next;
  r.after = next;
  return r;
}

int NodeStateTable::maxNodeNumber() const {
  std::lock_guard<std::mutex> g(mu_);
  return max_;
}

std::uint8_t NodeStateTable::entry(int node) const {
  std::lock_guard<std::mutex> g(mu_);
  return covers(node) ? t_[node] : 0;
}

}  // namespace dmg
