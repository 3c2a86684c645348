// Many addresses tested for reachability together over one raw ICMP socket:
// one echo request a step, round-robin, at least ping_interval apart while
// replies are outstanding, an address asked again after host_interval, and
// given up half a second after its last of max_tries requests. The caller
// drives it: addTarget ..., initPing, doPingReceive until IsPingComplete.
// A collection belongs to the thread that drives it.
//
// Targets given as host names are resolved when the round starts (or when
// they are added during one), and replies are matched by address. Each
// collection's requests carry a sequence number of their own beside the
// process's identifier, so that collections running at the same time on
// other threads never take each other's replies.
#pragma once

#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/ping/kz_ping.h"

namespace dmg {

enum PingState_t { PING_NOT_STARTED = 0, PING_SENT = 1, PING_REACHABLE = 2, PING_UNREACHABLE = 3, PING_DISABLED = 4 };

struct PingTarget {
  char pAddr[46] = {};
  void* handle = nullptr;
  int subhandle = 0;
  PingState_t state = PING_NOT_STARTED;
  kz_ping_response response{};
  timeval send_time{};
  int num_pending = 0;
  char resolved[46] = {};  // dotted address of pAddr; empty when it has none
};

// Adds a signed number of microseconds to a time value.
void TIME_ADD(timeval* tick, long diff_usecs);

class PingCollection {
 public:
  // Over the kernel's raw socket and the time of day, unless a test gives its
  // own (both must outlive the collection).
  explicit PingCollection(IcmpPort* port = nullptr, PingClock* clock = nullptr);
  // The same with the first `num` of `addrs` as its targets, in order.
  PingCollection(int num, const char** addrs, IcmpPort* port = nullptr, PingClock* clock = nullptr);
  virtual ~PingCollection();
  PingCollection(const PingCollection&) = delete;
  PingCollection& operator=(const PingCollection&) = delete;

  // An address longer than 45 characters is cut (it then matches no reply).
  int addTarget(const char* addr, void* handle, int subh);
  void retryTarget(PingTarget* t);
  void disableTarget(PingTarget* t);
  PingTarget* findTarget(const char* addr);
  // Every target goes: the collection is empty, and not complete.
  void eraseAllTargets();
  // Defaults: maxtry below 2 -> 3; host interval up to 99999 us -> 800000;
  // ping interval up to 999 us -> 10000. The socket, or negative.
  virtual int initPing(int maxtry, long host_intv_usecs, long ping_intv_usecs);
  // One step; the target whose reply came in this step, or null.
  virtual PingTarget* doPingReceive(timeval* timeout);
  virtual int termPing();

  int getNumTargets() const { return static_cast<int>(targets_.size()); }
  PingTarget* getTarget(int i) { return i >= 0 && i < getNumTargets() ? targets_[i].get() : nullptr; }
  bool IsPingComplete() const { return complete_; }
  PingTarget* getLastTargetSent() const { return last_sent_; }
  PingTarget* getLastPingReceived() const { return last_received_; }
  int getNumCompleted() const { return completed_; }
  // Requests sent to targets still waiting for their reply.
  int getNumReplyOutstanding() const { return outstanding_; }
  // The sequence number this collection's requests carry.
  std::uint16_t getSequence() const { return seq_; }

 private:
  void resolve(PingTarget* t);
  PingTarget* matchReply(const char* respAddr);
  // A target leaves the sent state: its requests no longer await a reply.
  void leaveSent(PingTarget* t);

  IcmpPort* port_;
  PingClock* clock_;
  std::uint16_t ident_, seq_;
  std::vector<std::unique_ptr<PingTarget>> targets_;
  int sockfd_ = -1;
  int completed_ = 0;
  int outstanding_ = 0;
  int cursor_ = -1;
  timeval last_tick_{}, last_send_{};
  bool complete_ = false;
  long ping_interval_ = 10000, host_interval_ = 800000;
  int max_tries_ = 3;
  PingTarget* last_sent_ = nullptr;
  PingTarget* last_received_ = nullptr;
};

}  // namespace dmg
