// The two member timer jobs: the vote a local provider's time limit casts when
// its client has not voted (or its deactivate script has not ended) in time,
// and the deletion of a member after the current work.
//
// A provider owns its armed time-limit job (timeLimitExceededCallBack) until
// it runs; a member owns its delayed deletion (delayedDelete). Low priority,
// dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/values/boolean.h"

class SProvider;
class SVProtocol;
class SVSuppMember;
class TraceStream;

class STimeLimitVote : public DelayedJob {
 public:
  STimeLimitVote(SProvider* provider, SVProtocol* protocol, unsigned int timeLimit, Boolean deactivate);
  ~STimeLimitVote() override;
  // Casts kSuppVoteTimeLimit (kSuppVoteDeactTimeLimit for a script) for the
  // provider with the protocol's token, through RegisterVote(vote, false).
  void main() override;

  SProvider* myProvider;
  // The protocol may be gone when the job runs: its token is kept instead.
  std::uint64_t theProtocolSerial;
  SProtocolToken theToken;
  // Its address, for the trace lines only (never followed).
  const void* theProtocolAddress;
  unsigned int timeLimit;
  Boolean popped = gkFALSE;
  Boolean deactScript;
};

TraceStream& operator<<(TraceStream& ts, STimeLimitVote& v);

class SDelayedDeleteMember : public DelayedJob {
 public:
  SDelayedDeleteMember(SVSuppMember* victim, unsigned int waitTime);
  ~SDelayedDeleteMember() override = default;
  void main() override;

  SVSuppMember* victim;
  unsigned int waitTime;
};
