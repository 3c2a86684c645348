// The group leader's scheduler: filing proposals into the queues and slots,
// batching joins and failures, choosing the next protocol and running it as
// the group's one executing protocol.
#include <vector>

#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

int SProtocolMgr::fDefaultProtocolArraySlots = 32;

// Passing 0 for slots picks the default of 32, and the same figure then sizes all six queues and
// goes with every later Add. The queues are built from protocolArraySlots, so the class must
// declare that member ahead of them: members are initialised in declaration order, not in the
// order listed here.
SProtocolMgr::SProtocolMgr(SGroup* group, int slots)
    : myGroup(group),
      protocolArraySlots(slots ? slots : fDefaultProtocolArraySlots),
      unsent("unsent", protocolArraySlots),
      sent("sent", protocolArraySlots),
      failure("failure", protocolArraySlots),
      join("join", protocolArraySlots),
      subscribe("subscribe", protocolArraySlots),
      announce("announce", protocolArraySlots) {
  if (TRACEABLE(TRACE_DEBUG) && myGroup) {
    GS_TRACE(TRACE_DEBUG) << "Constructed Protocol Manager for group:" << endl;
    GS_TRACE(TRACE_DEBUG);
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
}

// Empties the queues first, then the single slots, and the executing protocol last. EndedProtocol
// is not called on the group from here.
SProtocolMgr::~SProtocolMgr() {
  SProtocolQueue* queues[] = {&unsent, &sent, &failure, &join, &subscribe, &announce};
  for (SProtocolQueue* q : queues) {
    int n = q->DeleteAll();
    GS_TRACE(TRACE_FYI) << "Deleted " << n << " " << q->name << " protocols from the protocol manager."
                        << endl;
  }
  // The transient and reflection protocols are disowned first like the
  // queued ones, so that no proposer keeps a pointer to a deleted protocol;
  // the held reflection protocol is deleted too, or it would be lost.
  if (transientProtocol) {
    transientProtocol->DisownProtocol();
    delete transientProtocol;
    transientProtocol = nullptr;
  }
  if (sourceReflectionProtocol) {
    sourceReflectionProtocol->DisownProtocol();
    delete sourceReflectionProtocol;
    sourceReflectionProtocol = nullptr;
  }
  // The test keeps ClearExecutingProtocol from tracing an empty slot as something unusual.
  if (executingProtocol) ClearExecutingProtocol();
}

// Writes the manager's state and, when there is one, the offending protocol to the trace before
// the assertion is raised, so that the trace holds what led to it. Both traceLine and p may be
// null.
void SProtocolMgr::Fatal(const char* traceLine, SVProtocol* p, const char* assertion, const char* file,
                         int line) {
  if (traceLine) GS_TRACE(TRACE_FYI) << traceLine << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  if (p) p->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, file, line, HA_BUILD_STAMP, nullptr);
}

// Takes ownership of p. The error is set before ProtocolIsInvalid so that it is in place when that
// call runs. Callers either never filed p or have already emptied the slot that held it, which
// keeps the manager from pointing at a deleted protocol.
void SProtocolMgr::DropProtocol(SVProtocol* p, SVProtocol::ESVProtocolErrors error) {
  p->SetErrorCondition(error);
  p->ProtocolIsInvalid();
  if (myGroup) {
    ++myGroup->numberDroppedProtocols;
    ++myGroup->numberSProtMgrDropped;
  }
  delete p;
}

void SProtocolMgr::SaveProtocol(SSubscribeProtocol* p) { subscribe.Add(p, protocolArraySlots, this); }

void SProtocolMgr::SaveProtocol(SAnnouncementProtocol* p) { announce.Add(p, protocolArraySlots, this); }

// There is one slot for a source reflection and the newest one wins: an earlier one still waiting
// is disowned and deleted without an error being set. p must not be the protocol already held,
// since the slot is cleared before p is stored.
void SProtocolMgr::SaveProtocol(SReflectionProtocol* p) {
  ClearReflectionProtocol();
  sourceReflectionProtocol = p;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Saved a source reflection protocol:";
    p->WriteData(_traceStream);
  }
}

// Offers the new join to the queued ones in turn and files it separately if none accepts. With
// three joins queued and the second accepting, the result stays 3; if all refuse, it becomes 4.
// The manager owns newJoin from here on and may already have deleted it on return, so the caller
// must not use it again.
int SProtocolMgr::AddProtocol(SJoinProtocol* newJoin) {
  GS_TRACE(TRACE_DEBUG3) << "Adding a join protocol, now have [" << join.entries << "] joins." << endl;
  bool absorbed = false;
  if (join.entries > 0 && myGroup && myGroup->BatchingJoins()) {
    // The count is fixed beforehand because each join taken is added back, so the queue would not
    // run empty by itself.
    int n = join.entries;
    for (int i = 0; i < n; ++i) {
      auto* queued = static_cast<SJoinProtocol*>(join.Take());
      // Once one join has accepted, the others are not asked, otherwise the same joiners would be
      // in two batches.
      if (!absorbed && queued->BatchTogether(newJoin)) absorbed = true;
      join.Add(queued, protocolArraySlots, this);
    }
  }
  if (absorbed) {
    newJoin->DisownProtocol();
    delete newJoin;
  } else {
    join.Add(newJoin, protocolArraySlots, this);
  }
  return join.entries;
}

// Folds the new failure and the queued ones into as few protocols as the broadcast limit lets this
// single pass reach. Suppose a limit of 10, no shared members, a new failure of 2 and queued ones
// of 4, 8 and 3: the 4 absorbs the 2 (6), the 8 would make 14 and is set apart, and the 3 is
// absorbed (9). The queue ends with 8 and 9, and 2 is returned. newFailure may be deleted on the
// way.
int SProtocolMgr::AddProtocol(SFailureProtocol* newFailure) {
  GS_TRACE(TRACE_DEBUG3) << "Adding a failure protocol, now have [" << failure.entries << "] failures."
                         << endl;
  if (failure.entries > 0 && myGroup && myGroup->BatchingFailures()) {
    SFailureProtocol* survivor = newFailure;
    // A batch stays small enough for its broadcast to name every member.
    std::vector<SFailureProtocol*> apart;
    const int most = SDaemonMessage::MaxFailuresPerBroadcast();
    while (failure.entries > 0) {
      auto* queued = static_cast<SFailureProtocol*>(failure.Take());
      if (survivor->NumChangingMembers() + queued->NumChangingMembers() > most) {
        // It cannot go straight back on the queue, because the loop runs until the queue is empty
        // and would not end.
        apart.push_back(queued);
        continue;
      }
      // The larger batch absorbs the smaller one; on equal counts the queued one absorbs the
      // survivor and takes its place.
      if (survivor->NumChangingMembers() > queued->NumChangingMembers()) {
        survivor->BatchTogether(queued);
        queued->DisownProtocol();
        delete queued;
      } else {
        queued->BatchTogether(survivor);
        survivor->DisownProtocol();
        delete survivor;
        survivor = queued;
      }
    }
    for (SFailureProtocol* p : apart) failure.Add(p, protocolArraySlots, this);
    failure.Add(survivor, protocolArraySlots, this);
    // Reached whenever the batching branch ran, even if every queued failure was set apart, but
    // not when the failure was filed on an empty queue.
    myGroup->groupState &= ~SGroup::kImplicitFailureRejected;
  } else {
    failure.Add(newFailure, protocolArraySlots, this);
  }
  return failure.entries;
}

// Files a proposal in the one transient slot, or drops it with an error its proposer can be told.
// A token is current when the group's CompareProtocolTokens accepts it; without a group none is.
// The manager owns newProt in every case.
void SProtocolMgr::SaveTransientProtocol(SVProtocol* newProt) {
  bool newCurrent = myGroup && myGroup->CompareProtocolTokens(newProt->GetProtocolToken());
  // While a protocol runs, a proposal with the current token or the running protocol's own token
  // has lost the race and is dropped. One with another token goes on to the checks below.
  if (executingProtocol &&
      (newCurrent || newProt->GetProtocolToken() == executingProtocol->GetProtocolToken())) {
    GS_TRACE(TRACE_FYI) << "Group has already  another protcol running. Drop the new protocol." << endl;
    DropProtocol(newProt, SVProtocol::kProtErrOldSequence);
    return;
  }
  // A held proposal gives way only when nothing is executing, its own token is no longer current
  // and the new one's is. The new one is stored before the old one is dropped, so the slot does
  // not point at a protocol being deleted.
  if (executingProtocol == nullptr && transientProtocol &&
      !(myGroup && myGroup->CompareProtocolTokens(transientProtocol->GetProtocolToken())) && newCurrent) {
    GS_TRACE(TRACE_FYI) << "The current transient protocol is old. Replace it with the new one." << endl;
    SVProtocol* old = transientProtocol;
    transientProtocol = newProt;
    DropProtocol(old, SVProtocol::kProtErrOldSequence);
    return;
  }
  // Otherwise the first to arrive keeps the slot.
  if (transientProtocol == nullptr)
    transientProtocol = newProt;
  else
    DropProtocol(newProt, SVProtocol::kProtErrHasPendingProtocol);
}

// Ranks the work: announcements, then a transient protocol if nothing else waits, then failures,
// the source reflection and joins. A transient proposal does not wait its turn: with one join
// queued and no announcement, it is dropped with kProtErrHasPendingProtocol and the join is
// returned. The caller gets a protocol that is out of its queue or slot, or null when there is
// nothing to run; waiting subscriptions are not considered.
SVProtocol* SProtocolMgr::GetNextProtocol() {
  if (announce.entries > 0) return announce.Take();
  if (transientProtocol) {
    SVProtocol* t = transientProtocol;
    transientProtocol = nullptr;
    if (failure.entries == 0 && join.entries == 0 && sourceReflectionProtocol == nullptr) return t;
    DropProtocol(t, SVProtocol::kProtErrHasPendingProtocol);
  }
  if (failure.entries > 0) return failure.Take();
  if (sourceReflectionProtocol) {
    SVProtocol* r = sourceReflectionProtocol;
    sourceReflectionProtocol = nullptr;
    return r;
  }
  if (join.entries > 0) return join.Take();
  return nullptr;
}

// Matches the ranking in GetNextProtocol, where a queued failure goes before any join.
Boolean SProtocolMgr::JoinIsReady() { return join.entries > 0 && failure.entries == 0; }

// Asks only the failure at the head of the queue. This is more than a query: when that one is
// done, or none is queued, it also clears kWaitingForSourceGroup. A group that is not a target
// group gets false with its state untouched.
Boolean SProtocolMgr::HaveUnreadyFailures() {
  if (myGroup == nullptr || !myGroup->MeBeTargetGroup()) return gkFALSE;
  auto* oldest = static_cast<SFailureProtocol*>(failure.Peek());
  if (oldest && !oldest->SourceGroupDone()) return gkTRUE;
  myGroup->groupState &= ~SGroup::kWaitingForSourceGroup;
  return gkFALSE;
}

// Reads the queues in place through At, so neither their order nor any protocol's state changes.
Boolean SProtocolMgr::FailureOfProviderPending(const SProvider* provider) const {
  auto names = [provider](const SVProtocol* p) {
    return p && p->GetType() == SVProtocol::kProtFailureLeave && p->MyFailureProtocol(provider);
  };
  if (names(executingProtocol)) return gkTRUE;
  for (const SProtocolQueue* q : {&unsent, &sent, &failure})
    for (SProtIndex i = 0; i < q->entries; ++i)
      if (names(q->At(i))) return gkTRUE;
  return gkFALSE;
}

// Counts protocols, not joiners, so a batch of three joiners counts as one. With gl set it is the
// leader's join queue; otherwise the sent queue is turned once, and SaveSentProtocol puts each
// protocol back.
int SProtocolMgr::NumberOfPendingJoins(Boolean gl) {
  if (gl) return join.entries;
  int count = 0;
  int n = sent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = sent.Take();
    if (p->GetType() == SVProtocol::kProtJoin) ++count;
    SaveSentProtocol(p);
  }
  return count;
}

Boolean SProtocolMgr::ExecutingProtocolIsThisType(int protType) {
  return executingProtocol && executingProtocol->GetType() == protType;
}

// Takes ownership of p. StartingProtocol is matched by EndedProtocol here if p is invalid or
// completes within its first step; otherwise p stays in the slot and a later step, as in
// ExecuteCurrent, closes it.
void SProtocolMgr::ExecuteThisProtocol(SVProtocol* p) {
  if (TRACEABLE(TRACE_DEBUG) && myGroup) {
    GS_TRACE(TRACE_DEBUG) << "ExecuteThisProtocol(new=" << static_cast<const void*>(p)
                          << "): group=" << static_cast<const void*>(myGroup) << ", ";
    myGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  if (myGroup) myGroup->StartingProtocol();
  if (p->IsProtocolValid()) {
    p->SetProtocolToken(myGroup->protocolToken);
    // The slot is filled before Execute so that code reached from that step already finds p as the
    // executing protocol.
    executingProtocol = p;
    GS_TRACE(TRACE_DEBUG) << "Starting a protocol ptr=" << static_cast<const void*>(p) << endl;
    p->OrState(SVProtocol::kPrStatExecuting);
    p->Execute();
    // The step may have changed the executing protocol: read it again.
    if (executingProtocol && executingProtocol->IsProtocolCompleted()) {
      ClearExecutingProtocol();
      if (myGroup) myGroup->EndedProtocol();
    }
  } else {
    p->ProtocolIsInvalid();
    delete p;
    if (myGroup) myGroup->EndedProtocol();
  }
}

// Installs p without running it. On refusal p still belongs to the caller, who can tell only by
// looking at the executing protocol; once installed, the manager deletes it.
void SProtocolMgr::SetExecutingProtocol(SVProtocol* p) {
  if (TRACEABLE(TRACE_DEBUG) && myGroup) {
    GS_TRACE(TRACE_DEBUG) << "SetExecutingProtocol: group=" << static_cast<const void*>(myGroup) << ", ";
    myGroup->WriteName(_traceStream);
    _traceStream << " current protocol=" << static_cast<const void*>(executingProtocol)
                 << " new protocol=" << static_cast<const void*>(p) << endl;
  }
  if (executingProtocol) {
    // Refused rather than stopping the daemon: what announces a protocol
    // here is another daemon's broadcast, and a peer's message must not be
    // able to bring this daemon down. The caller sees it was not installed
    // and drops the broadcast with its "Ignoring" line.
    GS_TRACE(TRACE_FYI) << "GL sent us a protocol to execute, but there is a protocol here." << endl;
    if (TRACEABLE(TRACE_FYI)) {
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      p->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    }
    return;
  }
  if (myGroup) myGroup->StartingProtocol();
  executingProtocol = p;
}

void SProtocolMgr::ExecuteCurrent() {
  if (executingProtocol == nullptr) {
    GS_TRACE(TRACE_DEBUG3) << "No protocol to execute in ExecuteCurrent." << endl;
    return;
  }
  // A protocol that completed between calls is retired without another step.
  if (executingProtocol->IsProtocolCompleted()) {
    ClearExecutingProtocol();
    if (myGroup) myGroup->EndedProtocol();
    return;
  }
  executingProtocol->Execute();
  // Execute may have cleared or replaced the executing protocol, so the member is read again
  // instead of a saved pointer.
  if (executingProtocol && executingProtocol->IsProtocolCompleted()) {
    ClearExecutingProtocol();
    if (myGroup) myGroup->EndedProtocol();
  }
}

// Deletes the executing protocol but does not tell the group; callers whose group must know call
// EndedProtocol afterwards.
void SProtocolMgr::ClearExecutingProtocol() {
  if (executingProtocol == nullptr) {
    GS_TRACE(TRACE_FYI) << "SProtocolMgr::ClearExecutingProtocol(), but executingProtocol == NULL." << endl;
    if (TRACEABLE(TRACE_DEBUG)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
    return;
  }
  if (TRACEABLE(TRACE_DEBUG) && myGroup) {
    GS_TRACE(TRACE_DEBUG) << "ClearExecutingProtocol: group=" << static_cast<const void*>(myGroup) << ", ";
    myGroup->WriteName(_traceStream);
    _traceStream << " protocol=" << static_cast<const void*>(executingProtocol) << endl;
  }
  GS_TRACE(TRACE_DEBUG3) << "Clearing the now-completed executing protocol." << endl;
  SVProtocol* p = executingProtocol;
  // The slot is emptied before the protocol is disowned and deleted, so a call back into the
  // manager from either finds no protocol and cannot delete it twice.
  executingProtocol = nullptr;
  p->DisownProtocol();
  delete p;
}

void SProtocolMgr::ClearReflectionProtocol() {
  if (sourceReflectionProtocol == nullptr) return;
  sourceReflectionProtocol->DisownProtocol();
  delete sourceReflectionProtocol;
  sourceReflectionProtocol = nullptr;
}
