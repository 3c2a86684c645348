// What one receiver keeps about one sending node: which of its messages have
// been delivered, and the ones that came early. Delivers each message of a
// sending instance at most once and in its sequence order.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/kz_prm/wire/datagram_format.h"

namespace kzprm {

struct Delivery {
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
};

class RecvStream {
 public:
  // How far ahead of the next expected message an early one is kept.
  static constexpr uint32_t kReorderLimit = 64;
  // A sender instance older than the current one is taken back only after the
  // current one has been silent this long (a clock set back across a restart).
  static constexpr int64_t kTakeoverMs = 10000;

  enum class Verdict { kStale, kDuplicate, kTooFarAhead, kBuffered, kDelivered };

  struct Outcome {
    Verdict verdict = Verdict::kStale;
    std::vector<Delivery> deliver;  // in order; hand each to the caller
    std::vector<uint32_t> acks;     // seqs to acknowledge, after delivering
  };

  // Takes one decoded data datagram. Messages are acknowledged only when they
  // are delivered (or were delivered before), so an acknowledged message has
  // always reached the caller's queue.
  Outcome accept(const wire::DataHeader& header, std::span<const uint8_t> payload, int64_t nowMs);

  // Starts the stream afresh for sending instance boot, whose messages below
  // base are settled (the keyed form learns both from the sender itself).
  void restart(uint64_t boot, uint32_t base, int64_t nowMs);

  uint64_t boot() const { return boot_; }
  uint32_t expected() const { return expected_; }
  size_t early() const { return early_.size(); }

 private:
  void releaseInOrder(Outcome& out);

  uint64_t boot_ = 0;
  bool known_ = false;
  uint32_t expected_ = 0;
  int64_t lastHeardMs_ = 0;
  std::map<uint32_t, Delivery> early_;
};

}  // namespace kzprm
