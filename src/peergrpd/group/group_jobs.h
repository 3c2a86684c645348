// The group layer's timer jobs: the re-drive of a group record, a delayed
// join, and a delayed vote. Each is a low-priority DelayedJob (the timer
// queue deletes it after main), due at the next pass with a zero delay.
//
// Jobs never reach an object that is gone: the re-drive and delayed-join jobs
// are cancelled by their group's destructor; a provider's delayed vote is
// tracked by the provider and cancelled by its destructor; a tally-only vote
// names its group and protocol by serial and does nothing once either is
// gone or the protocol is no longer the group's current one.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/values/boolean.h"

class SGroup;
class SJoinProtocol;
class SProvider;
class SVProtocol;
class SVote;

class SDelayedProtocol : public DelayedJob {
 public:
  SDelayedProtocol(SGroup* group, unsigned int seconds);
  ~SDelayedProtocol() override = default;
  void main() override;

  SGroup* myGroup;
  unsigned int waitTime;
};

class SDelayedJoinProtocol : public DelayedJob {
 public:
  SDelayedJoinProtocol(SGroup* group, SJoinProtocol* join, unsigned int seconds);
  // A join still held (the job never ran) is deleted.
  ~SDelayedJoinProtocol() override;
  void main() override;

  SGroup* myGroup;
  SJoinProtocol* theJoin;
};

class SDelayedVote : public DelayedJob {
 public:
  // Takes the vote (vote becomes null). With tallyOnly the job only tallies
  // that protocol for forNode; otherwise the provider registers the vote
  // (remotely for forNode when remote).
  SDelayedVote(SProvider* provider, SVote*& vote, Boolean remote, NodeNum forNode,
               unsigned int seconds, SVProtocol* tallyOnly);
  // Deletes a vote still held; withdraws from its provider.
  ~SDelayedVote() override;
  void main() override;
  // The provider is going: the job does nothing when it runs.
  void ProviderGone() { myProvider = nullptr; }

  SProvider* myProvider;
  SVote* myVote;
  unsigned int waitTime;
  Boolean remoteVote;
  NodeNum nodeNum;
  // The tally-only target, by serial.
  std::uint64_t tallyGroup = 0;
  std::uint64_t tallyProtocol = 0;
  Boolean tallyOnly = gkFALSE;
};

