/*
 * Lets a keyed receiver learn a sender's current boot by nonce. challengeDue records a nonce,
 * answer matches a response to it and settles the boot, and hold and takeHeld park datagrams
 * meanwhile. The caller passes in the time, so the methods depend on no clock of their own.
 */
#include "platform/kz_prm/auth/instance_check.h"

#include <algorithm>

namespace kzprm {

bool InstanceCheck::challengeDue(int64_t nowMs, uint64_t nonce) {
  // The flag covers the first challenge, when lastChallengeMs_ means nothing yet. After a
  // challenge at 1000 the next is due at 1200.
  if (challenged_ && nowMs - lastChallengeMs_ < kRechallengeMs) return false;
  challenged_ = true;
  lastChallengeMs_ = nowMs;
  std::erase_if(outstanding_, [&](const Outstanding& o) { return nowMs - o.atMs >= kChallengeLifeMs; });
  if (outstanding_.size() >= kOutstanding) outstanding_.pop_front();
  outstanding_.push_back({nonce, nowMs});
  return true;
}

InstanceCheck::Answer InstanceCheck::answer(uint64_t nonce, uint64_t boot, int64_t nowMs) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& o) {
    return o.nonce == nonce && nowMs - o.atMs < kChallengeLifeMs;
  });
  if (it == outstanding_.end()) return Answer::kUnexpected;
  // Every challenge out was asking the same question; one answer settles them.
  outstanding_.clear();
  // Lifts the interval too, so another challenge may go out at once.
  challenged_ = false;
  if (verified_ && boot == boot_) return Answer::kSameInstance;
  verified_ = true;
  boot_ = boot;
  return Answer::kNewInstance;
}

bool InstanceCheck::hold(std::vector<uint8_t> bytes, const Endpoint& from, int64_t nowMs) {
  while (!held_.empty() && nowMs - held_.front().atMs >= kHeldLifeMs) held_.pop_front();
  if (held_.size() >= kMaxHeld) return false;
  held_.push_back(Held{std::move(bytes), from, nowMs});
  return true;
}

std::vector<InstanceCheck::Held> InstanceCheck::takeHeld(int64_t nowMs) {
  std::vector<Held> out;
  for (auto& h : held_)
    if (nowMs - h.atMs < kHeldLifeMs) out.push_back(std::move(h));
  held_.clear();
  return out;
}

}  // namespace kzprm
