// The proposer's side of the protocol manager: shipping proposals to the
// group leader (GL) or into the GL's own queues, re-shipping after a take-over,
// matching the GL's broadcasts to local proposals, collisions, cancellation of
// failed members' joins and failures, and waiting subscriptions.
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Files a new proposal and also puts back one that was taken off the queue for inspection. The
// state must go with the queue: SendToGL checks for kPrStatUnsubmitted on everything it takes from
// here and calls Fatal otherwise.
void SProtocolMgr::SaveUnsentProtocol(SVProtocol* p) {
  unsent.Add(p, protocolArraySlots, this);
  p->SetState(SVProtocol::kPrStatUnsubmitted);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Stored unsent protocol, now have [" << unsent.entries << "] unsent." << endl;
    if (TRACEABLE(TRACE_DEBUG3)) p->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  }
}

// The counterpart for proposals already shipped: a protocol in this queue must carry
// kPrStatSubmitted, which the resend in SendToGL checks.
void SProtocolMgr::SaveSentProtocol(SVProtocol* p) {
  sent.Add(p, protocolArraySlots, this);
  p->SetState(SVProtocol::kPrStatSubmitted);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Stored sent protocol, now have [" << sent.entries << "] sent." << endl;
    if (TRACEABLE(TRACE_DEBUG3)) p->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  }
}

// Takes ownership of p, which may be deleted before this returns. On the group leader p goes into
// the leader's own queue or slot for its type; elsewhere it is sent to the leader and kept here
// until a broadcast is matched to it.
void SProtocolMgr::ShipTheProtocol(SVProtocol* p) {
  p->SetState(SVProtocol::kPrStatSubmitted);
  if (myGroup && myGroup->groupLeader) {
    ++myGroup->numberProtocolProposals;
    // The reported type alone decides the cast, so a protocol class must derive from the base that
    // belongs to the type it reports.
    switch (p->GetType()) {
      case SVProtocol::kProtFailureLeave:
      case SVProtocol::kProtCastOut:
        AddProtocol(static_cast<SFailureProtocol*>(p));
        return;
      case SVProtocol::kProtSourceStateReflection:
        SaveProtocol(static_cast<SReflectionProtocol*>(p));
        return;
      case SVProtocol::kProtJoin:
        AddProtocol(static_cast<SJoinProtocol*>(p));
        return;
      // These five kinds compete for the single transient slot, so SaveTransientProtocol may drop
      // p at once.
      case SVProtocol::kProtExpel:
      case SVProtocol::kProtLeave:
      case SVProtocol::kProtGroupAttributesChange:
      case SVProtocol::kProtStateValueChange:
      case SVProtocol::kProtProviderMessage:
        SaveTransientProtocol(p);
        return;
      case SVProtocol::kProtSubscribe:
        SaveProtocol(static_cast<SSubscribeProtocol*>(p));
        return;
      case SVProtocol::kProtVotingTimeLimit:
      case SVProtocol::kProtResponsiveness:
        SaveProtocol(static_cast<SAnnouncementProtocol*>(p));
        return;
      default:
        break;
    }
    _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "Usupported (at this time) protocol type [";
    p->WriteProtocolType(_traceStream);
    _traceStream << "]." << endl;
    if (TRACEABLE(TRACE_FYI)) {
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      p->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    }
    if (p->GetType() == SVProtocol::kProtFirstProtocolType)
      ha_assert("SVProtocol::kProtFirstProtocolType != _protocol->GetType()", __FILE__, __LINE__,
                HA_BUILD_STAMP, nullptr);
    // Nothing can run it: the proposer is told instead of losing it silently.
    DropProtocol(p, SVProtocol::kProtErrNotSupported);
    return;
  }
  // A subscription waits in the subscribe queue, where FulfillWaitingSubscribers finds it; it
  // already has the submitted state set above. Other kinds go to the sent queue, where
  // FindSentProtocol looks.
  p->SendToGL(gkTRUE);
  if (p->GetType() == SVProtocol::kProtSubscribe)
    subscribe.Add(p, protocolArraySlots, this);
  else
    SaveSentProtocol(p);
}

// Ships the unsent proposals and, when kGroupResendRequests is set, first ships the sent ones
// again to the new leader. The result counts protocols shipped, not those found: with two sent,
// three unsent and one of the latter invalid, a resend returns 4.
int SProtocolMgr::SendToGL() {
  int number = unsent.entries;
  bool resend = myGroup && (myGroup->groupState & SGroup::kGroupResendRequests);
  if (resend) {
    number += sent.entries;
    // A vote already submitted went to the failed leader, so it is sent again. That may complete
    // the running protocol, which is then retired as after a normal step.
    if ((myGroup->groupState & SGroup::kGroupRunningProtocol) && executingProtocol &&
        executingProtocol->WasVoteSubmitted()) {
      executingProtocol->SendVoteToGL();
      if (executingProtocol && executingProtocol->IsProtocolCompleted()) {
        ClearExecutingProtocol();
        myGroup->EndedProtocol();
      }
    }
  }
  if (number == 0) {
    GS_TRACE(TRACE_DEBUG3) << "In ProtocolMgr::SendToGL - no protocols to be sent." << endl;
    return 0;
  }
  int shipped = 0;
  if (resend) {
    if (TRACEABLE(TRACE_DEBUG3)) {
      GS_TRACE(TRACE_DEBUG3) << "Resending [" << sent.entries << "] sent protocols due to GL failure!" << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
    }
    // On a daemon that is not the leader, ShipTheProtocol puts each protocol back on this same
    // queue, so the count taken beforehand is what ends the loop.
    int n = sent.entries;
    for (int i = 0; i < n; ++i) {
      // Shipping or deleting one may take others off the queue.
      SVProtocol* p = sent.Take();
      if (!p) break;
      if (!(p->GetState() & SVProtocol::kPrStatSubmitted))
        Fatal("Sent protocol is not in sent state!", p, "SVProtocol::kPrStatSubmitted & pState", __FILE__,
              __LINE__);
      if (p->IsProtocolValid()) {
        ShipTheProtocol(p);
        ++shipped;
      } else {
        // A proposal that became invalid while it waited is told so and deleted instead of being
        // shipped; it does not count in the result.
        p->ProtocolIsInvalid();
        delete p;
      }
    }
    // Cleared once the sent queue has been gone through, so that the next call does not ship the
    // same proposals again.
    myGroup->groupState &= ~SGroup::kGroupResendRequests;
  }
  // Counted afresh, since resending may have taken protocols off this queue.
  int n = unsent.entries;
  for (int i = 0; i < n; ++i) {
    // Shipping or deleting one may take others off the queue.
    SVProtocol* p = unsent.Take();
    if (!p) break;
    if (!(p->GetState() & SVProtocol::kPrStatUnsubmitted))
      Fatal("Unsent protocol is not in unsent state!", p, "SVProtocol::kPrStatUnsubmitted & pState",
            __FILE__, __LINE__);
    if (p->IsProtocolValid()) {
      ShipTheProtocol(p);
      ++shipped;
    } else {
      p->ProtocolIsInvalid();
      delete p;
    }
  }
  GS_TRACE(TRACE_DEBUG3) << "Sent [" << shipped << "] protocols to the GL!" << endl;
  return shipped;
}

// Turns the queue once, takes out the first protocol with the given type and proposer, and hands
// it to the caller to own. putBack must refile on the same queue q, otherwise the rest would
// migrate to another one. Protocols without a proposer id cannot match, and later matches stay
// queued.
SVProtocol* SProtocolMgr::TakeFirstProposedBy(SProtocolQueue& q, SProviderId* pId, int protType,
                                              void (SProtocolMgr::*putBack)(SVProtocol*)) {
  SVProtocol* found = nullptr;
  int n = q.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = q.Take();
    if (found == nullptr && p->GetType() == protType && p->GetProposerId() && *p->GetProposerId() == *pId) {
      found = p;
      continue;
    }
    (this->*putBack)(p);
  }
  return found;
}

// Not a plain lookup: the protocol found leaves the sent queue and becomes the caller's to file
// again or delete.
SVProtocol* SProtocolMgr::FindSentProtocol(SProviderId* pId, int protType) {
  if (sent.entries == 0) {
    GS_TRACE(TRACE_DEBUG3) << "Trying to find sent protocol, but none are here." << endl;
    return nullptr;
  }
  return TakeFirstProposedBy(sent, pId, protType, &SProtocolMgr::SaveSentProtocol);
}

// Removes and deletes the proposal but returns its proposer, which is why the proposer is read
// before the protocol is disowned. Null means either that no proposal matched or that the match
// had no proposer.
SVSuppMember* SProtocolMgr::ClearSentProtocol(SProviderId* pId, int protType) {
  SVProtocol* p = FindSentProtocol(pId, protType);
  if (p == nullptr) return nullptr;
  SVSuppMember* proposer = p->GetProposer();
  p->DisownProtocol();
  GS_TRACE(TRACE_DEBUG3) << "Destroying a sent protocol, proposed by[" << *pId << "]" << endl;
  delete p;
  return proposer;
}

// Matches a leader's broadcast to the local proposal behind it and returns the proposer. With
// inError the proposal is given errCode and told it is invalid; otherwise it is removed quietly,
// since the broadcast protocol now stands for it. Either way the local copy is gone afterwards, so
// a second call for the same broadcast will not find it.
SVSuppMember* SProtocolMgr::FindLocalProtocol(SProviderId* pId, int protType, Boolean inError, int errCode) {
  if (inError) {
    SVProtocol* p = FindSentProtocol(pId, protType);
    if (p == nullptr) {
      GS_TRACE(TRACE_FYI) << "Cannot find local sent protocol that is in error!" << endl;
      GS_TRACE(TRACE_FYI) << "pId[" << *pId << "] type[" << protType << "] errCode[" << errCode << "]"
                          << endl;
      return nullptr;
    }
    SVSuppMember* proposer = p->GetProposer();
    p->SetErrorCondition(static_cast<SVProtocol::ESVProtocolErrors>(errCode));
    p->ProtocolIsInvalid();
    delete p;
    return proposer;
  }
  SVSuppMember* found = ClearSentProtocol(pId, protType);
  bool implicitMode = myGroup && (myGroup->groupState & SGroup::kImplicitFailureRejected);
  SProvider* cohort = myGroup ? myGroup->cohortProvider : nullptr;
  // For the group's cohort provider the result is final, even when null: neither the member lookup
  // nor the reincarnation mark below applies to it.
  if (cohort && *pId == *cohort->GetProviderId()) {
    if (!implicitMode)
      GS_TRACE(TRACE_WEIRD) << "Finding local protocol for pgsProvider, not in implicit failure mode." << endl;
    else if (found == nullptr)
      GS_TRACE(TRACE_WEIRD) << "Find local protocol for pgsProvider-proposed protocol, didn't find it." << endl;
    return found;
  }
  if (found == nullptr) {
    // In implicit failure mode a proposer without a local proposal is still accepted if it is a
    // member of the group.
    if (implicitMode && myGroup) found = myGroup->FindProvider(pId);
    if (found == nullptr) {
      // A join naming an id for which no local proposal exists is taken as a sign of a
      // reincarnated provider. The mark stays until FindLocalFailureProtocol handles the failure
      // of such a provider.
      if (protType == SVProtocol::kProtJoin) {
        beenReincarnated = gkTRUE;
        GS_TRACE(TRACE_FYI) << "Have reincarnated provider id " << *pId << " in bcast, no local protocol found."
                            << endl;
        return nullptr;
      }
      // Another daemon's broadcast names a proposer here that we have no
      // record of: the caller drops the broadcast's proposer.
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring proposer: Local provider id "
                            << *pId << "in bcast, but no local protocol found." << endl;
      return nullptr;
    }
  }
  return found;
}

// Finds the local member a broadcast failure is about, consuming the local proposal if there was
// one. Unlike FindLocalProtocol, it falls back to the group's member list in either mode, because
// a failure can be announced without anyone here having proposed it. failReason is used only in
// the trace.
SVSuppMember* SProtocolMgr::FindLocalFailureProtocol(SProviderId* pId, int failReason, int protType) {
  if (protType != SVProtocol::kProtFailureLeave) {
    GS_TRACE(TRACE_FYI) << "Looking for failure protocol, but given type [" << protType << "]" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("SVProtocol::kProtFailureLeave == (SVProtocol::ESVProtocolType)_protType", __FILE__, __LINE__,
              HA_BUILD_STAMP, nullptr);
  }
  SVSuppMember* found = ClearSentProtocol(pId, protType);
  SProvider* cohort = myGroup ? myGroup->cohortProvider : nullptr;
  if (cohort && *pId == *cohort->GetProviderId()) {
    bool implicitMode = myGroup->groupState & SGroup::kImplicitFailureRejected;
    if (!implicitMode)
      GS_TRACE(TRACE_WEIRD) << "Finding local protocol for pgsProvider, not in implicit failure mode." << endl;
    else if (found == nullptr)
      GS_TRACE(TRACE_WEIRD) << "Find local protocol for pgsProvider-proposed protocol, didn't find it." << endl;
    return found;
  }
  if (found == nullptr && myGroup) {
    if (!(myGroup->groupState & SGroup::kImplicitFailureRejected))
      GS_TRACE(TRACE_FYI) << "Running failure protocol for pId [" << *pId << "] reason[" << failReason
                          << "]-no local protocol found." << endl;
    SProvider* provider = myGroup->FindProvider(pId);
    if (provider == nullptr) {
      // Another daemon's broadcast: the caller drops the failure it names.
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring failure: Failed provider " << *pId
                            << " not found in group!" << endl;
      return nullptr;
    }
    // This failure settles the reincarnation noted when the join arrived, so the mark is cleared.
    if (provider->IsItAReincarnatedProvider()) {
      GS_TRACE(TRACE_FYI) << "Running failure for reincarnated provider " << *pId << endl;
      beenReincarnated = gkFALSE;
    }
    found = provider;
  }
  return found;
}

// The handling bits decide what becomes of the match. kGroupDeleteProtocol overrides the rest and
// returns null. kGroupReturnProtocol with kGroupRemoveProtocol gives the match to the caller;
// without the latter the caller gets a pointer to a protocol the unsent queue still owns. Give
// kGroupMakeProtocolSent together with kGroupRemoveProtocol, because otherwise the match is also
// put back as unsent.
SVProtocol* SProtocolMgr::FindAndClearUnsentProtocol(SProviderId* pId, int protType, int handling) {
  if (unsent.entries == 0) {
    GS_TRACE(TRACE_DEBUG3) << "Trying to find unsent protocol, but none are here." << endl;
    return nullptr;
  }
  SVProtocol* match = TakeFirstProposedBy(unsent, pId, protType, &SProtocolMgr::SaveUnsentProtocol);
  if (match == nullptr) return nullptr;
  if (handling & SGroup::kGroupDeleteProtocol) {
    match->DisownProtocol();
    GS_TRACE(TRACE_DEBUG3) << "Destroying an unsent protocol, proposed by[" << *pId << "]" << endl;
    delete match;
    return nullptr;
  }
  SVProtocol* result = (handling & SGroup::kGroupReturnProtocol) ? match : nullptr;
  if (handling & SGroup::kGroupMakeProtocolSent) SaveSentProtocol(match);
  if (!(handling & SGroup::kGroupRemoveProtocol)) SaveUnsentProtocol(match);
  if (result == nullptr && (handling & (SGroup::kGroupMakeProtocolSent)) == 0 &&
      (handling & SGroup::kGroupRemoveProtocol)) {
    // Removed and neither returned nor queued elsewhere: nobody would own it.
    match->DisownProtocol();
    delete match;
  }
  return result;
}

// Refuses local transient proposals that lost to the protocol carrying pTok. Kinds that are not
// transient, such as joins and failures, stay queued whatever their token. If pTok is held by one
// of three transient proposals in the queue, the other two are refused and 2 is returned.
int SProtocolMgr::TransientProtocolCollisions(const SProtocolToken& pTok) {
  if (sent.entries == 0) {
    GS_TRACE(TRACE_DEBUG3) << "No sent protocols to refuse as collisions." << endl;
    return 0;
  }
  int collided = 0;
  int n = sent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = sent.Take();
    if (!p) break;  // a deletion took others off the queue
    if (p->IsProtocolTransient() && p->GetProtocolToken() != pTok) {
      GS_TRACE(TRACE_DEBUG) << "Colliding a protocol proposal, current " << pTok << endl;
      if (TRACEABLE(TRACE_DEBUG3)) p->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
      if (myGroup) {
        ++myGroup->numberDroppedProtocols;
        ++myGroup->numberSProtMgrDropped;
      }
      // The error is set before the protocol is told, and the proposer is cut loose only after
      // that, just ahead of the deletion.
      p->SetErrorCondition(SVProtocol::kProtErrOldSequence);
      p->ProtocolIsInvalid();
      p->DisownProtocol();
      delete p;
      ++collided;
      continue;
    }
    // Survivors go back on the queue, so a full turn leaves just these.
    SaveSentProtocol(p);
  }
  return collided;
}

// Looks only in the running join, not in queued ones. Null means that no join is running or that
// this provider is not among its joiners.
SProvider* SProtocolMgr::FailedProvidersJoinIsRunning(SProviderId* pId) {
  if (executingProtocol == nullptr || executingProtocol->GetType() != SVProtocol::kProtJoin) return nullptr;
  return static_cast<SJoinProtocol*>(executingProtocol)->FindJoiner(pId);
}

// Withdraws one joiner from the leader's join queue. A join with that sole joiner is removed whole
// and, by handling, deleted or returned. From a batch of A, B and C, cancelling B leaves A and C
// queued, and with kGroupReturnProtocol a new join for B alone is returned. Null can therefore
// also follow a successful cancellation.
SJoinProtocol* SProtocolMgr::CancelJoinProtocol(SProviderId* pId, int handling) {
  SJoinProtocol* result = nullptr;
  bool found = false;
  int n = join.entries;
  for (int i = 0; i < n; ++i) {
    auto* queued = static_cast<SJoinProtocol*>(join.Take());
    // After the first hit the rest are only put back, so the queue still makes its full turn.
    if (found) {
      join.Add(queued, protocolArraySlots, this);
      continue;
    }
    int left = -1;
    SProvider* joiner = queued->CancelJoiner(pId, &left);
    if (left == -1) {
      join.Add(queued, protocolArraySlots, this);
    } else if (left == 0) {
      // The joiner was not taken out of its protocol here, so the protocol itself is what gets
      // deleted or returned, and it must not be queued again.
      found = true;
      if (handling & SGroup::kGroupDeleteProtocol) {
        queued->DisownProtocol();
        GS_TRACE(TRACE_DEBUG3) << "Destroying an unsent protocol, proposed by[" << *pId << "]" << endl;
        delete queued;
      } else if (handling & SGroup::kGroupReturnProtocol) {
        result = queued;
      } else {
        queued->DisownProtocol();
        delete queued;
      }
    } else {
      found = true;
      join.Add(queued, protocolArraySlots, this);
      if ((handling & SGroup::kGroupReturnProtocol) && joiner) {
        // Until a maker is registered no separate join can be built and the result stays null,
        // though the joiner has already left the batch.
        auto make = GetGroupProtocolMakers().remoteJoin;
        if (make) {
          result = make(joiner, myGroup, gkFALSE);
          GS_TRACE(TRACE_FYI) << "Created a new join to cancel a joiner from a batched join." << endl;
        }
      }
    }
  }
  return result;
}

// Does for failures what CancelJoinProtocol does for joins. It searches the unsent queue first,
// and the leader's failure queue only if searchBoth is set and nothing was found there. reason is
// used only for the new failure made when a member is split off a batch.
SFailureProtocol* SProtocolMgr::CancelFailureProtocol(SProviderId* pId, int handling, Boolean searchBoth,
                                                      SVProtocol::ESuppFailureReasons reason) {
  SFailureProtocol* result = nullptr;
  bool found = false;
  // Sets keep to tell the loops whether f still belongs in its queue. When keep comes back false,
  // f has been deleted or has become the result, and the loop must not touch it.
  auto ask = [&](SFailureProtocol* f, bool& keep) {
    int left = -1;
    SProvider* member = f->CancelFailure(pId, &left);
    if (left == -1) {
      keep = true;
      return;
    }
    found = true;
    if (left == 0) {
      keep = false;
      if (handling & SGroup::kGroupDeleteProtocol) {
        f->DisownProtocol();
        GS_TRACE(TRACE_DEBUG3) << "Destroying an unsent protocol, proposed by[" << *pId << "]" << endl;
        delete f;
      } else if (handling & SGroup::kGroupReturnProtocol) {
        result = f;
      } else {
        f->DisownProtocol();
        delete f;
      }
      return;
    }
    keep = true;
    if ((handling & SGroup::kGroupReturnProtocol) && member) {
      auto make = GetGroupProtocolMakers().failure;
      if (make) {
        result = make(reason, member, myGroup);
        GS_TRACE(TRACE_FYI) << "Created a new failure to cancel a failure from a batched failure." << endl;
      }
    }
  };
  int n = unsent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = unsent.Take();
    // Protocols of other kinds, and everything after the hit, go back unexamined.
    if (found || p->GetType() != SVProtocol::kProtFailureLeave) {
      SaveUnsentProtocol(p);
      continue;
    }
    bool keep = true;
    ask(static_cast<SFailureProtocol*>(p), keep);
    if (keep) SaveUnsentProtocol(p);
  }
  if (!found && searchBoth) {
    int m = failure.entries;
    for (int i = 0; i < m; ++i) {
      auto* f = static_cast<SFailureProtocol*>(failure.Take());
      if (found) {
        failure.Add(f, protocolArraySlots, this);
        continue;
      }
      bool keep = true;
      ask(f, keep);
      if (keep) failure.Add(f, protocolArraySlots, this);
    }
  }
  return result;
}

// Deals with joiners whose node has failed. The running join is informed and keeps its joiner,
// because its voting is under way; queued joins simply lose the joiner. The result speaks only of
// the running join, so it stays false when joiners were removed from the queues alone. An
// errCondition of 0 means kSuppFailureNodeGone.
Boolean SProtocolMgr::CancelNodeJoins(NodeNum node, Boolean amIGL, int* needToVote, Boolean ckAllQueues,
                                      int errCondition) {
  auto reason = static_cast<SVProtocol::ESuppFailureReasons>(errCondition ? errCondition
                                                                          : SVProtocol::kSuppFailureNodeGone);
  if (executingProtocol == nullptr && join.entries == 0 && unsent.entries == 0) {
    GS_TRACE(TRACE_DEBUG3) << "Node failed, but no join protocols pending to worry about." << endl;
    return gkFALSE;
  }
  Boolean result = gkFALSE;
  if (executingProtocol && executingProtocol->GetType() == SVProtocol::kProtJoin) {
    int left = -1;
    // needToVote is read here to tell the running join whether a vote is wanted, and cleared on a
    // hit so that the caller knows the matter is dealt with.
    SProvider* joiner = static_cast<SJoinProtocol*>(executingProtocol)
                            ->CancelJoiner(node, &left, gkFALSE, gkTRUE, *needToVote, reason);
    if (joiner) {
      *needToVote = gkFALSE;
      result = gkTRUE;
      GS_TRACE(TRACE_FYI) << "Joining provider's node failed during it's join!  Batched? ["
                          << (left > 0 ? "Yes" : "No") << "]" << endl;
    }
  }
  // The queues are searched only on the leader and only when the caller asks for it.
  if (!(amIGL && ckAllQueues)) return result;
  int n = join.entries;
  for (int i = 0; i < n; ++i) {
    auto* j = static_cast<SJoinProtocol*>(join.Take());
    int left = -1;
    j->CancelJoiner(node, &left, gkTRUE, gkFALSE, gkFALSE, reason);
    // A count of 0 means the join lost its last joiner and deleted itself, so the pointer is dead.
    // Any other count, including -1 for no joiner on that node, puts it back. AddProtocol may
    // merge it into another queued join, so the queue can end shorter even when no joiner was
    // removed.
    if (left != 0) AddProtocol(j);
  }
  int m = unsent.entries;
  for (int i = 0; i < m; ++i) {
    SVProtocol* p = unsent.Take();
    if (p->GetType() != SVProtocol::kProtJoin) {
      SaveUnsentProtocol(p);
      continue;
    }
    int left = -1;
    static_cast<SJoinProtocol*>(p)->CancelJoiner(node, &left, gkTRUE, gkFALSE, gkFALSE, reason);
    // The same rule as above: only a join that still exists may be filed again.
    if (left != 0) SaveUnsentProtocol(p);
  }
  return result;
}

// Empties the unsent queue. A subscription gets one Execute and is deleted, while a join is handed
// to the group through EstablishDelayedJoin and not deleted here. No other kind may be queued when
// this is called, or Fatal is raised.
void SProtocolMgr::RejectUnsentSubscriptions() {
  int n = unsent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = unsent.Take();
    if (p->GetType() == SVProtocol::kProtSubscribe) {
      p->Execute();
      delete p;
    } else if (p->GetType() == SVProtocol::kProtJoin) {
      if (myGroup) myGroup->EstablishDelayedJoin(static_cast<SJoinProtocol*>(p));
    } else {
      Fatal("Rejecting unsent subscriptions, should be nothing but subscribe and join protocols here!", p,
            "SVProtocol::kProtSubscribe == _protPtr->GetType()", __FILE__, __LINE__);
    }
  }
}

// Settles subscriptions that were not yet shipped as well as those waiting in the subscribe queue.
// With sendData false they are deleted without Execute, so their subscribers get nothing from this
// call.
void SProtocolMgr::FulfillWaitingSubscribers(Boolean sendData) {
  int n = unsent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = unsent.Take();
    if (p->GetType() == SVProtocol::kProtSubscribe) {
      GS_TRACE(TRACE_FYI) << "An unsent protcol will be started. " << endl;
      if (sendData) p->Execute();
      delete p;
    } else {
      // Other kinds stay unsent for a later SendToGL.
      SaveUnsentProtocol(p);
    }
  }
  // This queue is drained until empty, so a subscription added to it by one of the Execute calls
  // is handled in the same pass. The loop above is bounded by a count instead, because it puts
  // protocols back.
  while (subscribe.entries > 0) {
    SVProtocol* p = subscribe.Take();
    if (sendData) p->Execute();
    delete p;
  }
}
