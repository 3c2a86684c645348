/*
 * Turns cumulative counters into percentages of the time between two samples. The meter keeps one
 * previous sample per monitored id and a short shared history; reports of both kinds add to the
 * history, but a request leaves the per-id samples alone.
 */
#include "sysgauged/host/cpu_shares.h"

namespace sysgauge::host {

namespace {
constexpr std::size_t kRecent = 16;

std::uint64_t delta(std::uint64_t before, std::uint64_t now) {
  // The unsigned difference is read as signed: 100 before and 90 now gives -10, which counts as 0.
  std::int64_t d = static_cast<std::int64_t>(now - before);
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}
}  // namespace

CpuShares shares_between(const CpuCounters& before, const CpuCounters& now) {
  std::uint64_t di = delta(before.idle, now.idle), du = delta(before.user, now.user),
                dk = delta(before.kernel, now.kernel), dw = delta(before.wait, now.wait);
  // Summing in long double avoids 64-bit overflow.
  long double total = static_cast<long double>(di) + du + dk + dw;
  CpuShares s;
  if (total == 0) {
    s.idle = 100.0;
    return s;
  }
  s.user = static_cast<double>(du * 100.0L / total);
  s.kernel = static_cast<double>(dk * 100.0L / total);
  s.wait = static_cast<double>(dw * 100.0L / total);
  // Idle is the remainder, so the shares add up to 100: deltas of 50 idle, 30 user and 20 kernel
  // give 50, 30 and 20. Rounding can leave it slightly below zero, hence the clamp.
  double idle = 100.0 - s.user - s.kernel - s.wait;
  s.idle = idle < 0 ? 0 : idle;
  return s;
}

// The caller must hold mu_.
void CpuShareMeter::remember(const Sample& s) {
  recent_.push_back(s);
  while (recent_.size() > kRecent) recent_.pop_front();
}

void CpuShareMeter::note(const CpuCounters& now, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  remember({at, now});
}

void CpuShareMeter::start(int id, const CpuCounters& now, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  monitored_[id] = now;
  remember({at, now});
}

void CpuShareMeter::stop(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  monitored_.erase(id);
}

void CpuShareMeter::stopAll() {
  std::lock_guard<std::mutex> lock(mu_);
  monitored_.clear();
}

CpuShares CpuShareMeter::periodic(int id, const CpuCounters& now, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  CpuCounters& prev = monitored_[id];  // zeros (boot) for an id never started
  CpuShares s = shares_between(prev, now);
  prev = now;
  remember({at, now});
  return s;
}

CpuShares CpuShareMeter::request(const CpuCounters& now, Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  CpuCounters base;
  if (!recent_.empty()) {
    base = recent_.front().c;
    // Searches newest first. With a minimum of 1 s and samples at 0, 5 and 9.5 s, a request at 10
    // s skips 9.5 and measures from 5.
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
      if (at - it->at >= min_) {
        base = it->c;
        break;
      }
  }
  CpuShares s = shares_between(base, now);
  // Stored after the base is chosen, so a request is never measured against itself.
  remember({at, now});
  return s;
}

}  // namespace sysgauge::host
