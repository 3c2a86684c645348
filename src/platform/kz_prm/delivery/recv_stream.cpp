#include "platform/kz_prm/delivery/recv_stream.h"

namespace kzprm {

RecvStream::Outcome RecvStream::accept(const wire::DataHeader& h, std::span<const uint8_t> payload,
                                       int64_t nowMs) {
  Outcome out;
  const uint64_t boot = h.common.boot;
  if (!known_ || boot != boot_) {
    if (known_ && boot < boot_ && nowMs - lastHeardMs_ < kTakeoverMs) {
      out.verdict = Verdict::kStale;  // a late datagram of an instance that was replaced
      return out;
    }
    // A new sending instance, or the first we hear of it: whatever it sent
    // below base was settled before we knew it.
    known_ = true;
    boot_ = boot;
    expected_ = h.base;
    early_.clear();
  }
  lastHeardMs_ = nowMs;

  if (h.base > expected_) {
    // The sender gave up or purged what lies below base: deliver what we
    // already hold of it, skip the rest. Only held messages are visited: a
    // base far ahead must not cost a step per skipped number.
    const auto below = early_.lower_bound(h.base);
    for (auto it = early_.begin(); it != below; ++it) {
      out.deliver.push_back(std::move(it->second));
      out.acks.push_back(it->first);
    }
    early_.erase(early_.begin(), below);
    expected_ = h.base;
    releaseInOrder(out);
  }

  if (h.seq < expected_) {
    out.acks.push_back(h.seq);  // our earlier ack was lost
    out.verdict = out.deliver.empty() ? Verdict::kDuplicate : Verdict::kDelivered;
    return out;
  }
  if (h.seq - expected_ >= kReorderLimit) {
    out.verdict = out.deliver.empty() ? Verdict::kTooFarAhead : Verdict::kDelivered;
    return out;
  }
  if (h.seq == expected_) {
    out.deliver.push_back(Delivery{h.flags, std::vector<uint8_t>(payload.begin(), payload.end())});
    out.acks.push_back(expected_);
    ++expected_;
    releaseInOrder(out);
    out.verdict = Verdict::kDelivered;
    return out;
  }
  if (early_.count(h.seq) == 0)
    early_.emplace(h.seq, Delivery{h.flags, std::vector<uint8_t>(payload.begin(), payload.end())});
  out.verdict = out.deliver.empty() ? Verdict::kBuffered : Verdict::kDelivered;
  return out;
}

void RecvStream::restart(uint64_t boot, uint32_t base, int64_t nowMs) {
  known_ = true;
  boot_ = boot;
  expected_ = base;
  lastHeardMs_ = nowMs;
  early_.clear();
}

void RecvStream::releaseInOrder(Outcome& out) {
  for (auto it = early_.find(expected_); it != early_.end(); it = early_.find(expected_)) {
    out.deliver.push_back(std::move(it->second));
    out.acks.push_back(expected_);
    early_.erase(it);
    ++expected_;
  }
  // Anything left below expected is a copy of something delivered.
  early_.erase(early_.begin(), early_.lower_bound(expected_));
}

}  // namespace kzprm
