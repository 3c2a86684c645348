// Which protocol a provider failure becomes, with which reason, and in which
// queue it waits; and the group leader's batching of reported failures.
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/responsiveness_value.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
// A failure protocol for the provider, or null (traced) while none is built.
SFailureProtocol* makeFailure(SVProtocol::ESuppFailureReasons reason, SProvider* provider, SGroup* group) {
  // The maker is looked up on each call, and callers must test the result for null before they
  // queue it.
  auto maker = GetGroupProtocolMakers().failure;
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No failure protocol is built; failure of a provider not handled." << endl;
    return nullptr;
  }
  return maker(reason, provider, group);
}

// The value is cast without a range check, so why must already be one of the enum's values.
SVProtocol::ESuppFailureReasons reasonOf(int why) { return static_cast<SVProtocol::ESuppFailureReasons>(why); }
}  // namespace

// Returns gkTRUE only when the provider's waiting join was taken back and deleted. Each other path
// returns gkFALSE, also when a failure protocol was queued.
Boolean SGroup::ProviderSupplicantFailed(SProvider* provider, Boolean toldGLbyVote, Boolean conditional,
                                         int howFailed) {
  if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG | TRACE_DEBUG3) << "In group, provider's supplicant failed! Told GL by vote[" << toldGLbyVote
                                         << "]" << endl;
    WriteData(_traceStream);
    provider->WriteData(_traceStream);
  }
  // On the leader, a failure already told by vote builds nothing here. On other nodes it goes on
  // and is filed below as sent.
  if (toldGLbyVote && groupLeader) return gkFALSE;
  // The pointer comparison asks whether the running join is this provider's own. If it is, the
  // join cannot simply be withdrawn and a failure protocol is built; otherwise the leader takes
  // the join out of the queue.
  if (conditional && groupLeader && FailedProvidersJoinIsRunning(provider->GetProviderId()) != provider) {
    SJoinProtocol* join = CancelJoinProtocol(provider->GetProviderId(), kGroupReturnProtocol);
    if (!join) return gkFALSE;
    // With kGroupReturnProtocol the join is handed to this method, which must therefore delete it.
    join->DisownProtocol();
    delete join;
    return gkTRUE;
  }
  SFailureProtocol* failure = makeFailure(reasonOf(howFailed), provider, this);
  if (!failure) return gkFALSE;
  if (toldGLbyVote) {
    // The vote has already carried the news, so the protocol is only filed as sent and no re-drive
    // is armed. Without a vote it goes to the unsent queue, and the re-drive gets it moving.
    protocolManager->SaveSentProtocol(failure);
  } else {
    protocolManager->SaveUnsentProtocol(failure);
    EstablishDelayedProtocol(0);
  }
  return gkFALSE;
}

void SGroup::ProviderNodeFailed(SProvider* provider) {
  if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG | TRACE_DEBUG3) << "Provider failed due to its node failing!" << endl;
    provider->WriteData(_traceStream);
  }
  SFailureProtocol* failure = makeFailure(SVProtocol::kSuppFailureNodeGone, provider, this);
  if (failure) {
    // The leader queues the protocol as unsent for its own loop to work through. Another node
    // files it as already sent.
    if (groupLeader)
      protocolManager->SaveUnsentProtocol(failure);
    else
      protocolManager->SaveSentProtocol(failure);
  }
  // The flag is set and the re-drive armed even if makeFailure returned null, so neither step
  // depends on the protocol.
  if (sourceGroupSpecified) groupState |= kWaitingForSourceGroup;
  EstablishDelayedProtocol(0);
}

// The arrays run in parallel: why[i] is the reason for fProviders[i], and both must hold numFailed
// entries. An id that is not found may still belong to a joiner, so its join is looked for;
// providers that are found are gathered into as few failure protocols as batching allows.
void SGroup::ProvidersFailed(int numFailed, int* why, SProviderId* fProviders) {
  if (numFailed == 0) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "In SGroup::FailedProviders(), but failure count 0!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    return;
  }
  // The failure still being filled. The protocol manager does not know it until saveUnsent, so the
  // duplicate test below has to ask it separately.
  SFailureProtocol* current = nullptr;
  Boolean created = gkFALSE;
  auto saveUnsent = [this](SVProtocol* p) {
    protocolManager->SaveUnsentProtocol(p);
    EstablishDelayedProtocol(0);
  };
  for (int i = 0; i < numFailed; ++i) {
    SProviderId* id = &fProviders[i];
    SProvider* provider = FindProvider(id);
    if (!provider) {
      GS_TRACE(TRACE_FYI);
      WriteName(_traceStream);
      _traceStream << "Cannot find provider in our group to match provider id[" << *id << "] for failure!" << endl;
      if (TRACEABLE(TRACE_DEBUG3)) WriteData(_traceStream, TraceLevel(TRACE_DEBUG3));
      // A provider whose join is running has no entry in the group yet, but the join can no longer
      // be withdrawn. It gets a failure protocol of its own, never part of current, which enters
      // the queue ahead of the batch still open.
      SProvider* joiner = FailedProvidersJoinIsRunning(id);
      if (joiner) {
        joiner->MarkAsFailed(why[i]);
        joiner->GroupWasToldWeFailed();
        if (SFailureProtocol* f = makeFailure(reasonOf(why[i]), joiner, this)) saveUnsent(f);
        GS_TRACE(TRACE_FYI) << "Found failed provider " << *id
                            << " in currently executing join.  Saved failure protocol." << endl;
        continue;
      }
      // The unsent queue is searched first and the join queue only if that finds nothing. Either
      // way the join is removed and handed over, so it is deleted below.
      const int takeAndReturn = kGroupRemoveProtocol | kGroupReturnProtocol;
      SVProtocol* join = FindAndClearUnsentProtocol(id, SVProtocol::kProtJoin, takeAndReturn);
      if (join) {
        GS_TRACE(TRACE_FYI) << "Canceling failed provider's join protocol from unsent queue." << endl;
      } else {
        join = CancelJoinProtocol(id, takeAndReturn);
        if (join) GS_TRACE(TRACE_FYI) << "Canceling failed provider's join protocol from join queue." << endl;
      }
      if (join) {
        join->SetErrorCondition(SVProtocol::kProtErrJoinerDied);
        join->ProtocolIsInvalid();
        delete join;
      } else {
        GS_TRACE(TRACE_FYI) << "Failed provider already removed (via rejected join, we assume)." << endl;
      }
      continue;
    }
    // CastMeOut and ProviderNodeFailed build the failure for these two cases, so a report adds
    // nothing.
    if (provider->IsMemberBeingCastOut() || provider->IsMemberNodeFailed()) continue;
    // Reported again (by another daemon, or twice in one report) while its
    // failure is under way: one failure protocol takes it out, and deletes
    // the record; a second one would name the deleted record. A provider
    // of this node that voted its own failure has told the group too, but
    // no protocol was built for it: this report is the one that builds it.
    bool underWay = (current && current->MyFailureProtocol(provider)) ||
                    protocolManager->FailureOfProviderPending(provider);
    if (provider->ToldGroupWeFailed() && underWay) {
      GS_TRACE(TRACE_FYI) << "Provider " << *id << " is already failing; the report changes nothing." << endl;
      continue;
    }
    // Batching is decided by the attributes, so a group that has a known provider must have them.
    if (!attributes) {
      WriteData(_traceStream, TraceLevel(TRACE_FYI));
      ha_assert("NULL != attributes", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    Boolean batching = attributes->BatchLeavesAllowed() ? gkTRUE : gkFALSE;
    provider->MarkAsFailed(why[i]);
    provider->GroupWasToldWeFailed();
    // A failure names at most as many providers as its broadcast can.
    if (i != 0 && batching && created && current &&
        current->NumChangingMembers() < SDaemonMessage::MaxFailuresPerBroadcast()) {
      current->AppendChangingMember(provider, reasonOf(why[i]));
    } else {
      // The full or unbatchable failure is queued before the next one is opened. With batching on,
      // a limit of 2 and reports for A, B and C, A opens a failure, B is appended, and C finds 2 <
      // 2 false, so A and B are queued and C starts a new one.
      if (current) saveUnsent(current);
      current = makeFailure(reasonOf(why[i]), provider, this);
      // This is set even when makeFailure returned null, which is why the batching test checks
      // current as well.
      created = gkTRUE;
    }
  }
  // The last failure opened is still outside the queue when the loop ends.
  if (current) saveUnsent(current);
}

void SGroup::CastMeOut(SProvider* provider) {
  GS_TRACE(TRACE_DEBUG) << "Group has a provider being cast out!" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteData(_traceStream, TraceLevel(TRACE_DEBUG3));
  // Unlike ProviderNodeFailed, this queues the failure as unsent whether or not this node leads,
  // and arms the re-drive only if a protocol was built.
  SFailureProtocol* failure = makeFailure(SVProtocol::kSuppFailureSourceProcess, provider, this);
  if (!failure) return;
  protocolManager->SaveUnsentProtocol(failure);
  EstablishDelayedProtocol(0);
}

void SGroup::ChangedResponsivenessResult(SProvider* changer, SProviderId*, int rc) {
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Given responsiveness status is [" << ResponsivenessValueText(rc) << "]" << endl;
    changer->WriteData(_traceStream);
  }
  auto maker = GetGroupProtocolMakers().responsivenessAnnouncement;
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No responsiveness announcement is built; change not announced." << endl;
    return;
  }
  SAnnouncementProtocol* a = maker(rc, this, changer);
  // The maker may decline with null; then nothing is queued and no re-drive is armed.
  if (!a) return;
  protocolManager->SaveUnsentProtocol(a);
  EstablishDelayedProtocol(0);
}
