// What a keyed receiver knows of one sending node: the instance (boot) it has
// verified as that node's current one, the challenges it has out to learn it,
// and the data datagrams that wait for the answer.
//
// A keyed datagram proves that a holder of the domain key made it, not when:
// a datagram captured earlier and played back passes the mac. So a receiver
// takes data only from an instance the node itself has named, in a response to
// a fresh challenge, as its current one; the data of any other instance is
// held (a few datagrams) while a challenge goes out. A played-back datagram of
// an earlier instance therefore never replaces the node's live instance, and a
// restarted node (whatever its clock says) is taken as soon as it answers.
//
// States: unverified (nothing known yet, or the node was forgotten) and
// verified (boot known). A response moves either to verified with the boot it
// names; nothing moves back except forget(). Main thread of the instance only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/kz_prm/config/node_table.h"

namespace kzprm {

class InstanceCheck {
 public:
  // No more challenges than one per this interval go to one node.
  static constexpr int64_t kRechallengeMs = 200;
  // A challenge is answerable this long.
  static constexpr int64_t kChallengeLifeMs = 30000;
  // Challenges kept answerable at once; the oldest gives way.
  static constexpr size_t kOutstanding = 4;
  // Datagrams held for one node while its instance is being verified, and how
  // long each may wait.
  static constexpr size_t kMaxHeld = 32;
  static constexpr int64_t kHeldLifeMs = 30000;

  struct Held {
    std::vector<uint8_t> bytes;
    Endpoint from;
    int64_t atMs = 0;
  };

  enum class Answer {
    kUnexpected,    // no challenge of ours with that nonce (late, repeated or played back)
    kSameInstance,  // the verified instance is still the current one
    kNewInstance,   // the node names another instance: it restarted (or was first heard of)
  };

  bool verified() const { return verified_; }
  uint64_t boot() const { return boot_; }
  // Whether data of boot may be taken now.
  bool accepts(uint64_t boot) const { return verified_ && boot == boot_; }

  // When a challenge may go out now, records its nonce and returns true.
  bool challengeDue(int64_t nowMs, uint64_t nonce);
  // Takes the node's response; on kNewInstance (and kSameInstance) the caller
  // then runs the held datagrams again.
  Answer answer(uint64_t nonce, uint64_t boot, int64_t nowMs);

  // Keeps a datagram until the instance is known; false (not kept) when the
  // node already has kMaxHeld waiting.
  bool hold(std::vector<uint8_t> bytes, const Endpoint& from, int64_t nowMs);
  // Hands over the held datagrams still young enough, in arrival order.
  std::vector<Held> takeHeld(int64_t nowMs);
  size_t held() const { return held_.size(); }

  // Forgets the node (it left the tables).
  void forget() { *this = InstanceCheck(); }

 private:
  struct Outstanding {
    uint64_t nonce = 0;
    int64_t atMs = 0;
  };
  bool verified_ = false;
  uint64_t boot_ = 0;
  int64_t lastChallengeMs_ = 0;
  bool challenged_ = false;
  std::deque<Outstanding> outstanding_;
  std::deque<Held> held_;
};

}  // namespace kzprm
