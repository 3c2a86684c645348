#include "hb_common/util/rate_budget.h"

#include <algorithm>

TokenBucket::TokenBucket(double rate, double burst)
    : rate_(rate > 0 ? rate : 1), burst_(burst >= 1 ? burst : 1), tokens_(burst_), last_(Clock::now()) {}

void TokenBucket::refill(Clock::time_point now) {
  if (now <= last_) return;
  const double secs = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(burst_, tokens_ + secs * rate_);
  last_ = now;
}

bool TokenBucket::take(Clock::time_point now) {
  refill(now);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool TokenBucket::ready(Clock::time_point now) {
  refill(now);
  return tokens_ >= 1;
}

TokenBucket::Clock::duration TokenBucket::until_ready(Clock::time_point now) {
  refill(now);
  if (tokens_ >= 1) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - tokens_) / rate_));
}

LogBudget::LogBudget(double lines_per_second, double burst) : bucket_(lines_per_second, burst) {}

bool LogBudget::allow(unsigned long& left_out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bucket_.take(TokenBucket::Clock::now())) {
    ++left_out_;
    return false;
  }
  left_out = left_out_;
  left_out_ = 0;
  return true;
}
