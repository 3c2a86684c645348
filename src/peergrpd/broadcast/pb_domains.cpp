// Domain ids and group registration.
#include "peergrpd/broadcast/pb_domain_info.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_drive_mg_recovered.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_inactivity_timer.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pb_recovery_timers.h"
#include "peergrpd/broadcast/pb_retransmission_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Searches from the current domain towards the older ones; null means the id is not accepted.
PBDomainInfo* pbFindDomain(const NodeId& domain) {
  for (PBDomainInfo* p = PBstatic.domainInfoList; p; p = p->next)
    if (p->domainID == domain) return p;
  return nullptr;
}

void pbEmptyFutureMessages(PBGroup* group) { group->futureMessages.removeMultiple(pbs_blow_em_all_away); }

// Registers the group in the current domain's entry only, so a domain entry must already head the
// list. The group's broadcast state is reset and its members start from the same marks.
int pbs_create_group(PBGroup* group) {
  // A record the layer is told of again (its member list was given up and
  // rebuilt) starts afresh: what the layer still keeps for it goes first, so
  // that no timer outlives its place in the record.
  pbs_delete_group(group);
  PBDomainInfo* pdi = PBstatic.domainInfoList;
  group->currentDomainId = pdi->domainID;
  pbResetGroupBroadcastState(group);
  MGNodeInfo* first = group->nodeInfoList.firstElementWithProperty(alwaysTrueProperty);
  // The first member in the list is the leader. When that is this node, numbering starts at 0;
  // otherwise the marks stay as the reset left them.
  if (first && first->nodeNum == gMyNodeId.nodeNum) {
    group->weAreTheGL = true;
    group->lowWaterMark = SequenceNum(0);
    group->highWaterMark = SequenceNum(0);
  }
  // Runs after the marks are set, because each member's mark is copied from the group's.
  group->nodeInfoList.forEach([&](MGNodeInfo* n) {
    n->highWaterMark = group->highWaterMark;
    n->lastType1.makeAbsent();
    n->pendingAck = false;
    n->pendingRecover = false;
    n->lookingForRevival = false;
  });
  unsigned int i = group->currentGroupToken.groupNum;
  // Group number 20 in a table of 16 slots grows it to 21, just enough for index 20.
  if (i >= static_cast<unsigned int>(pdi->numGroupEntries)) pdi->growTo(static_cast<int>(i) + 1);
  // The group's own slot was cleared above, so this fires only when a different record holds the
  // number.
  HA_ASSERT(pdi->groupTable[i].group == 0);
  pdi->groupTable[i].group = group;
  return 0;
}

// The fixed name-server number is recognised without looking at its slot, so it holds even while
// no group is registered there. Other numbers need a registered name-server group.
bool pbIsNameServerGroupNumber(unsigned int groupNum) {
  PBDomainInfo* first = PBstatic.domainInfoList;
  if (!first) return false;
  if (groupNum == GroupId::kNsGroupNum) return first->numGroupEntries >= 1;
  PBGroup* g = first->groupAt(groupNum);
  return g && g->isNSGroup();
}

PBGroup* pbs_registered_group(std::uint16_t groupNum) {
  return PBstatic.domainInfoList ? PBstatic.domainInfoList->groupAt(groupNum) : nullptr;
}

// Strips the record of its jobs, timers, held messages and slots, but does not delete the record
// itself. It also runs at the start of registration, so it has to cope with a group that has none
// of these.
int pbs_delete_group(PBGroup* group) {
  if (group->pendingBroadcast) {
    // The group held its own reference; the pointer is cleared with it, so that a second call
    // cannot release it again.
    group->pendingBroadcast->DecrementReferenceCount();
    group->pendingBroadcast = nullptr;
  }
  pbDestroy(group->rebroadcastTimer);
  group->callMGSent = false;
  pbDestroy(group->pbPendingBroadcast);
  pbDestroy(group->inactivityTimer);
  if (group->pendingMessage) {
    group->pendingMessage->DecrementReferenceCount();
    group->pendingMessage = nullptr;
  }
  pbDestroy(group->retransmissionTimer);
  pbDestroy(group->pbPendingType1);
  pbDropWaitingSubmissions(group);
  group->stickyMessages.deleteAll();
  pbDestroy(group->solicitRecoverTimer);
  pbDestroy(group->driveMGRecovered);
  pbDestroy(group->reRecoverTimer);
  pbDestroy(group->rePingTimer);
  pbDestroy(group->pbLazyAck);
  group->recoveryCache.removeMultiple(pbs_blow_em_all_away);
  pbEmptyFutureMessages(group);
  unsigned int num = group->currentGroupToken.groupNum;
  // During a take-over several entries point at the same group, so all are searched. The pointer
  // comparison leaves alone another group that uses the same number.
  for (PBDomainInfo* p = PBstatic.domainInfoList; p; p = p->next)
    if (num < static_cast<unsigned int>(p->numGroupEntries) && p->groupTable[num].group == group)
      p->groupTable[num].group = nullptr;
  return 0;
}

void pbs_group_destroyed(PBGroup* group) {
  pbs_delete_group(group);
  // Slots under any number: a record must never be reachable after it is gone.
  for (PBDomainInfo* p = PBstatic.domainInfoList; p; p = p->next)
    for (int i = 0; i < p->numGroupEntries; ++i)
      if (p->groupTable[i].group == group) p->groupTable[i].group = nullptr;
  // The grovel group is also named outside the tables, so that pointer is cleared too.
  if (PBstatic.grovelGroup == group) PBstatic.grovelGroup = nullptr;
}

// The new entry must head the list before the group is created, since creation registers into the
// first entry.
int pbs_form_domain(PBGroup* NS_meta_group, NodeId domain_id) {
  auto* entry = new PBDomainInfo(domain_id, PBDomainInfo::kInitialSlots);
  entry->next = PBstatic.domainInfoList;
  PBstatic.domainInfoList = entry;
  PBstatic.weAreInADomain = true;
  pbs_create_group(NS_meta_group);
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG)
      << "Successfully initialized the Name server Meta Group." << endl;
  // Whoever forms the domain leads it, even if creation did not find this node first in the member
  // list.
  NS_meta_group->weAreTheGL = true;
  NS_meta_group->lowWaterMark = SequenceNum(0);
  NS_meta_group->highWaterMark = SequenceNum(0);
  return 0;
}

int pbs_join_domain(PBGroup* NS_meta_group, PBContainer* msg_container) {
  PBMessageHeader h = msg_container->Header();
  auto* entry = new PBDomainInfo(h.domain, PBDomainInfo::kInitialSlots);
  entry->next = PBstatic.domainInfoList;
  PBstatic.domainInfoList = entry;
  PBstatic.weAreInADomain = true;
  pbs_create_group(NS_meta_group);
  // Set after creation, which resets the group's state. Joining on message 5 gives a low mark of 4
  // and a high mark of 5: message 5 is held but not yet known to be everywhere.
  NS_meta_group->lowWaterMark = h.sequenceNumber - 1;
  NS_meta_group->highWaterMark = h.sequenceNumber;
  // The cache needs a reference of its own, taken before the append and given back if the cache
  // does not take the container.
  msg_container->IncrementReferenceCount();
  if (!NS_meta_group->recoveryCache.append(h.sequenceNumber, msg_container))
    msg_container->DecrementReferenceCount();
  int rc = pbs_lazy_ack(NS_meta_group, msg_container, 0);
  HA_ASSERT(rc == 0);
  return 0;
}

// Puts a new current id in front while the old entry stays, so messages under either id are
// accepted until the cleanup. The new id stands even if the take-over message is then refused.
int pbs_new_domain_ID(NodeId old_domain, NodeId new_domain, PBContainer* ack_this) {
  PBDomainInfo* old_pdi = pbFindDomain(old_domain);
  HA_ASSERT(old_pdi != 0);
  auto* entry = new PBDomainInfo(new_domain, old_pdi->numGroupEntries);
  // Copies pointers, not groups: both entries name the same records.
  for (int i = 0; i < old_pdi->numGroupEntries; ++i) entry->groupTable[i] = old_pdi->groupTable[i];
  entry->next = PBstatic.domainInfoList;
  PBstatic.domainInfoList = entry;
  if (ack_this) {
    PBGroup* nsmg = entry->groupAt(0);
    // The take-over message is a peer's broadcast: one that reaches a node
    // whose domain entry holds no name-server group (it already left it) is
    // refused rather than followed into an empty slot.
    if (!nsmg) {
      GS_TRACE(TRACE_ERROR) << "Take-over message for domain " << new_domain
                            << " without a name-server group; not acknowledged" << endl;
      return 0;
    }
    SequenceNum seq = ack_this->SequenceNumber();
    // With a high water mark of 7 only message 8 is taken; a repeat of 7 or a jump to 9 would
    // break the unbroken run that the mark stands for.
    if (nsmg->highWaterMark.isAbsent() || seq != nsmg->highWaterMark + 1) {
      // Another daemon's message out of step with ours: refuse to count it
      // rather than stop.
      GS_TRACE(TRACE_ERROR) << "Take-over message " << ack_this << " is not next after HWM "
                            << nsmg->highWaterMark << "; not cached or acknowledged" << endl;
      return 0;
    }
    ack_this->IncrementReferenceCount();
    if (!nsmg->recoveryCache.append(seq, ack_this)) ack_this->DecrementReferenceCount();
    // The mark moves before the acknowledgement is queued, so that the two agree on this message.
    ++nsmg->highWaterMark;
    pbs_lazy_ack(nsmg, ack_this, 0);
  }
  return 0;
}

// Leaves two entries, the kept id and the wildcard at the end. From A, B, C and the wildcard,
// keeping B, the first loop removes A and the second C. Groups survive, as entries do not own
// them.
int pbs_cleanup_domain_IDs(NodeId keep_this_one) {
  while (PBstatic.domainInfoList && PBstatic.domainInfoList->domainID != keep_this_one) {
    PBDomainInfo* gone = PBstatic.domainInfoList;
    PBstatic.domainInfoList = gone->next;
    delete gone;
  }
  PBDomainInfo* pdi = PBstatic.domainInfoList;
  // Fails when the id to keep was not in the list, or when no wildcard entry follows it.
  HA_ASSERT(pdi != 0 && pdi->next != 0);
  while (pdi->next->next) {
    PBDomainInfo* gone = pdi->next;
    pdi->next = gone->next;
    delete gone;
  }
  PBDomainInfo* next_pdi = pdi->next;
  HA_ASSERT(next_pdi->domainID.nodeNum == kWildCardDomainId);
  return 0;
}

// Leaves the domain. The name-server group is released while its slot can still be found, then
// every entry but the last, the wildcard, is deleted.
int pbs_reinit() {
  if (!PBstatic.weAreInADomain) return 0;
  if (PBGroup* ns = PBstatic.domainInfoList->groupAt(0)) pbs_delete_group(ns);
  while (PBstatic.domainInfoList->next) {
    PBDomainInfo* gone = PBstatic.domainInfoList;
    PBstatic.domainInfoList = gone->next;
    delete gone;
  }
  PBstatic.weAreInADomain = false;
  return 0;
}

// Starts a member at the group's present mark, so it does not hold back the low water mark for
// broadcasts sent before it came.
int pbs_new_node(PBGroup* group, MGNodeInfo* node) {
  if (node->nodeNum == gMyNodeId.nodeNum && group->groupGL() == node) {
    group->weAreTheGL = true;
    group->lowWaterMark = SequenceNum(0);
    group->highWaterMark = SequenceNum(0);
  }
  node->highWaterMark = group->highWaterMark;
  node->lastType1.makeAbsent();
  node->pendingAck = false;
  node->pendingRecover = false;
  node->lookingForRevival = false;
  // A member that arrives while the leader is recovering must report too: it joins the count that
  // RECOVER messages bring down, and the solicit timer starts over to give it time.
  if (group->weAreTheGL && group->groupIsInRecovery) {
    node->pendingRecover = true;
    ++group->pendingRecoverCount;
    pbDestroy(group->solicitRecoverTimer);
    new PBSolicitRecoverTimer(group);
  }
  return 0;
}
