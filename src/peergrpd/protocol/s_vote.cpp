/*
 * Holds a vote on a protocol, either a single one or the running combination of many: the vote and
 * default values, an optional proposed state value and provider message, and a list of failing
 * providers with reasons. ApplyVote merges another vote in, and SetSummaryCode turns the result
 * into PEER_GRP bits. ClearResults then empties it for further votes but keeps the default value
 * and the failures that are not time limits. The two failure arrays run in parallel, and
 * failureSummary collects the FailureBit of their reasons.
 */
#include "peergrpd/protocol/s_vote.h"

#include <cstring>
#include <ostream>

#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "peergrpd/runtime/trace_at_level.h"

std::int32_t SVote::numberOfSVotesConstructed = 0;
std::int32_t SVote::numberOfSVotesDestructed = 0;

namespace {
// The line and the vote's dump have levels of their own: either may be
// written without the other.
void TraceMade(SVote* v, const char* text) {
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << text << endl;
  if (TRACEABLE(TRACE_DEBUG3)) v->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
}
}  // namespace

// Null for a value without a text; WriteVoteValue then prints the number instead.
const char* SVote::VoteText(ESuppVoteValue v) {
  switch (v) {
    case kSuppVoteFailureHandled: return "Failure handled";
    case kSuppVoteAlreadyFailed: return "Failed, but voting";
    case kSuppVoteDeactTimeLimit: return "Deact script time limit";
    case kSuppVoteTimeLimit: return "Time limit exceeded";
    case kSuppVoteDeactBadExit: return "Deact script bad exit";
    case kSuppVoteSaidGoodbye: return "Provider said goodbye";
    case kSuppVoteSourceGone: return "Source provider left";
    case kSuppVoteProcessGone: return "Provider process failed";
    case kSuppVoteNodeGone: return "Node died";
    case kSuppVoteNoneGiven: return "No vote value";
    case kSuppVoteApprove: return "Approve vote";
    case kSuppVoteContinue: return "Continue vote";
    case kSuppVoteReject: return "Reject vote";
    default: return nullptr;
  }
}

// Maps a failure reason to its bit in failureSummary. 0 is a known reason that adds no bit, while
// -1 means the value is no failure reason at all. Several reasons share kSuppFailureProcess, so
// the summary cannot tell them apart; the exact reason stays in failingReasons.
int SVote::FailureBit(ESuppVoteValue v) {
  switch (v) {
    case kSuppVoteFailureHandled: return 0;
    case kSuppVoteAlreadySaidGoodbye: return SVProtocol::kSuppFailureProviderGoodbye;
    case kSuppVoteAlreadyFailed: return SVProtocol::kSuppFailureProcess;
    case kSuppVoteDeactTimeLimit: return SVProtocol::kSuppFailureDeactTimeLimit;
    case kSuppVoteTimeLimit: return SVProtocol::kSuppFailureTimeLimit;
    case kSuppVoteDeactBadExit: return SVProtocol::kSuppFailureDeactBadExit;
    case kSuppVoteSaidGoodbye: return SVProtocol::kSuppFailureProviderGoodbye;
    case kSuppVoteSourceGone: return SVProtocol::kSuppFailureProcess;
    case kSuppVoteProcessGone: return SVProtocol::kSuppFailureProcess;
    case kSuppVoteNodeGone: return SVProtocol::kSuppFailureNodeGone;
    default: return -1;
  }
}

SVote::SVote() : GSTopObject("SVote_1") {
  ++numberOfSVotesConstructed;
  TraceMade(this, "Constructed an empty Vote.");
}

SVote::SVote(const SProtocolToken& token, ESuppVoteValue theVote, ESuppVoteValue defVote,
             int numVoters, unsigned stateLen, const char* state, unsigned pbmLen, const char* pbm)
    : GSTopObject("SVote_2"), protocolToken(token), numberOfVoters(numVoters) {
  ++numberOfSVotesConstructed;
  InitNormalVote(theVote, defVote, stateLen, state, pbmLen, pbm);
  TraceMade(this, "Constructed a normal vote.");
}

// Each failing provider counts as one voter here, so a vote naming 3 failures starts with
// numberOfVoters 3.
SVote::SVote(const SProtocolToken& token, const SProviderId* failedProvs,
             const ESuppVoteValue* failureVotes, int numFailures)
    : GSTopObject("SVote_3"), protocolToken(token), numberOfVoters(numFailures) {
  ++numberOfSVotesConstructed;
  InitFailureVote(failedProvs, failureVotes, numFailures);
  TraceMade(this, "Constructed a failure vote.");
}

SVote::SVote(const SProtocolToken& token, const SProviderId* failedProvs, ESuppVoteValue theVote,
             ESuppVoteValue defVote, const ESuppVoteValue* failureVotes, int numVoters,
             int numFailures, unsigned stateLen, const char* state, unsigned pbmLen, const char* pbm)
    : GSTopObject("SVote_4"), protocolToken(token), numberOfVoters(numVoters) {
  ++numberOfSVotesConstructed;
  // Has to run before InitFailureVote, because it ends in freeFailures and would otherwise throw
  // away the failure list just built.
  InitNormalVote(theVote, defVote, stateLen, state, pbmLen, pbm);
  if (numFailures >= 1) InitFailureVote(failedProvs, failureVotes, numFailures);
  TraceMade(this, "Constucted a combined vote:");
}

SVote::~SVote() {
  verify_magic_number("~SVote", __FILE__, __LINE__);
  ++numberOfSVotesDestructed;
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "Destructing a vote:" << endl;
  // The dump reads the proposed state value and message, so it comes before they are deleted.
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  freeFailures();
  delete proposedStateValue;
  delete proposedPBM;
}

// Leaves failureSlots at 0 along with the null arrays, so the next ApplyVote that brings failures
// is certain to allocate before it writes.
void SVote::freeFailures() {
  delete[] failingReasons;
  delete[] failingProviders;
  failingReasons = nullptr;
  failingProviders = nullptr;
  failureSlots = 0;
  numberFailingProviders = 0;
  failureSummary = 0;
}

void SVote::InitNormalVote(ESuppVoteValue theVote, ESuppVoteValue defVote, unsigned stateLen,
                           const char* state, unsigned pbmLen, const char* pbm) {
  voteValue = theVote;
  defaultVoteValue = defVote;
  // A proposal needs both a length and a pointer; if either is missing, no object is made and the
  // flag is left alone.
  if (stateLen != 0 && state != nullptr) {
    proposedStateValue = new SStateValue(state, stateLen);
    haveStateValue = gkTRUE;
  }
  if (pbmLen != 0 && pbm != nullptr) {
    proposedPBM = new SProviderMessage(pbm, pbmLen);
    havePBM = gkTRUE;
  }
  freeFailures();
}

// Allocates new arrays without releasing earlier ones, so the vote must hold none when this is
// called. A negative count is taken as 0, and at least fBaseFailureSlots slots are reserved so
// that small merges in ApplyVote need not reallocate.
void SVote::InitFailureVote(const SProviderId* failedProvs, const ESuppVoteValue* failureVotes,
                            int numFailures) {
  if (numFailures < 0) numFailures = 0;
  numberFailingProviders = numFailures;
  failureSlots = numFailures > fBaseFailureSlots ? numFailures : fBaseFailureSlots;
  failingReasons = new ESuppVoteValue[static_cast<std::size_t>(failureSlots)];
  failingProviders = new SProviderId[static_cast<std::size_t>(failureSlots)];
  failureSummary = 0;
  for (int i = 0; i < numFailures; ++i) {
    failingProviders[i] = failedProvs[i];
    failingReasons[i] = failureVotes[i];
    int bit = FailureBit(failureVotes[i]);
    // An unknown reason is traced and ends in the assertion. Its -1 must not reach the OR below,
    // where it would set every bit of the summary.
    if (bit < 0) {
      _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << "Unknown error vote[";
      WriteVoteValue(_traceStream, failureVotes[i], "");
      _traceStream << "] for proviId[" << failedProvs[i] << "]" << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      ha_assert("gkTRUE == gkFALSE", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    failureSummary |= bit;
  }
}

// Checks a raw number before it becomes an enumerator, by range and not value by value. Anything
// outside the range is traced as an error and becomes kSuppVoteNoneGiven, so the caller gets a
// value it can use either way.
SVote::ESuppVoteValue SVote::GetVoteValue(int vote) {
  if (vote >= kSuppVoteNoneGiven && vote <= kSuppVoteReject) return static_cast<ESuppVoteValue>(vote);
  GS_TRACE(TRACE_ERROR) << "Trying to convert vote value, got garbage[" << vote << "]" << endl;
  return kSuppVoteNoneGiven;
}

// Merges the given vote into this one and leaves the given one unchanged. A token mismatch answers
// gkFALSE before any field is touched; a given vote with the wild card token fits any protocol,
// and this vote keeps its own token.
Boolean SVote::ApplyVote(const SVote& vote) {
  if (vote.protocolToken == SVProtocol::fkWildCardProtocolToken()) {
    GS_TRACE(TRACE_DEBUG3) << "Applying submitted vote value using wild card protocol token." << endl;
  } else if (protocolToken != vote.protocolToken) {
    GS_TRACE(TRACE_FYI) << "Mismatched protocol tokens combining votes!\n"
                        << " given " << vote.protocolToken << " but we have " << protocolToken << endl;
    if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
    return gkFALSE;
  }
  numberOfVoters += vote.numberOfVoters;
  // The highest enumerator wins, so the order in which votes arrive does not matter. A reject, the
  // top of the range GetVoteValue accepts, is not displaced by any other vote from that range.
  if (vote.voteValue > voteValue) voteValue = vote.voteValue;
  // Unlike the vote value, the latest default given wins. The flag records that it arrived since
  // the last ClearResults, which decides whether SendToGL passes it on.
  if (vote.defaultVoteValue != kSuppVoteNoneGiven) {
    defaultVoteValue = vote.defaultVoteValue;
    defaultGivenThisPhase = gkTRUE;
  }
  // The first proposal is kept and later ones are ignored until ClearResults or GrabStateValue
  // makes room. A new object is built because each vote deletes its own.
  if (!haveStateValue && vote.haveStateValue && vote.proposedStateValue) {
    proposedStateValue = new SStateValue(*vote.proposedStateValue);
    haveStateValue = gkTRUE;
  }
  if (!havePBM && vote.havePBM && vote.proposedPBM) {
    proposedPBM = new SProviderMessage(*vote.proposedPBM);
    havePBM = gkTRUE;
  }
  if (vote.numberFailingProviders > 0) {
    failureSummary |= vote.failureSummary;
    int old = numberFailingProviders;
    int n = old + vote.numberFailingProviders;
    // Sized as if no provider were in both lists, so the append loop needs no check of its own.
    // With 3 failures held, 2 given and 5 slots, n is 5 and the arrays grow to 9; if one provider
    // is in both, the final count is 4.
    if (n >= failureSlots) {
      int grown = n + 4;
      auto* reasons = new ESuppVoteValue[static_cast<std::size_t>(grown)];
      auto* provs = new SProviderId[static_cast<std::size_t>(grown)];
      for (int i = 0; i < old; ++i) {
        reasons[i] = failingReasons[i];
        provs[i] = failingProviders[i];
      }
      delete[] failingReasons;
      delete[] failingProviders;
      failingReasons = reasons;
      failingProviders = provs;
      failureSlots = grown;
    }
    int appended = 0;
    for (int j = 0; j < vote.numberFailingProviders; ++j) {
      bool found = false;
      for (int i = 0; i < old; ++i) {
        if (failingProviders[i] == vote.failingProviders[j]) {
          // A provider already listed keeps one entry with the higher reason. The summary has both
          // bits by now, so it may hold a bit that no remaining reason stands for.
          if (vote.failingReasons[j] > failingReasons[i]) failingReasons[i] = vote.failingReasons[j];
          found = true;
          break;
        }
      }
      if (!found) {
        failingProviders[old + appended] = vote.failingProviders[j];
        failingReasons[old + appended] = vote.failingReasons[j];
        ++appended;
      }
    }
    numberFailingProviders = old + appended;
  }
  return gkTRUE;
}

// Prepares for the next round of votes. defaultVoteValue survives on purpose of the flag: with
// defaultGivenThisPhase lowered, it still counts in SetSummaryCode but SendToGL does not send it
// again. Providers listed for a time limit are dropped without being reported, while other
// failures stay.
void SVote::ClearResults() {
  voteValue = kSuppVoteNoneGiven;
  defaultGivenThisPhase = gkFALSE;
  summaryCode = 0;
  numberOfVoters = 0;
  delete proposedStateValue;
  proposedStateValue = nullptr;
  haveStateValue = gkFALSE;
  delete proposedPBM;
  proposedPBM = nullptr;
  havePBM = gkFALSE;
  ReportTimeLimits(nullptr);
}

// Takes the providers that exceeded the time limit off the list, first handing each to the
// announcement if there is one. With A at time limit, B process gone and C at time limit, A and C
// are announced and only B stays. To have them announced, call this before ClearResults, which
// removes them with a null announcement.
void SVote::ReportTimeLimits(SAnnouncementProtocol* announcement) {
  if (numberFailingProviders == 0 || !(failureSummary & SVProtocol::kSuppFailureTimeLimit)) return;
  // Allocated at the full failureSlots and not at the number kept, so that failureSlots still
  // describes the arrays when ApplyVote checks it.
  auto* reasons = new ESuppVoteValue[static_cast<std::size_t>(failureSlots)];
  auto* provs = new SProviderId[static_cast<std::size_t>(failureSlots)];
  int kept = 0;
  for (int i = 0; i < numberFailingProviders; ++i) {
    if (failingReasons[i] == kSuppVoteTimeLimit) {
      if (announcement)
        announcement->AppendChangingMember(&failingProviders[i], SVProtocol::kSuppFailureTimeLimit);
      continue;
    }
    reasons[kept] = failingReasons[i];
    provs[kept] = failingProviders[i];
    ++kept;
  }
  delete[] failingReasons;
  delete[] failingProviders;
  failingReasons = reasons;
  failingProviders = provs;
  numberFailingProviders = kept;
  // With the bit cleared, a second call returns at once until another time limit is merged in.
  failureSummary &= ~SVProtocol::kSuppFailureTimeLimit;
}

// Passes on to the group just the providers whose process is gone or who said goodbye, in one
// call. From process gone, time limit and goodbye, the group gets 2 entries. The vote's own list
// is not changed.
void SVote::RegisterFailures(SGroup* group) {
  if (numberFailingProviders == 0 || group == nullptr) return;
  auto* reasons = new int[static_cast<std::size_t>(numberFailingProviders)];
  auto* ids = new SProviderId[static_cast<std::size_t>(numberFailingProviders)];
  int count = 0;
  for (int i = 0; i < numberFailingProviders; ++i) {
    if (failingReasons[i] == kSuppVoteProcessGone)
      reasons[count] = SVProtocol::kSuppFailureProcess;
    else if (failingReasons[i] == kSuppVoteSaidGoodbye)
      reasons[count] = SVProtocol::kSuppFailureProviderGoodbye;
    else
      continue;
    ids[count] = failingProviders[i];
    ++count;
  }
  // The arrays are deleted right after this call, so the group may use the pointers only while it
  // runs. No call is made when nothing qualified.
  if (count > 0) group->ProvidersFailed(count, reasons, ids);
  delete[] reasons;
  delete[] ids;
}

void SVote::SendToGL(SGroup* group, SVProtocol* protocol) {
  // The leader's own vote is registered directly under its node number, without a message.
  if (group->AmIGroupLeader()) {
    protocol->RegisterVoteValue(*this, gMyNodeId.nodeNum);
    return;
  }
  // defaultVoteValue may be left from an earlier phase, so it is sent only if ApplyVote has set it
  // since the last ClearResults.
  ESuppVoteValue defaultToSend = defaultGivenThisPhase ? defaultVoteValue : kSuppVoteNoneGiven;
  SDaemonMessage message(SDaemonMessage::kVoteSubmissionMsg, group, protocol, protocol->GetProtocolToken(),
                         protocol->GetProposer());
  // With no voters, the proposals and failures are left out, even though ClearResults may have
  // kept failures from before.
  if (numberOfVoters == 0) {
    message.CreateVoteSubmission(voteValue, defaultToSend, 0, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    message.CreateVoteSubmission(voteValue, defaultToSend, numberOfVoters,
                                 haveStateValue ? proposedStateValue : nullptr,
                                 havePBM ? proposedPBM : nullptr, numberFailingProviders,
                                 failingReasons, failingProviders);
  }
}

// Hands ownership to the caller, who must delete the value; a second call answers null. Since the
// flag is cleared as well, ApplyVote can accept a new proposal afterwards.
SStateValue* SVote::GrabStateValue() {
  SStateValue* v = proposedStateValue;
  proposedStateValue = nullptr;
  haveStateValue = gkFALSE;
  return v;
}

SProviderMessage* SVote::GrabPBM() {
  SProviderMessage* m = proposedPBM;
  proposedPBM = nullptr;
  havePBM = gkFALSE;
  return m;
}

// kSuppVoteNoneGiven means that the provider is not on the failure list.
SVote::ESuppVoteValue SVote::GetFailureReason(const SProviderId& provId) const {
  for (int i = 0; i < numberFailingProviders; ++i) {
    if (failingProviders[i] == provId) {
      if (TRACEABLE(TRACE_DEBUG))
        GS_TRACE(TRACE_DEBUG) << "failingReason[" << i << "]=" << static_cast<int>(failingReasons[i])
                              << endl;
      return failingReasons[i];
    }
  }
  return kSuppVoteNoneGiven;
}

// Builds the code afresh from the current fields, so it must run before ClearResults wipes the
// vote value and the time limit entries. For one process gone, one time limit, no vote value and a
// default of reject, the code is PEER_GRP_PROVIDER_FAILED, PEER_GRP_TIME_LIMIT_EXCEEDED and
// PEER_GRP_DEFAULT_REJECT combined. A continue vote adds no bit.
int SVote::SetSummaryCode() {
  int code = 0;
  if (numberFailingProviders > 0) {
    if (failureSummary & (SVProtocol::kSuppFailureProcess | SVProtocol::kSuppFailureNodeGone))
      code |= PEER_GRP_PROVIDER_FAILED;
    if (failureSummary & SVProtocol::kSuppFailureTimeLimit) code |= PEER_GRP_TIME_LIMIT_EXCEEDED;
    if (failureSummary & SVProtocol::kSuppFailureDeactBadExit) code |= PEER_GRP_DEACTIVATE_UNSUCCESSFUL;
    if (failureSummary & SVProtocol::kSuppFailureDeactTimeLimit)
      code |= PEER_GRP_DEACTIVATE_TIME_LIMIT_EXCEEDED;
    if (voteValue == kSuppVoteReject)
      code |= PEER_GRP_EXPLICIT_REJECT;
    else if (voteValue == kSuppVoteApprove)
      code |= PEER_GRP_EXPLICIT_APPROVE;
    if (defaultVoteValue == kSuppVoteReject) {
      code &= ~PEER_GRP_DEFAULT_APPROVE;
      code |= PEER_GRP_DEFAULT_REJECT;
    } else if (defaultVoteValue == kSuppVoteApprove) {
      code &= ~PEER_GRP_DEFAULT_REJECT;
      code |= PEER_GRP_DEFAULT_APPROVE;
    }
  } else {
    // Without failing providers the default vote has no part in the code; a plain reject gives
    // PEER_GRP_EXPLICIT_REJECT alone.
    if (voteValue == kSuppVoteApprove) code |= PEER_GRP_EXPLICIT_APPROVE;
    if (voteValue == kSuppVoteReject) code |= PEER_GRP_EXPLICIT_REJECT;
  }
  summaryCode = code;
  return code;
}

// Label and text come out as in "Given vote:[Approve vote]". A value unknown to VoteText is shown
// by number, so the trace still tells what arrived.
TraceStream& SVote::WriteVoteValue(TraceStream& ts, ESuppVoteValue vote, const char* label) {
  ts << label << "[";
  const char* text = VoteText(vote);
  if (text)
    ts << text;
  else
    ts << "Unknown vote(" << static_cast<int>(vote) << ")?!?";
  return ts << "]";
}

TraceStream& SVote::WriteVoteSummary(TraceStream& ts) {
  WriteVoteValue(ts, voteValue, getmsg_peer_grp_peergrpd(33));
  ts << " ";
  return WriteVoteValue(ts, defaultVoteValue, getmsg_peer_grp_peergrpd(34));
}

// Same layout as WriteVoteSummary, but with fixed labels in place of those from the message
// catalog.
TraceStream& SVote::WriteCanonicalVoteSummary(TraceStream& ts) {
  WriteVoteValue(ts, voteValue, "Given vote:");
  ts << " ";
  return WriteVoteValue(ts, defaultVoteValue, "Default vote:");
}

// Failing providers are not part of this dump. The proposals are written only when both flag and
// pointer are set, so a vote whose values were grabbed can still be written.
TraceStream& SVote::WriteData(TraceStream& ts) {
  ts << "SVote:" << protocolToken << " number of voters[" << numberOfVoters << "]\n";
  WriteVoteSummary(ts);
  ts << endl;
  if (haveStateValue && proposedStateValue) {
    proposedStateValue->WriteData(ts);
    ts << endl;
  }
  if (havePBM && proposedPBM) {
    proposedPBM->WriteData(ts);
    ts << endl;
  }
  return ts << endl;
}

TraceStream& SVote::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& operator<<(TraceStream& ts, SVote& v) { return v.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, SVote& v) {
  v.WriteData(_traceStream);
  return os;
}

// The label is empty, so an approve vote prints as "[Approve vote]".
TraceStream& operator<<(TraceStream& ts, SVote::ESuppVoteValue v) {
  return SVote::WriteVoteValue(ts, v, "");
}
