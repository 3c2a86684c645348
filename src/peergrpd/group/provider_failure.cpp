// What a provider record does when it fails: its client died or said
// goodbye, its node failed, it is cast out, its responsiveness changed, it is
// expelled, or a failure protocol handles it (with the deactivate script).
// It records the failure, votes where its client no longer can, and tells
// its group once.
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/member_jobs.h"
#include "peergrpd/group/responsiveness_value.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_at_level.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
// Leaving, failed, node failed, rejected.
constexpr int kIgnoreCastOutMask = 0x1310;

// The reason line (when not already written), the provider and the
// protocol at hand, then the stop.
[[noreturn]] void providerFatal(SProvider* p, const char* line, const char* assertion, int at,
                                SVProtocol* protocol = nullptr) {
  if (*line) GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << line << endl;
  WriteAtLevel(_traceStream, TraceLevel(TRACE_FYI), [&] {
    p->WriteData(_traceStream);
    _traceStream << endl;
    if (protocol) {
      protocol->WriteData(_traceStream);
      _traceStream << endl;
    }
  });
  ha_assert(assertion, __FILE__, at, HA_BUILD_STAMP, nullptr);
}
}  // namespace

// Adds one status bit for the reason and clears none, so several failure states can hold at once
// and the order in which callers test them matters. A goodbye or a dead process also ends the wait
// for the source group; an unlisted reason changes nothing.
void SProvider::MarkAsFailed(int failReason) {
  switch (failReason) {
    case SVProtocol::kSuppFailureProviderGoodbye:
      groupStatus |= kMemberSaidGoodbye;
      sourceGroupDone = gkTRUE;
      break;
    case SVProtocol::kSuppFailureProcess:
      groupStatus |= kMemberFailed;
      sourceGroupDone = gkTRUE;
      break;
    case SVProtocol::kSuppFailureNodeGone:
      groupStatus |= kMemberNodeFailed;
      break;
    case SVProtocol::kSuppFailureSourceProcess:
      groupStatus |= kMemberBeingCastOut;
      break;
    default:
      break;
  }
}

// Records the failure that a running protocol is already handling, so that it is not announced
// again. It does nothing once the group has been told, and unlike MarkAsFailed it leaves
// sourceGroupDone alone.
void SProvider::RunningYourFailure(int fReason) {
  if (toldGroupWeFailed) return;
  switch (fReason) {
    case SVProtocol::kSuppFailureNodeGone: groupStatus |= kMemberNodeFailed; break;
    case SVProtocol::kSuppFailureProcess: groupStatus |= kMemberFailed; break;
    case SVProtocol::kSuppFailureSourceProcess: groupStatus |= kMemberBeingCastOut; break;
    default: break;
  }
  GroupWasToldWeFailed();
}

// Handles the loss of the client in three steps: record it, vote if a vote is still owed, then
// tell the group if it has not been told. A goodbye counts only when the provider is allowed to
// say it; otherwise the loss is treated as a process failure.
void SProvider::SupplicantFailed(Boolean byebye) {
  Boolean goodbye = byebye && ProviderIsAllowedToSayGoodbye();
  MarkAsFailed(goodbye ? SVProtocol::kSuppFailureProviderGoodbye : SVProtocol::kSuppFailureProcess);
  // The client is forgotten before the early returns below, so no later notice is sent to it even
  // when nothing else happens here.
  supplicant = nullptr;
  pid = 0;
  if (IsMemberLeaving()) {
    GS_TRACE(TRACE_DEBUG) << "Provider is leaving, so it's supplicant failure is unimportant." << endl;
    return;
  }
  // The status bit stays set, and YourExpelWasRejected reports the failure if the expel does not
  // go through.
  if (IsMemberBeingExpelled()) {
    GS_TRACE(TRACE_DEBUG) << "Provider being expelled, ignore supplicant failure at this point." << endl;
    return;
  }
  Boolean voted = gkFALSE;
  // In the provider's own failure protocol the vote depends on the deactivate script, so
  // DeactivateScriptOnFailure casts it instead.
  if (votingProtocol && votingProtocol->MyFailureProtocol(this)) {
    GS_TRACE(TRACE_DEBUG) << "I am an already failed provider (" << providerId
                          << "). This will be processed at DeactivateScript." << endl;
  } else if (needVote) {
    // The timer goes first, so that it cannot cast a second vote for the same phase.
    releaseTimeLimit(gkTRUE);
    Boolean ownFound = gkFALSE;
    // The group heard of the failure earlier without a vote, so a failure protocol for this
    // provider may still be unsent. The vote below now carries the news, and the protocol is moved
    // to the sent queue rather than left to be sent as well.
    if (toldGroupWeFailed && toldGroupWithoutVote && sGroup) {
      SVProtocol* moved = sGroup->FindAndClearUnsentProtocol(
          &providerId, SVProtocol::kProtFailureLeave,
          SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol | SGroup::kGroupMakeProtocolSent);
      if (moved) {
        ownFound = gkTRUE;
        GS_TRACE(TRACE_DEBUG) << "Moved failed provider's unsent failure protocol to sent queue" << endl;
      }
      toldGroupWithoutVote = gkFALSE;
    }
    // The "already" values are for a provider that entered this protocol as failed and had no
    // unsent protocol moved above. With failedButVoting set and no goodbye, nothing moved gives
    // kSuppVoteAlreadyFailed, while a moved protocol gives kSuppVoteProcessGone.
    SVote::ESuppVoteValue value;
    if (failedButVoting && !ownFound)
      value = goodbye ? SVote::kSuppVoteAlreadySaidGoodbye : SVote::kSuppVoteAlreadyFailed;
    else
      value = goodbye ? SVote::kSuppVoteSaidGoodbye : SVote::kSuppVoteProcessGone;
    VoteForTheProvider(value, votingProtocol, gkFALSE, 0);
    voted = gkTRUE;
  }
  if (!toldGroupWeFailed && sGroup) {
    int reason = goodbye ? SVProtocol::kSuppFailureProviderGoodbye : SVProtocol::kSuppFailureProcess;
    // A true result means this record is to go. Deletion is left to a job with zero wait because
    // this method, and its callers, are still using the object; a job armed earlier is deleted
    // first so that only one remains.
    if (sGroup->ProviderSupplicantFailed(this, voted, conditionalProvider, reason)) {
      delete delayedDelete;
      delayedDelete = new SDelayedDeleteMember(this, 0);
    }
    // Remembered so that a later call that does vote looks for the unsent protocol.
    if (!voted) toldGroupWithoutVote = gkTRUE;
  }
  GroupWasToldWeFailed();
}

// Records the node failure and returns whether a vote was handed to VoteForTheProvider. Once the
// group has been told, only a call that needs a vote goes further.
Boolean SProvider::NodeFailed(Boolean needVoteNow, Boolean lastMember) {
  MarkAsFailed(SVProtocol::kSuppFailureNodeGone);
  if (toldGroupWeFailed && !needVoteNow) return gkFALSE;
  Boolean voted = gkFALSE;
  if (needVoteNow) {
    // Zero stands for no vote. A failure not yet told gives kSuppVoteNodeGone; one already told
    // gives kSuppVoteFailureHandled for the last member and leaves 0 for the others, so they
    // return gkFALSE.
    int value = 0;
    if (!toldGroupWeFailed)
      value = SVote::kSuppVoteNodeGone;
    else if (lastMember)
      value = SVote::kSuppVoteFailureHandled;
    if (value != 0) {
      // The group's current protocol is stored in the member, not just passed on, because
      // RegisterRemoteVote drops a vote that finds votingProtocol null.
      if (!votingProtocol && sGroup) votingProtocol = sGroup->GetCurrentProtocol();
      VoteForTheProvider(value, votingProtocol, gkTRUE, nodeNum);
      voted = gkTRUE;
    }
  }
  if (!toldGroupWeFailed && !IsMemberLeaving() && sGroup) {
    sGroup->ProviderNodeFailed(this);
    GroupWasToldWeFailed();
  }
  return voted;
}

// Starts the cast-out of a provider whose source group is gone. It returns gkFALSE when another
// state takes precedence or an expel is running, and gkTRUE otherwise, even if the group had been
// told before.
Boolean SProvider::SourceProvidersGone() {
  // Set before the tests, so the end of the source group is noted even when the cast-out is
  // ignored.
  sourceGroupDone = gkTRUE;
  if (groupStatus & kIgnoreCastOutMask) return gkFALSE;
  MarkAsFailed(SVProtocol::kSuppFailureSourceProcess);
  // The cast-out bit is already set by now, so YourExpelWasRejected can call CastMeOut later.
  if (IsMemberBeingExpelled()) {
    GS_TRACE(TRACE_DEBUG) << "Provider being expelled, ignore cast-out at this point." << endl;
    return gkFALSE;
  }
  if (localMember) {
    // The vote in the provider's own protocol is left to DeactivateScriptOnFailure, as in
    // SupplicantFailed.
    if (votingProtocol && votingProtocol->MyFailureProtocol(this)) {
      GS_TRACE(TRACE_DEBUG) << "This is for me. I'll do it at DeactivateScript.  Skip this process at this point."
                            << endl;
    } else if (needVote) {
      releaseTimeLimit(gkTRUE);
      VoteForTheProvider(SVote::kSuppVoteSourceGone, votingProtocol, gkFALSE, 0);
    }
  } else {
    // Only the vote is skipped for a non-local member; the group is still told below.
    GS_TRACE(TRACE_DEBUG) << "Non-local member is being cast out. Ignore." << endl;
  }
  if (!toldGroupWeFailed && sGroup) {
    GS_TRACE(TRACE_FYI) << "Provider [" << providerId << "] being cast out." << endl;
    sGroup->CastMeOut(this);
    GroupWasToldWeFailed();
  }
  return gkTRUE;
}

// Returns gkTRUE when the result was passed to the group. For a conditional, failed or leaving
// provider, or one without a group, it is only traced; the first state that matches picks the
// wording.
int SProvider::ChangedResponsivenessResult(int rc) {
  const char* which = nullptr;
  if (conditionalProvider)
    which = "Conditional provider responsiveness changed to [";
  else if (IsMemberFailed())
    which = "Failed provider responsiveness changed to [";
  else if (IsMemberLeaving())
    which = "Leaving provider responsiveness changed to [";
  if (which || !sGroup) {
    GS_TRACE(TRACE_DEBUG) << (which ? which : "Group-less provider responsiveness changed to [")
                          << ResponsivenessValueText(rc) << "]" << endl;
    return gkFALSE;
  }
  sGroup->ChangedResponsivenessResult(this, &providerId, rc);
  return gkTRUE;
}

// The stored flag counts only while the provider is failed, cast out or saying goodbye. With none
// of these, as after a node failure alone, the answer is gkFALSE whatever the flag holds.
Boolean SProvider::DeactivateOnFailureRequired() const {
  if (IsMemberProcessFailed() || IsMemberBeingCastOut() || IsMemberSayingGoodbye()) return deact_on_failure_required;
  return gkFALSE;
}

// Decides in phase 1 whether this local provider's deactivate script must run, and resets what an
// earlier protocol left behind. DeactivateScriptOnFailure relies on these results in every phase,
// so calling this later is fatal.
void SProvider::PrepareForDeactivateOnFailure(SFailureProtocol* failure) {
  if (!localMember) return;
  if (failure->GetThisPhase() != 1) providerFatal(this, "This must be called at the first phase.", "_thisPhase == 1", __LINE__, failure);
  // Flag, proxy and requestors are cleared before the decision, so each path that does not set the
  // flag means no script.
  deact_on_failure_required = gkFALSE;
  proxy_agent = nullptr;
  SetRequestors(0, nullptr);
  if (sGroup) {
    if (!sGroup->DeactOnFailureAllowed()) {
      GS_TRACE(TRACE_DEBUG) << "Deactivate-On-Failure is not specified.  No deactivate script will be executed. "
                            << endl;
    } else if (IsMemberSayingGoodbye()) {
      // Goodbye is tested before process failure, so a provider with both bits set runs no script.
      GS_TRACE(TRACE_DEBUG) << "Provider said goodbye, no deactivate script will be executed." << endl;
    } else if (IsMemberProcessFailed()) {
      GS_TRACE(TRACE_DEBUG) << "Local provider (" << providerId << ") process is failed. "
                            << "The deactivate script will be executed. " << endl;
      deact_on_failure_required = gkTRUE;
    } else if (IsMemberBeingCastOut() && !supplicant) {
      // A cast-out provider needs the script only when its client is gone; a living client is left
      // to clean up by itself.
      GS_TRACE(TRACE_DEBUG) << "The provider is being castout and process is dead."
                            << "The deactivate script will be executed. " << endl;
      deact_on_failure_required = gkTRUE;
    } else if (IsMemberBeingCastOut()) {
      GS_TRACE(TRACE_DEBUG)
          << "Since the provider is being cast out but still alive, No deactivate-script will be executed" << endl;
    }
  }
  // A one-phase protocol has no later phase in which to report the script, so its result counts as
  // successful at once. With two phases it starts as not done, and phase 2 votes by whatever the
  // script has set by then.
  deactivateScriptResult = failure->GetNumPhases() == 1 ? EDeactResultSuccessful : EDeactResultNotDone;
  deactivateScriptExitCode = 0;
}

// Turns the script's result into a vote for a phase after the one that started it.
void SProvider::voteByScriptResult(SVProtocol* protocol) {
  int value;
  switch (deactivateScriptResult) {
    case EDeactResultSuccessful: value = SVote::kSuppVoteApprove; break;
    case EDeactResultBadExitCode: value = SVote::kSuppVoteDeactBadExit; break;
    case EDeactResultTimedOut: value = SVote::kSuppVoteDeactTimeLimit; break;
    default:
      GS_TRACE(TRACE_FYI) << "Deactivate script still outstanding!" << endl;
      // A script that has not ended votes like one that timed out, so the phase need not wait for
      // it.
      value = SVote::kSuppVoteDeactTimeLimit;
      break;
  }
  VoteForTheProvider(value, protocol, gkFALSE, 0);
}

// Drives the script through the failure protocol: phase 1 starts it and later phases vote by its
// result. Where no script is needed, the provider approves if a vote is wanted. A non-local
// provider or a wrong kind of protocol is fatal.
void SProvider::DeactivateScriptOnFailure(SFailureProtocol* failure) {
  if (!localMember) providerFatal(this, "Attempting to deactivate script on failure non-local provider!", "IsLocalMember()", __LINE__,
                                  failure);
  // A null protocol gets type -1, so the trace below can report it without following the pointer.
  int type = failure ? failure->GetType() : -1;
  if (!failure || (type != SVProtocol::kProtFailureLeave && type != SVProtocol::kProtCastOut)) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "Given failure protocol [" << static_cast<const void*>(failure)
                          << "]is NULL, or not an failure protocol!" << endl;
    providerFatal(this, "",
                  "(NULL != _failure) && (SVProtocol::kProtFailureLeave == _type || SVProtocol::kProtCastOut == _type)",
                  __LINE__, failure);
  }
  // Neither a dead process nor a cast-out is recorded, which leaves a goodbye or a node failure;
  // neither runs a script.
  if (!IsMemberProcessFailed() && !IsMemberBeingCastOut()) {
    GS_TRACE(TRACE_DEBUG) << (IsMemberSayingGoodbye() ? "Bypassing deactivate script since provider said goodbye."
                                                      : "Local process failed due to node failure!!")
                          << endl;
    if (needVote) {
      GS_TRACE(TRACE_DEBUG) << "Approval is voted for the failed provider" << endl;
      VoteForTheProvider(SVote::kSuppVoteApprove, failure, gkFALSE, 0);
    }
    return;
  }
  if (DeactivateOnFailureRequired()) {
    if (failure->GetThisPhase() == 1) {
      // The script is started once. If phase 1 comes here again with the count above 0, an owed
      // vote is given as approval instead.
      if (number_of_deactivate_script_fired == 0) {
        GS_TRACE(TRACE_DEBUG) << "DeactivateScript for the provider (" << providerId << ") will be executed. " << endl;
        RunTheDeactivateScript(failure);
      } else if (needVote) {
        GS_TRACE(TRACE_DEBUG) << "DeactivateScriptOnFailure for the provider (" << providerId
                              << ")  was already executed. " << "Vote APPROVE." << endl;
        VoteForTheProvider(SVote::kSuppVoteApprove, failure, gkFALSE, 0);
      }
    } else if (needVote) {
      GS_TRACE(TRACE_DEBUG) << " Time to vote using the exit code of script" << endl;
      voteByScriptResult(failure);
    }
    return;
  }
  // PrepareForDeactivateOnFailure found no need for a script, so there is no result to wait for.
  if (needVote) VoteForTheProvider(SVote::kSuppVoteApprove, failure, gkFALSE, 0);
}

void SProvider::YouAreBeingExpelled(unsigned short deactPhase) {
  groupStatus |= kMemberBeingExpelled;
  // Phase 0 means the expel runs no script, so the result is successful from the start; any other
  // phase leaves it open until the script ends.
  deactivateScriptResult = deactPhase != 0 ? EDeactResultNotDone : EDeactResultSuccessful;
  deactivateScriptExitCode = 0;
}

// Catches up on a failure that came during the expel. SupplicantFailed and SourceProvidersGone
// only set status bits while the expelled bit was on, so the group is told now that it is off.
void SProvider::YourExpelWasRejected() {
  groupStatus &= ~kMemberBeingExpelled;
  if (!IsMemberFailed() || toldGroupWeFailed || !sGroup) return;
  if (IsMemberProcessFailed() || IsMemberSayingGoodbye()) {
    int reason = IsMemberSayingGoodbye() ? SVProtocol::kSuppFailureProviderGoodbye : SVProtocol::kSuppFailureProcess;
    // A true result would ask for this record to be deleted, as in SupplicantFailed. That is not
    // expected here, so it stops the daemon.
    if (sGroup->ProviderSupplicantFailed(this, gkFALSE, conditionalProvider, reason))
      providerFatal(this, "", "!\"After expel rejected, SGroup::ProviderSupplicantFailed() returned TRUE!\"", __LINE__);
  } else if (IsMemberBeingCastOut()) {
    sGroup->CastMeOut(this);
  } else {
    // NodeFailed does not hold back for an expel, so there is no postponed report to make.
    GS_TRACE(TRACE_DEBUG) << "After expel rejected, provider node failed.  All should be ok." << endl;
    return;
  }
  // No vote went with this report, so a later SupplicantFailed that does vote must look for the
  // unsent protocol.
  toldGroupWithoutVote = gkTRUE;
  GroupWasToldWeFailed();
}

// Ends the life of the expelled provider: unless it is conditional, the object is deleted and the
// caller must not use it after the return.
void SProvider::YourExpelWasApproved(SGroup* oldGroup) {
  if (conditionalProvider) {
    GS_TRACE(TRACE_ERROR) << "Expelled a conditional provider!" << endl;
    return;
  }
  if (!(groupStatus & kMemberBeingExpelled))
    providerFatal(this, "Provider is not marked as being expelled!", "kMemberBeingExpelled & groupStatus", __LINE__);
  // This must precede the delete, since it uses the provider's id and status to find the failure
  // protocol still queued for it.
  if (IsMemberFailed() || IsMemberBeingCastOut()) dropExpelledFailureProtocol(oldGroup);
  delete this;
}

// As a rejected joiner's: the expelled provider's own failure protocol goes,
// told in the expel's words.
void SProvider::dropExpelledFailureProtocol(SGroup* group) {
  if (!group) return;
  if (localMember) {
    GS_TRACE(TRACE_FYI) << "Local provider [" << providerId << "] failed during it's approved expel protocol!" << endl;
    // The sent queue is tried first; a match there ends the search, and the unsent queue is not
    // touched.
    if (group->ClearSentProtocol(&providerId, SVProtocol::kProtFailureLeave)) {
      GS_TRACE(TRACE_DEBUG) << "Expelled provider's (" << providerId << ") sent failure protocol removed." << endl;
      return;
    }
    // Without kGroupMakeProtocolSent the protocol is taken out and handed back rather than moved,
    // so it has to be deleted here.
    SVProtocol* p = group->FindAndClearUnsentProtocol(&providerId, SVProtocol::kProtFailureLeave,
                                                      SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol);
    if (!p) {
      GS_TRACE(TRACE_DEBUG) << "Expelled provider (" << providerId << ") had no queued failure protocol." << endl;
      return;
    }
    GS_TRACE(TRACE_DEBUG) << "Expelled provider's (" << providerId << ") unsent failure protocol at ["
                          << static_cast<const void*>(p) << "]  removed." << endl;
    p->DisownProtocol();
    delete p;
    return;
  }
  GS_TRACE(TRACE_FYI) << "Remote provider [" << providerId << "] failed during it's expel protocol!" << endl;
  // The leader cancels the failure protocol through the group. Other nodes clear their own queues,
  // and only after a node failure or a cast-out.
  if (group->AmIGroupLeader()) {
    group->CancelFailureProtocol(&providerId, SGroup::kGroupDeleteProtocol, gkTRUE, 0);
    GS_TRACE(TRACE_DEBUG) << "Deleted failure protocol of expelled and failed remote joiner." << endl;
  } else if (IsMemberNodeFailed() || IsMemberBeingCastOut()) {
    // The unsent queue is searched only when the sent queue held no match.
    if (!group->ClearSentProtocol(&providerId, SVProtocol::kProtFailureLeave) &&
        group->FindAndClearUnsentProtocol(&providerId, SVProtocol::kProtFailureLeave, SGroup::kGroupDeleteProtocol))
      GS_TRACE(TRACE_DEBUG) << "Deleted remote provider's failure protocol from unsent queue." << endl;
  }
}

// Takes the client's place during its expel: depending on the phase it votes for the provider,
// runs the deactivate script or passes the notice on. SendMessage calls it for protocol notices
// while the expelled bit is set.
void SProvider::DeactivateTheProvider(SSuppNotice* notice, SVProtocol* expel) {
  if (!expel || expel->GetType() != SVProtocol::kProtExpel) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "Given expel protocol [" << static_cast<const void*>(expel)
                          << "]is NULL, or not an expel protocol!" << endl;
    providerFatal(this, "", "(NULL != _expel) && (SVProtocol::kProtExpel == _type)", __LINE__, expel);
  }
  if (!localMember) providerFatal(this, "Attempting to deactivate non-local provider!", "IsLocalMember()", __LINE__, expel);
  // A client below this level cannot take part in an expel, so reaching this point with one is
  // fatal.
  if (GetClientLevel() < ourSuppExpelLevel)
    providerFatal(this, "Attempting to deactivate back-level provider!", "ourSuppExpelLevel <= _cLevel", __LINE__,
                  expel);
  notice->StoreMemberToken(token, &providerId);
  unsigned short deactPhase = expel->GetExpelPhase();
  int thisPhase = expel->GetThisPhase();
  unsigned short numPhases = expel->GetNumPhases();
  unsigned short limit = expel->GetTimeLimit();
  bool final = notice->IsFinalProtocolNotice();

  if (deactPhase == 0) {
    if (thisPhase == 1) GS_TRACE(TRACE_DEBUG) << "No deactivate script to be executed during this expel protocol." << endl;
    // With no script, the open phase of a two-phase expel is approved on the client's behalf
    // without telling it. In the other cases the client, if there is one, gets the notice.
    if (numPhases == 2 && !final)
      VoteForTheProvider(SVote::kSuppVoteApprove, expel, gkFALSE, 0);
    else if (supplicant)
      supplicant->SendMessage(notice);
    return;
  }
  // A single phase has no voting round, so the script is started and the client told at once.
  // Phase 1 is the only deactivate phase that fits.
  if (numPhases == 1) {
    if (deactPhase != 1) {
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                            << "Have 1-phase expel, but deact phase is [" << deactPhase << "]" << endl;
      providerFatal(this, "", "1 == _deactPhase", __LINE__, expel);
    }
    RunTheDeactivateScriptForExpel(expel);
    if (supplicant) supplicant->SendMessage(notice);
    return;
  }
  // The voting is over by the final notice, so the client is only informed.
  if (final) {
    if (supplicant) supplicant->SendMessage(notice);
    return;
  }
  // With four phases and deactivate phase 2, phase 1 votes to continue, phase 2 starts the script
  // and phase 3 votes by its result.
  if (thisPhase < deactPhase)
    VoteForTheProvider(SVote::kSuppVoteContinue, expel, gkFALSE, 0);
  else if (thisPhase == deactPhase)
    RunTheDeactivateScript(expel, deactPhase, thisPhase, numPhases, limit);
  else
    voteByScriptResult(expel);
}
