// The name server's timers: high-priority delayed jobs of seven kinds, at
// most one of each kind at a time, each registered in its own slot of gNS from
// construction to destruction. Destroying a timer cancels it. When a timer
// falls due the dispatcher calls NS::Timer with it and destroys it afterwards
// unless the action rescheduled it. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/node_id.h"

class TraceStream;

// Durations in seconds.
constexpr int kGrovelTime = 5;
constexpr int kGrovelTimes[6] = {5, 5, 5, 10, 20, 40};
constexpr int kMaxGrovelTime = 60;
constexpr int kPeonInsertingTime = 450;
constexpr int kNSInsertingTime = 300;
constexpr int kTakeOverTime = 1000000;
constexpr int kProclaimTime = 5;
constexpr int kNSDieTime = 30;
constexpr int kUncertainTime = 300;
constexpr int kPendingInsertTime = 305;

class NsTimer : public DelayedJob {
 public:
  enum ENsTimer : std::int32_t {
    kGrovel = 0,
    kInserting = 1,
    kCoronation = 2,
    kProclaim = 3,
    kDie = 4,
    kUncertain = 5,
    kPendingInsert = 6,
  };

  // Due sec/usec from now; fills its slot, which must be empty.
  NsTimer(ENsTimer type, unsigned long sec, unsigned long usec);
  // Empties its slot, which must hold this timer.
  ~NsTimer() override;

  void main() override;
  void trace() override;

  ENsTimer type;
};

// The die timer, carrying the reasons of a domain's dissolution.
class NsDieTimer : public NsTimer {
 public:
  NsDieTimer(ENsTimer type, unsigned long sec, unsigned long usec, const FFDCID* fid, const NodeId& betterDomId,
             const NodeId& myDomId);
  ~NsDieTimer() override;

  FFDCID reason_fcid;
  NodeId betterDomId;
  NodeId myDomId;
};

// "NsTimer::ENsTimer(5):kUncertain", or "...:Undefined NsTimer::ENsTimer".
TraceStream& operator<<(TraceStream& ts, NsTimer::ENsTimer t);
