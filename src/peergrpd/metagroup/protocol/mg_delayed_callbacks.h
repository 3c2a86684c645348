// The metagroup layer's deferred work: small timer jobs, each bound to one
// group record, that act on the group after the current event has been
// handled (a 0-second job runs in a later pass of the dispatch loop).
//
// A job names its group by the record's serial, not by pointer: a job whose
// group was destroyed before it ran does nothing. The restart-join and
// self-delete jobs are registered in the group (MGData.restartJoinProtocol,
// MGData.delayedDelete) from construction until their destructor clears the
// field; whoever deletes one cancels it. Jobs are created, run and deleted on
// the dispatch thread only; the loop deletes a job after main() unless it
// rescheduled itself.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/delayed_job.h"

class MGGroup;

class MGDelayedCallback : public DelayedJob {
 public:
  // Due delaySecs after the current time, on the low-priority queue.
  MGDelayedCallback(MGGroup* group, const char* name, unsigned long delaySecs);
  // The job's group, or null once the record is gone.
  MGGroup* group() const;
  // The job and its group's name.
  std::string Describe() const override;

 protected:
  std::uint64_t groupSerial = 0;
};

// Confirms a join to the group layer without asking the name server.
class MGDelayedLookupCallback : public MGDelayedCallback {
 public:
  explicit MGDelayedLookupCallback(MGGroup* group);
  void main() override;
};

// Repeats the name-server lookup with the kind of the last join.
class MGDelayedLookup : public MGDelayedCallback {
 public:
  explicit MGDelayedLookup(MGGroup* group);
  void main() override;
};

// Reports the group's GL to the name server.
class MGDelayedUpdate : public MGDelayedCallback {
 public:
  explicit MGDelayedUpdate(MGGroup* group);
  void main() override;
};

// Runs the delete protocol if the GL is still ready for it.
class MGDelayedDeleteProtocol : public MGDelayedCallback {
 public:
  explicit MGDelayedDeleteProtocol(MGGroup* group);
  void main() override;
};

// Retries a join that got no phase 1, every MGJoinRetrySeconds().
class MGDelayedRestartJoinProtocol : public MGDelayedCallback {
 public:
  // Registers itself in the group's restartJoinProtocol.
  explicit MGDelayedRestartJoinProtocol(MGGroup* group);
  ~MGDelayedRestartJoinProtocol() override;
  void main() override;
};

// Starts this node's voluntary departure after kMGSelfDeleteSeconds.
class MGDelayedSelfDelete : public MGDelayedCallback {
 public:
  // Registers itself in the group's delayedDelete, unless the group has one
  // already (then the job does nothing).
  explicit MGDelayedSelfDelete(MGGroup* group);
  ~MGDelayedSelfDelete() override;
  void main() override;
};

// Leaves the group after the grace period unless a local member joins it
// again meanwhile; for the name-server group only detaches the group layer.
void MGDeleteSelf(MGGroup* group);
