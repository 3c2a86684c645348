// Submissions to the group leader, and taking back or abandoning messages.
#include <vector>

#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pb_retransmission_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Keeps at most one submission per group outstanding, in pendingMessage, which owns a reference;
// later ones line up in waitingSubmissions. Emptying the slot does not start the next one:
// pbSubmitNextWaiting does, passing the head to pbSubmitAhead, which sends it and arms the
// retransmission timer. Sticky messages bypass the slot and stay in their own queue until removed,
// so that pbs_recovered can send them again. pbs_cancel_broadcast and pbs_unget instead withdraw a
// broadcast or the newest message.
void pbEndPendingSubmission(PBGroup* group) {
  if (group->pendingMessage) {
    group->pendingMessage->DecrementReferenceCount();
    group->pendingMessage = nullptr;
  }
  pbDestroy(group->retransmissionTimer);
  pbDestroy(group->pbPendingType1);
}

void pbSubmitNextWaiting(PBGroup* group) {
  // One pass is usual, as pbSubmitAhead fills the slot. On a recovering leader it drops the
  // message and leaves the slot empty, so the loop goes on: with two supplicant messages and then
  // a metagroup one waiting, the first two are dropped and the third stops the loop.
  while (!group->pendingMessage && group->waitingSubmissions.numberOfElements() > 0) {
    // The iteration serves only to look at the head, and is closed before the queue is changed.
    PBContainer* next = group->waitingSubmissions.initIteration();
    group->waitingSubmissions.endIteration();
    // A recovering group takes no metagroup submission: it waits for
    // pbs_recovered, and what was queued behind it waits with it.
    if (group->groupIsInRecovery && next->MessageType() == kMetagroupMessage) return;
    // Keeps the container alive between leaving the queue and becoming pendingMessage, which takes
    // its own reference.
    next->IncrementReferenceCount();
    group->waitingSubmissions.remove(next);
    pbSubmitAhead(group, next);
    next->DecrementReferenceCount();
  }
}

// Only the queue is emptied; a pending submission stays in its slot.
void pbDropWaitingSubmissions(PBGroup* group) { group->waitingSubmissions.deleteAll(); }

void pbDropMetagroupSubmissions(PBGroup* group) {
  if (group->pendingMessage && group->pendingMessage->MessageType() == kMetagroupMessage) {
    group->pendingMessage->DecrementReferenceCount();
    group->pendingMessage = nullptr;
  }
  // Collected first, so that the queue does not change while its iteration is open.
  std::vector<PBContainer*> dropped;
  for (PBContainer* c = group->waitingSubmissions.initIteration(); c; c = group->waitingSubmissions.iterateNext())
    if (c->MessageType() == kMetagroupMessage) dropped.push_back(c);
  group->waitingSubmissions.endIteration();
  for (PBContainer* c : dropped) group->waitingSubmissions.remove(c);
}

int pbs_submit(PBGroup* group, PBContainer* container) {
  HA_ASSERT(group != NULL && container != NULL && container->MessageBytes() != NULL);
  EPBMessageType type = container->MessageType();
  HA_ASSERT(type == kMetagroupMessage || type == kSupplicantMessage);
  if (group->pendingMessage || group->waitingSubmissions.numberOfElements() > 0) {
    // One submission at a time: this one waits its turn instead of being
    // lost, behind every one submitted before it (some may wait with no
    // pending one, for the end of a recovery).
    if (container != group->pendingMessage && !group->waitingSubmissions.contains(container)) {
      // Reached only for a container that is neither pending nor queued, so submitting the same
      // one twice does not send it twice.
      group->waitingSubmissions.insert(container);
      GS_TRACE(TRACE_FYI) << "Submission " << container << " waits for the pending one" << endl;
    }
    // Does nothing while one is pending. With a free slot the head of the queue goes out, which
    // need not be the container just passed in.
    pbSubmitNextWaiting(group);
    return 0;
  }
  return pbSubmitAhead(group, container);
}

// The slot must be empty on entry. The result is 0 even when the library refuses the message,
// since the timer armed at the end tries again.
int pbSubmitAhead(PBGroup* group, PBContainer* container) {
  EPBMessageType type = container->MessageType();
  HA_ASSERT(group->pendingMessage == nullptr);
  pbBuildMessageHeader(group, container, false);
  container->SetAckFlag(kType1);
  group->pendingMessage = container;
  container->IncrementReferenceCount();
  // A recovering member only parks the message in the slot, with no timer; pbs_recovered sends it
  // later. Metagroup messages must not get this far, which is why pbSubmitNextWaiting holds them
  // back.
  if (group->groupIsInRecovery) {
    HA_ASSERT(type == kSupplicantMessage);
    if (group->weAreTheGL) {
      // Undoes the reference taken above: a recovering leader has nobody to submit to, so the
      // message is dropped and the caller still gets 0.
      container->DecrementReferenceCount();
      group->pendingMessage = nullptr;
      GS_TRACE(TRACE_FYI) << "Ignored submitted message, as we are a recovering GL" << endl;
    }
    return 0;
  }
  HA_ASSERT(!group->weAreTheGL);
  MGNodeInfo* gl = group->groupGL();
  // An empty member list has nobody to send to, and a send to this daemon's
  // own node is refused by the library; the retransmission job below covers
  // the message once a leader is known.
  if (gl && gl->nodeNum != gMyNodeId.nodeNum) {
    int leader = gl->nodeNum;
    // Making the new object changes the group's link, so the earlier sending is remembered and put
    // back if the library refuses the new one.
    PBPendingType1* earlier = group->pbPendingType1;
    auto* sending = new PBPendingType1(container, group);
    int rc = sending->HandOverOnce(&leader, 1, kPBPrmFlags);
    if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Sent node " << leader << " " << container << endl;
    if (rc != 0) {
      int err = PBPrmErrno();
      GS_TRACE(TRACE_WARNING) << "PrmSentTo() failed with rc = " << rc << ", PrmErrno = " << err
                              << "(" << PBPrmStrerror(err) << ")" << endl;
      delete sending;
      group->pbPendingType1 = earlier;
    }
  }
  // This may delete the very timer whose main led here through pbSubmitNextWaiting, so that main
  // must return without touching its members again.
  pbDestroy(group->retransmissionTimer);
  new PBRetransmissionTimer(group);
  pbDestroy(group->pbLazyAck);
  return 0;
}

int pbs_sticky_submit(PBGroup* group, PBContainer* container, int internal_call) {
  HA_ASSERT(group != NULL && container != NULL && container->MessageBytes() != NULL);
  EPBMessageType type = container->MessageType();
  HA_ASSERT(type == kMetagroupMessage || type == kSupplicantMessage);
  pbBuildMessageHeader(group, container, false);
  container->SetAckFlag(kSticky);
  // Queued before the recovery test, so that a message given to a recovering member is still there
  // when pbs_recovered walks the queue. Internal calls come from that walk and pass a container
  // that is already queued.
  if (!internal_call) group->stickyMessages.insert(container);
  if (group->groupIsInRecovery) {
    HA_ASSERT(type == kSupplicantMessage);
    if (group->weAreTheGL) {
      // Empties the whole sticky queue, not just this container.
      group->stickyMessages.deleteAll();
      GS_TRACE(TRACE_FYI) << "Ignored sticky message, as we are a recovering GL" << endl;
    }
    return 0;
  }
  HA_ASSERT(!group->weAreTheGL);
  MGNodeInfo* gl = group->groupGL();
  // As for a submission: nobody to send to, or this daemon's own node; the
  // sticky queue keeps the message for the next recovery.
  if (gl && gl->nodeNum != gMyNodeId.nodeNum) {
    int leader = gl->nodeNum;
    // No retransmission timer stands behind a sticky message; being sent again after a recovery is
    // what the queue is for.
    auto* pending = new PBPendingMessage(gl->nodeNum, container);
    // A client's message is traffic; a membership change is worth a line.
    const std::uint32_t level = type == kSupplicantMessage ? TRACE_TRAFFIC : TRACE_FYI;
    if (TRACEABLE(level)) GS_TRACE(level) << "Sent node " << leader << " " << container << endl;
    pending->HandOver(&leader, 1, 0, "PrmSentTo()", TRACE_WARNING);
  }
  pbDestroy(group->pbLazyAck);
  return 0;
}

int pbs_cancel_sticky_submit(PBGroup* group, PBContainer* container) {
  // Ends later resends only; a copy already handed to the library is not called back.
  group->stickyMessages.remove(container);
  return 0;
}

int pbs_cancel_broadcast(PBGroup* group) {
  HA_ASSERT(group->weAreTheGL);
  // The broadcast, its jobs and the ack bookkeeping are cleared together. With no broadcast
  // pending they must already be at rest, which the other branch asserts.
  if (group->pendingBroadcast) {
    group->pendingBroadcast->DecrementReferenceCount();
    group->pendingBroadcast = nullptr;
    group->pendingAckCount = 0;
    group->blackBalled = false;
    pbDestroy(group->rebroadcastTimer);
    group->callMGSent = false;
    pbDestroy(group->pbPendingBroadcast);
    group->ackReason = kNotExpectingAcks;
    group->nodeInfoList.forEach([](MGNodeInfo* n) { n->pendingAck = false; });
  } else {
    HA_ASSERT(group->pendingAckCount == 0);
    HA_ASSERT(!group->blackBalled);
    HA_ASSERT(group->rebroadcastTimer == 0);
    HA_ASSERT(group->ackReason == kNotExpectingAcks);
  }
  return 0;
}

// Takes back the newest message. With marks 12 (high) and 10 (low), message 12 leaves the cache
// and the high mark becomes 11. With both at 12 nothing is looked up and both become 11. An absent
// high mark means there is nothing to take back.
int pbs_unget(PBGroup* nsmg) {
  if (nsmg->highWaterMark.isAbsent()) return 0;
  if (PBLazyAck* lazy = nsmg->pbLazyAck) {
    // Run now, while the high-water mark still has its old value, and then destroyed so that it
    // cannot run after the mark has dropped.
    lazy->main();
    pbDestroy(nsmg->pbLazyAck);
  }
  if (nsmg->highWaterMark > nsmg->lowWaterMark) {
    PBContainer* gone = nullptr;
    if (nsmg->recoveryCache.lookupAndRemove(nsmg->highWaterMark, gone))
      gone->DecrementReferenceCount();
    else
      GS_TRACE(TRACE_ERROR) << "Message " << nsmg->highWaterMark << " missing from recovery cache"
                            << endl;
  }
  --nsmg->highWaterMark;
  // The low-water mark must never pass the high one.
  if (nsmg->lowWaterMark > nsmg->highWaterMark) nsmg->lowWaterMark = nsmg->highWaterMark;
  if (nsmg->weAreTheGL) {
    nsmg->nodeInfoList.forEach([&](MGNodeInfo* n) {
      // No member may be recorded as having more than the leader itself; lower marks are left as
      // they are.
      if (n->highWaterMark > nsmg->highWaterMark) n->highWaterMark = nsmg->highWaterMark;
      if (n->lastType1 > nsmg->highWaterMark) n->lastType1 = nsmg->highWaterMark;
    });
  }
  return 0;
}

int pbs_GL_down(PBGroup* group, MGNodeInfo* GL_node) {
  // A leader failure during a recovery must not come through here; the rest is the ordinary
  // node-down path.
  HA_ASSERT(!group->groupIsInRecovery);
  return pbs_node_down(group, GL_node);
}
