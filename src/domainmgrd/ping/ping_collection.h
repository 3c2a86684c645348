// Many addresses tested for reachability together over one raw ICMP socket:
// one echo request a step, round-robin, at least ping_interval apart while
// replies are outstanding, an address asked again after host_interval, and
// given up half a second after its last of max_tries requests. The caller
// drives it: addTarget ..., initPing, doPingReceive until IsPingComplete.
// A collection belongs to the thread that drives it.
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
};

// Adds a signed number of microseconds to a time value.
void TIME_ADD(timeval* tick, long diff_usecs);

class PingCollection {
 public:
  PingCollection() = default;
  virtual ~PingCollection();
  PingCollection(const PingCollection&) = delete;
  PingCollection& operator=(const PingCollection&) = delete;

  // An address longer than 45 characters is cut (it then matches no reply).
  int addTarget(const char* addr, void* handle, int subh);
  void retryTarget(PingTarget* t);
  void disableTarget(PingTarget* t);
  PingTarget* findTarget(const char* addr);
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

 private:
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
