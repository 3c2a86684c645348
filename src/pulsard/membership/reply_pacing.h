// How often the daemon answers a peer that runs another configuration instance:
// at most one answer to an address per interval, and at most a few in all per
// second, so that a stream of such packets (whose sender fields can be forged)
// never becomes as many datagrams from this node. The caller answers only
// addresses of the configuration, which bounds the addresses kept here.
// Main thread only; the times are the protocol clock's.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <unordered_map>

class ReplyPacing {
 public:
  // per_address: the least time between two answers to one address; per_second:
  // the most answers in any one second.
  ReplyPacing(timeval per_address, int per_second);

  // Whether an answer to address may go at now; an answer allowed is counted.
  bool allow(std::uint32_t address, const timeval& now);
  // Answers refused so far.
  unsigned long refused() const { return refused_; }

 private:
  timeval per_address_;
  int per_second_;
  std::unordered_map<std::uint32_t, timeval> last_;
  timeval second_start_{0, 0};
  int in_second_ = 0;
  unsigned long refused_ = 0;
};
