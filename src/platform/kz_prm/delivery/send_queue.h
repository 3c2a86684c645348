// The messages one sender has for one destination, in send order: a window of
// them in flight (numbered, sent, waiting for an ack) and the rest waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace kzprm {

// One send under one application handle; shared by its destinations.
struct SendJob {
  int32_t handle = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> bytes;
  int remaining = 0;  // destinations not yet settled
};

// One destination's copy of a send.
struct SendCopy {
  std::shared_ptr<SendJob> job;
  uint32_t seq = 0;        // 0 until it enters the window
  uint32_t datagram = 0;   // the first seq of the datagram it went in
  int64_t firstMs = 0;     // first transmission (restarted by a retry request)
  int64_t lastMs = 0;      // latest transmission
  uint32_t sends = 0;
  bool held = false;       // failed, waiting for the caller's decision
};

class SendQueue {
 public:
  using Iter = std::list<SendCopy>::iterator;

  void push(std::shared_ptr<SendJob> job);

  // Numbers the copies that enter a window of `window` and returns them; the
  // caller transmits each.
  std::vector<Iter> fillWindow(int window);

  // Fills a window of `window` datagrams: each new datagram takes the waiting
  // copies in order, at most maxCount of them and maxBytes in all, counting
  // each copy's message bytes and `overhead` (always at least one copy).
  // Returns the copies of each new datagram.
  std::vector<std::vector<Iter>> fillDatagrams(int window, size_t maxCount, size_t maxBytes, size_t overhead);

  // Lowest seq still in flight, else the next seq to be given.
  uint32_t base() const;

  // Removes the in-flight, not held copy with seq; returns its job or null.
  std::shared_ptr<SendJob> acknowledge(uint32_t seq);

  // In-flight copies due again (lastMs + interval reached) and copies past the
  // limit (firstMs + limit reached); held copies are neither.
  void collectDue(int64_t nowMs, int64_t intervalMs, int64_t limitMs, std::vector<Iter>* resend,
                  std::vector<Iter>* expired);

  // Earliest time something in flight becomes due, or -1.
  int64_t nextDue(int64_t intervalMs, int64_t limitMs) const;

  // Restarts the clocks of the copies in flight (a suspended node resumed).
  void restartClocks(int64_t nowMs);

  // The first held copy of handle, or end().
  Iter findHeld(int32_t handle);

  void erase(Iter it) { copies_.erase(it); }

  // Removes every copy of handle; returns how many.
  int purge(int32_t handle);

  // Removes and returns every copy.
  std::list<SendCopy> takeAll();

  Iter end() { return copies_.end(); }
  size_t size() const { return copies_.size(); }
  bool empty() const { return copies_.empty(); }

 private:
  std::list<SendCopy> copies_;  // in-flight ones first, in seq order
  uint32_t nextSeq_ = 1;
};

}  // namespace kzprm
