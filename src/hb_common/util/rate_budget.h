// Budgets that bound how often something may happen: a token bucket for work that
// waits its turn (requests of local clients) and a line budget for logs that outside
// input can fill (a flood would wrap the logs and erase what came before).
#pragma once

#include <chrono>
#include <mutex>

// Tokens come at rate per second up to burst; each piece of work takes one. One
// owner thread; no lock.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  TokenBucket(double rate, double burst);
  // Takes a token when there is one.
  bool take(Clock::time_point now);
  // Whether a token is there, without taking it.
  bool ready(Clock::time_point now);
  // How long until the next token (zero when one is there).
  Clock::duration until_ready(Clock::time_point now);

 private:
  void refill(Clock::time_point now);
  double rate_, burst_, tokens_;
  Clock::time_point last_;
};

// At most lines_per_second lines a second pass, after a first burst of burst lines;
// what is left out is counted and handed to the next line that passes, so that the
// log says how much it misses. Any thread.
class LogBudget {
 public:
  LogBudget(double lines_per_second, double burst);
  // Whether the line may be written; when it may, left_out is the number of lines
  // left out before it (and the count starts again).
  bool allow(unsigned long& left_out);

 private:
  std::mutex mutex_;
  TokenBucket bucket_;
  unsigned long left_out_ = 0;
};
