// The provider's side of a protocol's votes: given and relieved of a voting
// protocol, notices routed to its client or to its failure handling, the vote
// time limit, votes registered (its client's, one cast on its behalf, one for
// its failed node), and the protocols its client proposes.
#include "peergrpd/group/group_jobs.h"
#include "peergrpd/group/member_jobs.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/runtime/sig_deact_child.h"
#include "peergrpd/runtime/trace_stream.h"

// Makes this the protocol the provider votes in and sets whether a vote is owed. The failure
// states are sorted out first, because some need no vote and others are voted for without the
// client.
void SProvider::SetVotingProtocol(SVProtocol* protocol) {
  votingProtocol = protocol;
  if (IsMemberFailed()) {
    GS_TRACE(TRACE_DEBUG) << "Failed provider getting voting protocol." << endl;
    if (IsMemberNodeFailed()) {
      // A provider whose node is gone cannot vote, so nothing waits for it here.
      needVote = votingParticipant = gkFALSE;
      return;
    }
    Boolean own = protocol && protocol->MyFailureProtocol(this);
    // In its own failure protocol the provider still owes a vote, which DeactivateScriptOnFailure
    // casts, so the protocol is not counted as active for the client.
    if (IsMemberProcessFailed() && own) {
      votedYet = gkFALSE;
      needVote = votingParticipant = gkTRUE;
      return;
    }
    if (!IsMemberBeingCastOut()) {
      if (IsMemberSayingGoodbye()) {
        GS_TRACE(TRACE_DEBUG) << "Member " << providerId << " is already said goobye." << endl;
        needVote = votingParticipant = gkTRUE;
        return;
      }
      // Makes SupplicantFailed choose the "already" vote values; the provider then goes on below
      // like a healthy one.
      failedButVoting = gkTRUE;
    } else if (localMember && own) {
      votedYet = gkFALSE;
      needVote = votingParticipant = gkTRUE;
      return;
    }
  }
  if (supplicant) {
    // Counts one more active protocol for the client; ClearVotingProtocol takes it off again.
    int n = supplicant->StartActiveProtocol();
    GS_TRACE(TRACE_DEBUG) << "Starting voting protocol, supplicant now has [" << n << "]." << endl;
  }
  votedYet = gkFALSE;
  needVote = votingParticipant = gkTRUE;
}

void SProvider::ClearVotingProtocol(SVProtocol* protocol) {
  if (!votingProtocol) {
    GS_TRACE(TRACE_DEBUG) << "Told to clear last voting protocol, but I have none!" << endl;
    return;
  }
  // A protocol that has since been replaced must not clear its successor.
  if (protocol != votingProtocol) return;
  // needVote and votedYet are left as they were, so a vote may still arrive with no protocol to
  // count it; the Register methods check for that.
  votingProtocol = nullptr;
  if (supplicant) {
    int n = supplicant->EndActiveProtocol();
    GS_TRACE(TRACE_DEBUG) << "Ended voting protocol, supplicant has [" << n << "] remaining." << endl;
  }
}

// Routes a notice to the client or, when the provider has failed or is being expelled, to the
// method that acts for it. The first matching state wins, so a failed node comes before an expel
// and an expel before a dead process.
void SProvider::SendMessage(SSuppNotice* notice) {
  if (!localMember) {
    GS_TRACE(TRACE_DEBUG) << "Non-local provider trying to send message...  Ignoring." << endl;
    return;
  }
  notice->StoreMemberToken(token, &providerId);
  bool responseWanted = notice->IsResponseWanted();
  // A notice that wants a response opens a new round of voting: the vote of the round before is
  // discarded and a new one is owed.
  if (responseWanted && votingParticipant) {
    delete lastVote;
    lastVote = nullptr;
    needVote = gkTRUE;
    votedYet = gkFALSE;
  } else if (!votingParticipant) {
    needVote = gkFALSE;
  }
  if (IsMemberNodeFailed()) {
    NodeFailed(gkFALSE, gkFALSE);
  } else if (IsMemberBeingExpelled() && notice->IsProtocolNotice()) {
    DeactivateTheProvider(notice, votingProtocol);
  } else if (IsMemberProcessFailed()) {
    SupplicantFailed(gkFALSE);
  } else if (IsMemberSayingGoodbye()) {
    SupplicantFailed(gkTRUE);
  } else if (IsMemberBeingCastOut() && notice->IsProtocolNotice() && !notice->IsFinalProtocolNotice()) {
    SourceProvidersGone();
  } else if (supplicant) {
    supplicant->SendMessage(notice);
    // The limit is armed only after the notice has gone out, and a limit of 0 means the client may
    // take as long as it needs.
    if (responseWanted && votingParticipant && votingProtocol && votingProtocol->GetTimeLimit() != 0)
      armTimeLimit(votingProtocol, votingProtocol->GetTimeLimit(), gkFALSE);
  } else {
    GS_TRACE(TRACE_FYI) << "Cannot send message as a non-failed local provider has no supplicant." << endl;
  }
}

// Takes over the vote and leaves the caller's pointer null on each path, whether the vote is
// counted or dropped. STimeLimitVote passes gkFALSE for the second argument because the job it
// would delete is the one running.
void SProvider::RegisterVote(SVote*& vote, int deleteTimeLimitExceededCallBack) {
  GS_TRACE(TRACE_DEBUG) << "Provider [" << providerId << "] casting vote!" << endl;
  auto drop = [&vote] {
    delete vote;
    vote = nullptr;
  };
  if (!needVote) {
    GS_TRACE(TRACE_DEBUG) << "Provider trying to vote, but no vote wanted." << endl;
    drop();
    return;
  }
  // A cast-out provider skips both the leaving test and the token check, which is why
  // votingProtocol can still be null further down.
  if (IsMemberBeingCastOut()) {
    GS_TRACE(TRACE_DEBUG) << "I'm being casted out  but will vote..." << endl;
  } else if (IsMemberLeaving()) {
    GS_TRACE(TRACE_DEBUG) << "Provider leaving, not allowed to vote." << endl;
    drop();
    releaseTimeLimit(deleteTimeLimitExceededCallBack);
    return;
  } else if (!votingProtocol || *vote->GetProtocolToken() != votingProtocol->GetProtocolToken()) {
    GS_TRACE(TRACE_DEBUG) << "Vote protocol token does not match voting protocol's token." << endl;
    drop();
    return;
  }
  releaseTimeLimit(deleteTimeLimitExceededCallBack);
  // A vote that arrives while the script is still running, such as one from the time limit,
  // settles the matter: the child is dropped and its result becomes timed out.
  if (deactivateChild) {
    dropDeactivateChild();
    deactivateScriptResult = EDeactResultTimedOut;
  }
  delete lastVote;
  lastVote = vote;
  vote = nullptr;
  // The flags are settled before the vote is counted, because counting it may move the protocol on
  // and the provider may not outlive that call.
  needVote = gkFALSE;
  votedYet = gkTRUE;
  if (votingProtocol) {
    votingProtocol->RegisterVoteValue(*lastVote, providerId);
  } else {
    // A late vote: the protocol was cleared (a fired time limit, say) while
    // the flags stayed as they were; there is nothing to count it in.
    GS_TRACE(TRACE_WEIRD) << "Cast-out provider [" << providerId << "] votes without a voting protocol; dropped."
                          << endl;
  }
}

// Counts a vote cast on the provider's behalf, without keeping it as lastVote. An unwanted vote is
// left with the caller, pointer unchanged, while a wanted one is deleted here after it is counted.
void SProvider::RegisterDelayedVote(SVote*& vote) {
  if (!needVote) {
    GS_TRACE(TRACE_DEBUG) << "Provider [" << providerId << "] casting unwanted delayed vote!" << endl;
    return;
  }
  releaseTimeLimit(gkTRUE);
  needVote = gkFALSE;
  votedYet = gkTRUE;
  if (votingProtocol)
    votingProtocol->RegisterVoteValue(*vote, providerId);
  else
    GS_TRACE(TRACE_DEBUG) << "Delayed vote for [" << providerId << "] finds no voting protocol; dropped." << endl;
  delete vote;
  vote = nullptr;
}

// Counts a vote for another node. It neither checks nor changes needVote and votedYet, and it
// deletes the vote even when there is no protocol.
void SProvider::RegisterRemoteVote(SVote*& vote, NodeNum node) {
  if (votingProtocol)
    votingProtocol->RegisterVoteValue(*vote, node, providerId);
  else
    GS_TRACE(TRACE_DEBUG) << "Remote vote for [" << providerId << "] node[" << node
                          << "] finds no voting protocol; dropped." << endl;
  delete vote;
  vote = nullptr;
}

// Builds a vote and queues it as a job instead of registering it at once, so the caller can finish
// its own changes first. A null protocol means no vote.
void SProvider::VoteForTheProvider(int val, SVProtocol* protocol, int remote, NodeNum node) {
  if (!protocol) {
    GS_TRACE(TRACE_DEBUG) << "No protocol exists for VoteForTheProvider() Node = " << node << endl;
    return;
  }
  SVote* vote = nullptr;
  // Negative values are failure reasons and go into the vote together with the provider's id;
  // others are plain votes.
  if (val < 0) {
    GS_TRACE(TRACE_DEBUG) << "We are submitting a implicit vote due to the failure" << endl;
    SVote::ESuppVoteValue reason = static_cast<SVote::ESuppVoteValue>(val);
    vote = new SVote(protocol->GetProtocolToken(), &providerId, &reason, 1);
  } else {
    vote = new SVote(protocol->GetProtocolToken(), static_cast<SVote::ESuppVoteValue>(val), SVote::kSuppVoteNoneGiven,
                     1, 0, nullptr, 0, nullptr);
  }
  if (remote)
    new SDelayedVote(this, vote, gkTRUE, node, 0, nullptr);
  else
    new SDelayedVote(this, vote, gkFALSE, 0xFFFF, 0, nullptr);

  // A provider that ran the script for others passes the same vote on to each of them. It skips
  // itself in the list, as it would otherwise call itself without end.
  if (DeactivateOnFailureRequired() && proxy_agent == this) {
    GS_TRACE(TRACE_DEBUG) << "I am a proxy agent, and  will now vote for the others. " << endl;
    for (int i = 0; i < number_of_requestors; ++i) {
      SProvider* r = requestors[i];
      if (!r || r == this) continue;
      GS_TRACE(TRACE_DEBUG) << "Proxy vote for " << *r->GetProviderId() << endl;
      r->VoteForTheProvider(val, protocol, remote, node);
    }
  }
}

// Owns the proposal from here on: it is either deleted or kept as lastRequest and submitted.
// Refusals set an error on the protocol first, except for a leaving provider or one without a
// group, where it is just deleted.
void SProvider::HandleProtocolProposalMessage(SProviderId* pId, SVProtocol* protocol) {
  protocol->SetProposer(this);
  protocol->SetGroup(sGroup);
  auto refuse = [protocol](SVProtocol::ESVProtocolErrors e) {
    protocol->SetErrorCondition(e);
    protocol->ProtocolIsInvalid();
    delete protocol;
  };
  if (!pId || *pId != providerId) {
    GS_TRACE(TRACE_FYI) << "Dropping protocol proposal: mismatched provider ids, mine:" << providerId << " given:";
    if (pId) _traceStream << *pId;
    _traceStream << endl;
    refuse(SVProtocol::kProtErrMismatchedIDs);
    return;
  }
  if (IsMemberLeaving()) {
    GS_TRACE(TRACE_FYI) << "Received protocol proposal from leaving provider, dropping it!" << endl;
    delete protocol;
    return;
  }
  if (!sGroup) {
    GS_TRACE(TRACE_ERROR) << "Received protocol proposal, but sGroup is NULL!" << endl;
    delete protocol;
    return;
  }
  // One proposal at a time: a second is refused while lastRequest is set.
  if (lastRequest) {
    GS_TRACE(TRACE_FYI) << "Dropping protocol proposal: this provider has a submitted protocol!" << endl;
    refuse(SVProtocol::kProtErrHasPendingProtocol);
    return;
  }
  if (!sGroup->CompareProtocolTokens(protocol->GetProtocolToken())) {
    GS_TRACE(TRACE_FYI) << "Dropping protocol proposal: back-level protocol token!" << endl;
    refuse(SVProtocol::kProtErrOldSequence);
    return;
  }
  if (IsMemberBeingCastOut()) {
    GS_TRACE(TRACE_FYI) << "Dropping protocol proposal: this provider is being cast out!" << endl;
    refuse(SVProtocol::kProtErrHasPendingProtocol);
    return;
  }
  // Stored before the submission, so lastRequest is already in place for whatever the group does
  // during that call.
  lastRequest = protocol;
  sGroup->SubmitProtocolProposal(protocol);
}
