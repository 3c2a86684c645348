// The voting operations of the protocol base: local votes counted down on
// every node, each node's combined vote to the group leader, and the leader's
// tally that approves, rejects or continues a phase.
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/messages/voter_info.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/protocol_settings.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {

bool CollectsLists(SGroup* g) {
  if (!gCodeLevel.VoteListSupported() || g == nullptr || g->attributes == nullptr) return false;
  return (g->attributes->GetBatchControl() & PEER_GRP_COLLECT_ALL_RESULT) != 0;
}

void TraceVoterList(SVProtocol* p, const char* sep) {
  if (!TRACEABLE(TRACE_DEBUG)) return;
  GS_TRACE(TRACE_DEBUG) << "AddToVoterInfoList()." << endl;
  GS_TRACE(TRACE_DEBUG) << "numberOfVoterInfo=" << p->numberOfVoterInfo << endl;
  for (int i = 0; i < p->numberOfVoterInfo; ++i) {
    const VoterInfo& v = p->voterInfoList[i];
    GS_TRACE(TRACE_DEBUG) << "voterInfoList[" << i << "]:" << v.providerId << sep << "voteContents="
                          << v.voteContents << sep << "voteValue="
                          << static_cast<SVote::ESuppVoteValue>(v.voteValue) << sep
                          << "summaryCode=" << v.summaryCode << sep << "failurereason="
                          << v.failureReason << endl;
    if (v.stateValue.GetSize() > 0) {
      _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
      v.stateValue.WriteData(_traceStream);
      _traceStream << endl;
    }
    if (v.PBM.GetSize() > 0) {
      _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
      v.PBM.WriteData(_traceStream);
      _traceStream << endl;
    }
  }
}

}  // namespace

void SVProtocol::traceNonVotingVote(const SVote& vote) {
  GS_TRACE(TRACE_ERROR) << "Vote received on non-voting protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  // Writing a vote changes nothing in it.
  const_cast<SVote&>(vote).WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
}

void SVProtocol::RegisterVoteValue(const SVote& vote) {
  if (!(state & kPrStatContinuing)) {
    traceNonVotingVote(vote);
    return;
  }
  if (votingResults.ApplyVote(vote)) {
    --localVotesNeeded;
    GS_TRACE(TRACE_DEBUG3) << "Applied local vote, need [" << localVotesNeeded << "] more local votes."
                           << endl;
  } else {
    GS_TRACE(TRACE_DEBUG3) << "local Vote is not accepted. need [" << localVotesNeeded
                           << "] more local votes." << endl;
  }
  if (localVotesNeeded == 0) SendVoteToGL();
}

void SVProtocol::RegisterVoteValue(SVote& vote, SProviderId& providerId) {
  if (!(state & kPrStatContinuing)) {
    traceNonVotingVote(vote);
    return;
  }
  if (CollectsLists(myGroup)) {
    vote.SetSummaryCode();
    AddToVoterInfoList(vote, providerId);
    TraceVoterList(this, ", ");
  }
  RegisterVoteValue(static_cast<const SVote&>(vote));
}

void SVProtocol::SendVoteToGL() {
  if (myGroup == nullptr) return;
  if (myGroup->groupLeader) {
    if (state & kPrStatExecutingVoteSubmitted)
      GS_TRACE(TRACE_FYI) << "Resubmitting vote results to new GL (us) after GL failure." << endl;
    state |= kPrStatExecutingVoteSubmitted;
    TallyUpVotes(gMyNodeId.nodeNum);
    return;
  }
  if (state & kPrStatExecutingVoteSubmitted)
    GS_TRACE(TRACE_FYI) << "Resubmitting vote results to new GL after GL failure." << endl;
  state |= kPrStatExecutingVoteSubmitted;
  votingResults.SendToGL(myGroup, this);
}

void SVProtocol::RegisterVoteValue(const SVote& vote, unsigned short node) {
  if (!(state & kPrStatContinuing)) {
    traceNonVotingVote(vote);
    return;
  }
  if (myGroup == nullptr || !myGroup->groupLeader) {
    GS_TRACE(TRACE_ERROR) << "Received remote vote on non-GL node?" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return;
  }
  if (votingResults.ApplyVote(vote)) TallyUpVotes(node);
}

void SVProtocol::RegisterVoteValue(SVote& vote, unsigned short node, SProviderId& providerId) {
  bool counts = (state & kPrStatContinuing) && myGroup && myGroup->groupLeader;
  if (counts && CollectsLists(myGroup)) {
    AddToVoterInfoList(vote, providerId);
    TraceVoterList(this, ",");
  }
  RegisterVoteValue(static_cast<const SVote&>(vote), node);
}

void SVProtocol::TallyUpVotes(unsigned short votingNode) {
  if (myGroup == nullptr || myGroup->nodeTable == nullptr) return;
  int left = myGroup->nodeTable->RegisterVote(votingNode);
  if (left == -1) {
    GS_TRACE(TRACE_FYI) << "Vote not registered from node [" << votingNode << "] since not in map."
                        << endl;
    return;
  }
  GS_TRACE(TRACE_DEBUG3) << "vote received from node[" << votingNode << "] need [" << left
                         << "] more votes." << endl;
  if (left > 0) return;

  SVote::ESuppVoteValue v = votingResults.GetVoteResult();
  SVote::ESuppVoteValue d = votingResults.GetDefaultVote();
  failuresVoted = votingResults.FailuresIncluded();
  bool approved = false, rejected = false;

  if (failuresVoted || (state & kPrStatProvidersLost)) {
    failuresDuringProtocol = gkTRUE;
    if (d != SVote::kSuppVoteNoneGiven) {
      GS_TRACE(TRACE_DEBUG) << "Overriding default vote[" << currentDefaultVote << "] with voted default["
                            << d << "]" << endl;
      currentDefaultVote = d;
    }
    if (currentDefaultVote == SVote::kSuppVoteNoneGiven) {
      if (myGroup->attributes == nullptr) {
        GS_TRACE(TRACE_ERROR) << "No group attributes for the default vote." << endl;
        ha_assert("NULL != (myGroup->attributes)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
      }
      auto attrDefault = static_cast<SVote::ESuppVoteValue>(myGroup->attributes->GetDefaultVote());
      GS_TRACE(TRACE_DEBUG) << "Overriding default vote[" << currentDefaultVote << "] with voted default["
                            << attrDefault << "]" << endl;
      currentDefaultVote = attrDefault;
    }
    int f = failuresVoted ? votingResults.GetFailures() : 0;
    if (state & kPrStatProvidersLost) f |= kSuppFailureNodeGone;
    if (f & (kSuppFailureProcess | kSuppFailureNodeGone)) summaryCode |= PEER_GRP_PROVIDER_FAILED;
    if (f & kSuppFailureTimeLimit) {
      summaryCode |= PEER_GRP_TIME_LIMIT_EXCEEDED;
      if (timeOutProtocol == nullptr) {
        auto make = GetGroupProtocolMakers().timeLimitAnnouncement;
        timeOutProtocol = make ? make(myGroup) : nullptr;
        if (timeOutProtocol == nullptr)
          GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                                << "Ignoring time-limit offenders: no announcement protocol." << endl;
      }
      votingResults.ReportTimeLimits(timeOutProtocol);
    }
    if (f & kSuppFailureDeactBadExit) summaryCode |= PEER_GRP_DEACTIVATE_UNSUCCESSFUL;
    if (f & kSuppFailureDeactTimeLimit) summaryCode |= PEER_GRP_DEACTIVATE_TIME_LIMIT_EXCEEDED;

    if (currentDefaultVote == SVote::kSuppVoteReject) {
      GS_TRACE(TRACE_DEBUG) << "Overriding vote result[" << v << "] with default[" << currentDefaultVote
                            << "]" << endl;
      rejected = true;
      if (v == SVote::kSuppVoteReject) summaryCode |= PEER_GRP_EXPLICIT_REJECT;
      summaryCode &= ~PEER_GRP_DEFAULT_APPROVE;
      summaryCode |= PEER_GRP_DEFAULT_REJECT;
    } else if (v == SVote::kSuppVoteReject) {
      rejected = true;
      summaryCode &= ~PEER_GRP_DEFAULT_APPROVE;
      summaryCode |= PEER_GRP_EXPLICIT_REJECT;
    } else if (v == SVote::kSuppVoteApprove || v == SVote::kSuppVoteNoneGiven) {
      approved = true;
      summaryCode |= PEER_GRP_DEFAULT_APPROVE;
    }
  } else {
    if (v == SVote::kSuppVoteApprove) {
      approved = true;
      if (!failuresDuringProtocol) summaryCode |= PEER_GRP_EXPLICIT_APPROVE;
    } else if (v == SVote::kSuppVoteReject) {
      rejected = true;
      summaryCode |= PEER_GRP_EXPLICIT_REJECT;
    }
  }

  // A provider message of an earlier phase has been delivered already.
  if (havePBM) {
    delete providerMessage;
    providerMessage = nullptr;
    havePBM = gkFALSE;
  }
  // Voters that never decide would keep the protocol going for ever: past
  // the bound it is rejected. That is settled before the values are taken,
  // so that a rejection which may not carry them leaves the leader's copy
  // as its broadcast leaves the members'.
  bool pastBound = !approved && !rejected && thisPhase + 1 > ProtocolPhaseBound();
  if (pastBound) rejected = true;
  bool adoptValues = !rejected || (myGroup->CheckProvidersClientLevel(ourSuppPBMOnRejectLevel, gkFALSE) == 0 &&
                                   gCodeLevel.WeAreAtLeastThisLevel(
                                       static_cast<CodeLevel::ECodeLevel>(ourSuppPBMOnRejectLevel)));
  if (adoptValues) {
    if (votingResults.HaveStateValue()) {
      delete proposedStateValue;
      proposedStateValue = votingResults.GrabStateValue();
      newStateValue = gkTRUE;
      haveStateValue = gkTRUE;
    } else {
      newStateValue = gkFALSE;
    }
    if (votingResults.HavePBM()) {
      providerMessage = votingResults.GrabPBM();
      havePBM = gkTRUE;
    }
  }
  state &= ~(kPrStatExecutingPostBroadcast | kPrStatExecutingNeedsVotes | kPrStatExecutingVoteSubmitted);
  if (approved) {
    state |= kPrStatApproved;
    Approved();
  } else if (pastBound) {
    ++thisPhase;
    votingResults.ClearResults();
    GS_TRACE(TRACE_WARNING) << "Protocol reached phase [" << thisPhase << "] above the bound ["
                            << ProtocolPhaseBound() << "] without a decision; rejecting it." << endl;
    summaryCode |= PEER_GRP_DEFAULT_REJECT;
    state |= kPrStatRejected;
    Rejected();
  } else if (rejected) {
    state |= kPrStatRejected;
    Rejected();
  } else {
    ++thisPhase;
    votingResults.ClearResults();
    if (thisPhase == 42) {
      GS_TRACE(TRACE_FYI) << "The answer to life, the universe and everything: phase 42 reached." << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    }
    Continuing();
  }
}
