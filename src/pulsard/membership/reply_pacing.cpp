#include "pulsard/membership/reply_pacing.h"

#include <iterator>

namespace {

long long usec_of(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

// Entries kept before the old ones are swept out.
constexpr std::size_t kSweepAt = 4096;

}  // namespace

ReplyPacing::ReplyPacing(timeval per_address, int per_second) : per_address_(per_address), per_second_(per_second) {}

bool ReplyPacing::allow(std::uint32_t address, const timeval& now) {
  const long long t = usec_of(now);
  const long long gap = usec_of(per_address_);
  if (t - usec_of(second_start_) >= 1000000 || t < usec_of(second_start_)) {
    second_start_ = now;
    in_second_ = 0;
  }
  auto it = last_.find(address);
  const bool address_ready = it == last_.end() || t - usec_of(it->second) >= gap || t < usec_of(it->second);
  if (!address_ready || in_second_ >= per_second_) {
    ++refused_;
    return false;
  }
  if (it == last_.end() && last_.size() >= kSweepAt) {
    for (auto e = last_.begin(); e != last_.end();)
      e = t - usec_of(e->second) >= gap ? last_.erase(e) : std::next(e);
  }
  last_[address] = now;
  ++in_second_;
  return true;
}
