// One vote in an n-phase group protocol, and at the same time the holder into
// which votes are combined: a provider's vote, a failure vote the daemon casts
// for failed providers, a node's combined vote, and the GL's phase total.
//
// Votes combine to the strongest value (reject over continue over approve over
// no vote); the first proposed state value and provider message win; failures
// merge per provider keeping the worse reason. A vote owns its failure arrays
// and its value copies. Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class SAnnouncementProtocol;
class SGroup;
class SProviderMessage;
class SStateValue;
class SVProtocol;
class TraceStream;

class SVote : public GSTopObject {
 public:
  // The client's values 0..3 unchanged, and the daemon's failure votes.
  enum ESuppVoteValue : std::int32_t {
    kSuppVoteFailureHandled = -15,
    kSuppVoteAlreadySaidGoodbye = -13,
    kSuppVoteAlreadyFailed = -12,
    kSuppVoteDeactTimeLimit = -10,
    kSuppVoteTimeLimit = -8,
    kSuppVoteDeactBadExit = -7,
    kSuppVoteLiveness = -6,
    kSuppVoteSaidGoodbye = -5,
    kSuppVoteSourceGone = -4,
    kSuppVoteProcessGone = -3,
    kSuppVoteNodeGone = -2,
    kSuppVoteFailures = -1,
    kSuppVoteNoneGiven = 0,
    kSuppVoteApprove = 1,
    kSuppVoteContinue = 2,
    kSuppVoteReject = 3,
  };

  static constexpr int fBaseFailureSlots = 8;

  // Empty: no voters, no vote, no default (a protocol's accumulator).
  SVote();
  // Normal: value, default, voter count, optional state value and message
  // (copied when the length is non-zero and the bytes are given).
  SVote(const SProtocolToken& token, ESuppVoteValue theVote, ESuppVoteValue defVote, int numVoters,
        unsigned stateLen, const char* state, unsigned pbmLen, const char* pbm);
  // Failure: numFailures providers with their failure values; voters = numFailures.
  // A value that is not a failure vote is a fatal inconsistency.
  SVote(const SProtocolToken& token, const SProviderId* failedProvs,
        const ESuppVoteValue* failureVotes, int numFailures);
  // Combined: a node's vote with its failures (arrays copied).
  SVote(const SProtocolToken& token, const SProviderId* failedProvs, ESuppVoteValue theVote,
        ESuppVoteValue defVote, const ESuppVoteValue* failureVotes, int numVoters, int numFailures,
        unsigned stateLen, const char* state, unsigned pbmLen, const char* pbm);
  virtual ~SVote();
  SVote(const SVote&) = delete;
  SVote& operator=(const SVote&) = delete;

  // Client value 0..3 to the same internal value; anything else is traced
  // and becomes no vote.
  static ESuppVoteValue GetVoteValue(int vote);
  // Combines vote into this holder; false (holder unchanged) when the tokens
  // differ and vote does not carry the wild card.
  Boolean ApplyVote(const SVote& vote);
  // A new phase: no vote, no default given this phase, no values, no voters;
  // time-limit failures dropped. The default and other failures stay.
  void ClearResults();
  // Moves the time-limit failures out, into the announcement when given.
  void ReportTimeLimits(SAnnouncementProtocol* announcement);
  // Reports process-gone and said-goodbye failures to the group once.
  void RegisterFailures(SGroup* group);
  // Delivers the holder as this node's vote to the GL.
  void SendToGL(SGroup* group, SVProtocol* protocol);
  // Hands over the held state value / provider message (null when none).
  SStateValue* GrabStateValue();
  SProviderMessage* GrabPBM();
  // The failure value of the first entry equal to provId; no vote when none.
  ESuppVoteValue GetFailureReason(const SProviderId& provId) const;
  int SetSummaryCode();
  int GetSummaryCode() const { return summaryCode; }
  int GetFailures() const { return failureSummary; }
  ESuppVoteValue GetVoteResult() const { return voteValue; }
  ESuppVoteValue GetDefaultVote() const { return defaultVoteValue; }
  Boolean DefaultGivenThisPhase() const { return defaultGivenThisPhase; }
  int NumberOfVoters() const { return numberOfVoters; }
  Boolean HaveStateValue() const { return haveStateValue; }
  SStateValue* GetStateValue() const { return proposedStateValue; }
  Boolean HavePBM() const { return havePBM; }
  SProviderMessage* GetPBM() const { return proposedPBM; }
  const SProtocolToken* GetProtocolToken() const { return &protocolToken; }
  void SetProtocolToken(const SProtocolToken& token) { protocolToken = token; }
  Boolean FailuresIncluded() const { return numberFailingProviders > 0; }
  int NumberFailingProviders() const { return numberFailingProviders; }
  int FailureSlots() const { return failureSlots; }
  const SProviderId& FailingProvider(int i) const { return failingProviders[i]; }
  ESuppVoteValue FailingReason(int i) const { return failingReasons[i]; }

  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteVoteSummary(TraceStream& ts);
  virtual TraceStream& WriteCanonicalVoteSummary(TraceStream& ts);
  static TraceStream& WriteVoteValue(TraceStream& ts, ESuppVoteValue vote, const char* label);
  // The trace text of a value, or null when it has none.
  static const char* VoteText(ESuppVoteValue vote);
  // The failure-reason bit a failure vote adds; -1 when not accepted, 0 for
  // failure-handled.
  static int FailureBit(ESuppVoteValue vote);

  static std::int32_t numberOfSVotesConstructed;
  static std::int32_t numberOfSVotesDestructed;

 private:
  void InitNormalVote(ESuppVoteValue theVote, ESuppVoteValue defVote, unsigned stateLen,
                      const char* state, unsigned pbmLen, const char* pbm);
  void InitFailureVote(const SProviderId* failedProvs, const ESuppVoteValue* failureVotes,
                       int numFailures);
  void freeFailures();

  SProtocolToken protocolToken;
  ESuppVoteValue voteValue = kSuppVoteNoneGiven;
  ESuppVoteValue defaultVoteValue = kSuppVoteNoneGiven;
  Boolean defaultGivenThisPhase = gkFALSE;
  int numberOfVoters = 0;
  int summaryCode = 0;
  int numberFailingProviders = 0;
  int failureSummary = 0;
  int failureSlots = 0;
  ESuppVoteValue* failingReasons = nullptr;
  SProviderId* failingProviders = nullptr;
  Boolean haveStateValue = gkFALSE;
  SStateValue* proposedStateValue = nullptr;
  Boolean havePBM = gkFALSE;
  SProviderMessage* proposedPBM = nullptr;
};

TraceStream& operator<<(TraceStream& ts, SVote& v);
// Writes the vote into the daemon's trace, not into os, and returns os.
std::ostream& operator<<(std::ostream& os, SVote& v);
TraceStream& operator<<(TraceStream& ts, SVote::ESuppVoteValue v);
