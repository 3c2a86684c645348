// Processor time shares of the host: the idle, user, kernel and wait shares
// (percent) of the processor time that passed between two samples of the
// kernel's cumulative counters.
//
// Several consumers read the shares at once: every monitored attribute is
// sampled at its own reporting interval, and requests (the start of a
// monitoring, a query) ask for the current shares in between. With one
// previous sample for all, a report would measure only the time since
// whichever report came last: the monitor samples each share when it falls
// due, so a share registered a moment after another would be measured over a
// few milliseconds, one clock tick or none, and read 0 or 100 however busy
// the processors are (a condition on it would fire or never fire at random).
// So each monitored attribute keeps its own previous sample, and a request
// measures the most recent interval of at least `minInterval` without moving
// any monitored attribute's sample.
//
// Thread-safe (one mutex): monitors and requests report on different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace sysgauge::host {

struct CpuCounters {
  std::uint64_t idle = 0, user = 0, kernel = 0, wait = 0;
};

struct CpuShares {
  double idle = 0, user = 0, kernel = 0, wait = 0;
};

// The shares of the interval from `before` to `now`: a counter that went
// backwards counts 0; with no time passed, idle is 100 and the others 0.
CpuShares shares_between(const CpuCounters& before, const CpuCounters& now);

class CpuShareMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CpuShareMeter(Clock::duration minInterval = std::chrono::seconds(1)) : min_(minInterval) {}

  // A sample taken without reporting (the start of the daemon), so that the
  // first request measures from it rather than from boot.
  void note(const CpuCounters& now, Clock::time_point at = Clock::now());
  // The monitored attribute `id` starts: its interval starts at `now`.
  void start(int id, const CpuCounters& now, Clock::time_point at = Clock::now());
  void stop(int id);
  // Every monitored attribute stops (the monitoring daemon went away).
  void stopAll();
  // The periodic report of monitored attribute `id`: the shares since its
  // previous report (since its start; since boot when it never started).
  CpuShares periodic(int id, const CpuCounters& now, Clock::time_point at = Clock::now());
  // A request's shares: since the newest sample at least minInterval old (the
  // oldest one kept when all are newer; boot when there is none).
  CpuShares request(const CpuCounters& now, Clock::time_point at = Clock::now());

 private:
  struct Sample {
    Clock::time_point at;
    CpuCounters c;
  };
  void remember(const Sample& s);
  std::mutex mu_;
  Clock::duration min_;
  std::map<int, CpuCounters> monitored_;
  std::deque<Sample> recent_;  // oldest first
};

}  // namespace sysgauge::host
