// The group leader's broadcasts and rebroadcasts.
#include <cstdlib>
#include <vector>

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_drive_mg_sent.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_inactivity_timer.h"
#include "peergrpd/broadcast/pb_members.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Caches the limit on nodes per resend; 0 means the environment has not been read yet.
int NodesPerBroadcast = 0;

bool flagNeedsAcks(EPBAckFlag f) {
  return f == kResponseRequired || f == kAckRequired || f == kNackableBroadcast;
}

int nodesPerBroadcast() {
  if (NodesPerBroadcast == 0) {
    const char* v = std::getenv("COHORTD_MAX_NODES_PER_BROADCAST");
    if (!v) {
      NodesPerBroadcast = 128;
    } else {
      // Values from 0 to 9 become 10, and so does text without a leading number, which atoi turns
      // into 0. A negative value is kept and switches the limit off, since pbs_broadcast_to
      // applies it only when it is above 0.
      NodesPerBroadcast = std::atoi(v);
      if (NodesPerBroadcast >= 0 && NodesPerBroadcast < 10) NodesPerBroadcast = 10;
    }
    if (NodesPerBroadcast > 0)
      GS_TRACE(TRACE_FYI) << " COHORTD_MAX_NODES_PER_BROADCAST is set to " << NodesPerBroadcast << endl;
  }
  return NodesPerBroadcast;
}

}  // namespace

void PBReloadNodesPerBroadcastForTest() { NodesPerBroadcast = 0; }

// Gives the message the group's next sequence number, sends it to the other members, keeps it in
// the recovery cache and, where answers are needed, sets up the wait that pbs_deal_with_acks ends.
// Only the leader may call it, with no broadcast pending other than an internal sync, which is
// cancelled first.
int pbs_broadcast(PBGroup* group, PBContainer* container, EPBAckFlag ackflag,
                  SequenceNum& assigned_sequence_num) {
  bool needAcks = flagNeedsAcks(ackflag);
  HA_ASSERT(group->weAreTheGL);
  EPBMessageType type = container->MessageType();
  HA_ASSERT(type == kMetagroupBroadcast || type == kSupplicantBroadcast);
  if (group->ackReason == kInternalSync) pbs_cancel_broadcast(group);
  HA_ASSERT(group->pendingBroadcast == 0 && group->pendingAckCount == 0);

  // Both marks start at 0, so the first broadcast takes number 1.
  if (group->highWaterMark.isAbsent()) {
    // A leader that took over before it ever saw a broadcast starts the count.
    group->highWaterMark = SequenceNum(0);
    group->lowWaterMark = SequenceNum(0);
  }
  ++group->highWaterMark;
  assigned_sequence_num = group->highWaterMark;
  pbBuildMessageHeader(group, container, false);
  container->SetAckFlag(ackflag);
  group->ackReason = needAcks ? kType4Broadcast : kNotExpectingAcks;
  // Too many broadcasts without acknowledgement force one that asks for it, so that the low mark
  // can catch up. With the low mark at 5, number 9 still goes out unacknowledged, while number 10
  // gives a gap of 5 and is switched to kAckRequired. kAckHack records that the caller did not ask
  // for this.
  if (!needAcks && (group->highWaterMark - group->lowWaterMark).GetValue() >= 5) {
    needAcks = true;
    container->SetAckFlag(kAckRequired);
    group->ackReason = kAckHack;
  }
  // The record may not outlive an up-call made while this broadcast is settled.
  std::uint64_t serial = group->Serial();
  int numNodes = pbs_broadcast_to(group, container, "Sent", kToAllNodes);
  // With no other member nothing is cached or awaited; pbs_broadcast_to has already arranged for
  // the layer above to be told.
  if (numNodes == 0) return 0;
  if (PBGroup::FromSerial(serial) != group) return 0;

  // The cache holds a reference of its own, taken back if it does not accept the message.
  container->IncrementReferenceCount();
  if (!group->recoveryCache.append(group->highWaterMark, container))
    container->DecrementReferenceCount();
  group->callMGSent = true;
  MONOTONIC_GETTIMEOFDAY(&group->startBroadcastTime, nullptr);
  if (needAcks) {
    // A second reference, apart from the cache's, keeps the message for resends until
    // pbs_deal_with_acks drops it. The count equals the number of members whose pendingAck flag
    // pbs_broadcast_to has just set.
    group->pendingBroadcast = container;
    container->IncrementReferenceCount();
    group->pendingAckCount = static_cast<std::uint32_t>(numNodes);
    group->blackBalled = false;
    pbDestroy(group->rebroadcastTimer);
    new PBRebroadcastTimer(group);
    // While answers are awaited the rebroadcast timer takes over from the inactivity timer, which
    // the branch below starts or resets for broadcasts that need no answer.
    pbDestroy(group->inactivityTimer);
  } else if (!group->groupIsInRecovery) {
    if (group->inactivityTimer)
      group->inactivityTimer->reset();
    else
      new PBInactivityTimer(group);
  }
  return 0;
}

// Selects the members by toWhom and sends to them, or, when nobody is selected, settles the
// broadcast on the spot. The result is the number selected, which for a resend can exceed the
// number sent to in this call.
int pbs_broadcast_to(PBGroup* group, PBContainer* container, const char* sent, EPBToWhom toWhom) {
  bool needAcks = flagNeedsAcks(container->AckFlag().ackFlag());
  int maxNodes = 0;
  // Sets an upper bound on the selection, which the assertion in the walk below checks. For
  // kToMissingACKs it relies on pendingAckCount matching the pendingAck flags.
  switch (toWhom) {
    case kToMissingACKs:
      maxNodes = static_cast<int>(group->pendingAckCount);
      break;
    case kToAllNodes:
      group->total_num_nodes_to_be_sent = 0;
      group->num_nodes_already_sent = 0;
      maxNodes = static_cast<int>(group->nodeInfoList.numberOfElements());
      break;
    case kToUnsyncedNodes:
      maxNodes = static_cast<int>(group->nodeInfoList.numberOfElements());
      break;
    default:
      HA_NOT_REACHED_COND(1 == 0);
  }
  PBMessageHeader h = container->Header();
  bool resetLastType1 = toWhom == kToAllNodes && h.messageType == kSupplicantBroadcast;

  std::vector<int> nodes;
  nodes.reserve(static_cast<std::size_t>(maxNodes));
  bool first = true;
  pbForEachListedMember(group, [&](MGNodeInfo* n) {
    if (first) {  // the leader itself
      first = false;
      return;
    }
    bool select = toWhom == kToAllNodes || (toWhom == kToUnsyncedNodes && n->highWaterMark < group->highWaterMark) ||
                  (toWhom == kToMissingACKs && n->pendingAck);
    if (!select) return;
    int numNodes = static_cast<int>(nodes.size());
    HA_ASSERT(numNodes < maxNodes);
    nodes.push_back(n->nodeNum);
    // Written for a broadcast without answers too, which clears flags left over from a wait that a
    // NACK cut short.
    n->pendingAck = needAcks;
    // Puts the member's mark just before this broadcast: for sequence number 21 it becomes 20.
    if (resetLastType1) n->lastType1 = h.sequenceNumber - 1;
  });
  int numSelected = static_cast<int>(nodes.size());
  if (toWhom == kToAllNodes) group->total_num_nodes_to_be_sent = numSelected;

  if (numSelected > 0) {
    int perBroadcast = nodesPerBroadcast();
    int numNodesAtOnce = numSelected;
    // A first send goes to all selected members at once; only resends and syncs are cut to the
    // limit. With a limit of 128 and 200 members missing, one call reaches 128 of them and still
    // returns 200.
    if (toWhom != kToAllNodes && perBroadcast > 0 && perBroadcast < numSelected) {
      int first_idx = -1;
      for (int i = 0; i < numSelected; ++i)
        if (nodes[static_cast<std::size_t>(i)] <= group->ring_head_node_number) {
          first_idx = i;
          break;
        }
      if (TRACEABLE(TRACE_DEBUG))
        GS_TRACE(TRACE_DEBUG) << " Current RingHeadNode for Broadcast(" << group->name << ") is "
                              << group->ring_head_node_number << endl;
      if (first_idx > 0) {
        std::vector<int> rotated(nodes.begin() + first_idx, nodes.end());
        rotated.insert(rotated.end(), nodes.begin(), nodes.begin() + first_idx);
        nodes.swap(rotated);
      }
      numNodesAtOnce = perBroadcast;
    }
    group->ring_head_node_number = nodes[static_cast<std::size_t>(numNodesAtOnce - 1)] + 1;
    auto* pending = new PBPendingBroadcast(container, group);
    pending->HandOver(nodes.data(), numNodesAtOnce, kPBPrmFlags, "PrmMcastTo()", TRACE_ERROR);
    // A first send is traffic detail: one line per broadcast at the default
    // level would let any client's stream of provider messages wrap the log
    // within seconds and push out what it holds of everything else. A
    // resend or sync is a repair worth seeing.
    const std::uint32_t level = toWhom == kToAllNodes ? TRACE_TRAFFIC : TRACE_FYI;
    if (TRACEABLE(level)) {
      GS_TRACE(level) << sent << " broadcast in " << container << " (Mcast " << numNodesAtOnce
                          << " of " << numSelected << " nodes):";
      int shown = numNodesAtOnce < 32 ? numNodesAtOnce : 32;
      for (int i = 0; i < shown; ++i) _traceStream << " " << nodes[static_cast<std::size_t>(i)];
      if (numNodesAtOnce > 32) _traceStream << "...";
      _traceStream << endl;
    }
    group->num_nodes_already_sent += numNodesAtOnce;
    return numSelected;
  }

  // Nobody else to send to.
  ++group->lowWaterMark;
  if (group->lowWaterMark != group->highWaterMark) {
    if (!(group->isNSGroup() && group->groupIsInRecovery)) {
      _traceStream << HA_POS << TraceLevel(TRACE_WARNING) << "Group " << group->currentGroupToken
                   << " has no other nodes, but " << "LWM=" << group->lowWaterMark
                   << ", HWM=" << group->highWaterMark;
      if (group->groupIsInRecovery) _traceStream << ", groupIsInRecovery";
      _traceStream << endl;
    }
    HA_ASSERT(group->lowWaterMark < group->highWaterMark);
    // Drops older messages that nobody is left to ask for, together with the cache's reference to
    // each. With the high mark at 8 and the low one raised from 4 to 5, this removes 5, 6 and 7;
    // number 8 was not cached, because pbs_broadcast caches only after a send to at least one
    // node.
    for (SequenceNum s = group->lowWaterMark; s != group->highWaterMark; ++s) {
      PBContainer* gone = nullptr;
      if (group->recoveryCache.lookupAndRemove(s, gone))
        gone->DecrementReferenceCount();
      else
        GS_TRACE(TRACE_WEIRD) << "Message " << s << " missing from " << "recovery cache, but we were going to throw it "
                              << "away anyway" << endl;
    }
    group->lowWaterMark = group->highWaterMark;
    // Undoes the forced acknowledgement, since no member can answer it. It can sit inside this
    // branch because forcing needs a gap of at least 5, which one step of the low mark does not
    // close.
    if (group->ackReason == kAckHack) {
      container->SetAckFlag(kNoAck);
      group->ackReason = kNotExpectingAcks;
      needAcks = false;
    }
  }
  group->callMGSent = true;
  // The flag passed on tells whether the caller asked for acknowledgements. The reason is then
  // cleared, because no answer will arrive to do so.
  new PBDriveMGSent(group, needAcks ? kAckRequired : kNoAck, group->highWaterMark);
  group->ackReason = kNotExpectingAcks;
  return 0;
}
