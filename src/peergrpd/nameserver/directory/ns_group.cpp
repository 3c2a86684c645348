/*
 * Tracks a group through spells with and without a leader. While nobody holds it, the first node
 * to ask is recorded as a holder and answered with itself as leader; later askers wait in lookupQ.
 * Update confirms the leader and answers them all. If the holders leave first, Delete offers the
 * group to the waiters under a new incarnation, or destroys the entry when none takes it.
 */
#include "peergrpd/nameserver/directory/ns_group.h"

#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

NsGroup::NsGroup(const char* n) : name(n ? n : "") {
  GS_TRACE_BLOCK("NsGroup::NsGroup name");
  // Registers the entry before its constructor ends; name is already set and may be read. On
  // failure hasId stays false, which keeps the destructor from releasing a number.
  hasId = gNsAnchor.AllocateNewGroupId(this, groupId) == 0;
  GS_TRACE(TRACE_DEBUG) << "instantiating group " << name << " by name, with gid " << groupId << endl;
}

NsGroup::NsGroup(const char* n, GroupId gid) : name(n ? n : ""), groupId(gid) {
  GS_TRACE_BLOCK("NsGroup::NsGroup gid");
  gNsAnchor.AllocateGroupId(this, gid);
  hasId = true;
  GS_TRACE(TRACE_DEBUG) << "instantiating group " << name << " by gid, with gid " << groupId << endl;
}

NsGroup::~NsGroup() {
  GS_TRACE(TRACE_DEBUG) << "destructing group " << name << " with gid " << groupId << endl;
  if (hasId) gNsAnchor.ReleaseGroupId(groupId);
}

NsGroup::ELookupResult NsGroup::Lookup(NodeNum node, ELookup lookupType, NodeNum& GL, GroupId& gid) {
  GS_TRACE_BLOCK("NsGroup::Lookup");
  if (!noGL) {
    if (theIPS.In(node))
      GS_TRACE(TRACE_WEIRD) << " node " << node << " already in IPS for group " << name << " with GL " << theGL << "!"
                            << endl;
    else
      theIPS.Insert(node);
    GL = theGL;
    gid = groupId;
    GS_TRACE(TRACE_DEBUG) << " name: " << name << " node: " << node << " GL: " << theGL << " groupId: " << groupId
                          << endl;
    return kOKReturnNow;
  }
  if (theIPS.Empty()) {
    theIPS.Insert(node);
    GL = node;
    gid = groupId;
    GS_TRACE(TRACE_DEBUG) << " creating group name: " << name << " node: " << node << " groupId: " << groupId << endl;
    return kOKReturnNow;
  }
  GS_TRACE(TRACE_DEBUG) << " queueing lookup for group " << name << " for node " << node << endl;
  // Queued before the Delete so that a sole holder asking again leaves a request behind: if node 5
  // was alone, theIPS empties, the incarnation steps, and 5 may be answered through
  // nsDeliverQueuedLookupAnswer although the caller sees kQueued.
  lookupQ.Enqueue(node, lookupType);
  // The entry may be gone after this: touch nothing more.
  if (theIPS.In(node)) Delete(node, kDoNotDeleteQueuedRequests);
  return kQueued;
}

int NsGroup::Update(NodeNum newGL, SequenceNum newSeqNum, int force) {
  GS_TRACE_BLOCK("NsGroup::Update");
  if (!theIPS.In(newGL)) {
    GS_TRACE(TRACE_ERROR) << " node " << newGL << " not in IPS for group " << name << endl;
    return -1;
  }
  if (force || seqNum.isAbsent() || newSeqNum >= seqNum) {
    theGL = newGL;
    seqNum = newSeqNum;
    GS_TRACE(TRACE_DEBUG) << " name: " << name << " newGL: " << newGL << endl;
    if (noGL) {
      // Cleared before the queue runs: with noGL still set, Lookup would queue the waiter again
      // and trip the assert in ProcessLookupQ.
      noGL = false;
      ProcessLookupQ(kProcessAllRequests);
    }
  } else {
    GS_TRACE(TRACE_ERROR) << " Rejected due to bad seqnums. saved: " << seqNum << " new: " << newSeqNum
                          << " from node: " << newGL << " group " << name << endl;
  }
  return 0;
}

int NsGroup::Delete(NodeNum node, EDeleteQFlag flag) {
  GS_TRACE_BLOCK("NsGroup::Delete");
  if (flag == kDeleteQueuedRequests) lookupQ.DeleteNode(node);
  if (theIPS.Empty()) return 0;
  theIPS.Remove(node);
  // seqNum stays, so while holders remain a successor's unforced Update must carry at least the
  // old leader's number.
  if (node == theGL) noGL = true;
  if (!theIPS.Empty()) return 0;
  if (lookupQ.Empty()) {
    delete this;
    return 0;
  }
  seqNum.makeAbsent();
  // Must precede the queue run, since Lookup copies groupId into the answer.
  gNsAnchor.IncrementGroupIncarnationNumber(groupId);
  ProcessLookupQ(kProcessToFirstOKRequest);
  if (theIPS.Empty()) {
    gNsAnchor.DecrementGroupIncarnationNumber(groupId);
    delete this;
  }
  return 0;
}

void NsGroup::ProcessLookupQ(EProcessQFlag flag) {
  GS_TRACE_BLOCK("NsGroup::ProcessLookupQ");
  while (!lookupQ.Empty()) {
    NodeNum node = 0;
    ELookup type = kNoLookup;
    lookupQ.Dequeue(node, type);
    NodeNum GL = 0;
    GroupId gid;
    ELookupResult lookupResult;
    // A subscriber cannot start a group. With a subscriber from 3 waiting ahead of other lookups
    // from 5 and 7, kProcessToFirstOKRequest refuses 3, makes 5 the leader-to-be and leaves 7
    // queued.
    if (type == kSubscriber && theIPS.Empty())
      lookupResult = kBadLookup;
    else
      lookupResult = Lookup(node, type, GL, gid);
    HA_ASSERT(kQueued != lookupResult);
    bool ok = lookupResult == kOKReturnNow;
    nsDeliverQueuedLookupAnswer(name.c_str(), node, type, GL, ok ? gid : GroupId(), ok);
    if (ok && flag == kProcessToFirstOKRequest) return;
  }
}

void NsGroup::Display() {
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << groupId << " " << name << ": ";
  // theGL keeps the number of a departed leader, so it is shown only while noGL is false.
  if (noGL)
    _traceStream << "noGL ";
  else
    _traceStream << "GL: " << theGL;
  _traceStream << " seqNum: " << seqNum << " theIPS:";
  theIPS.Display();
  _traceStream << " lookupQ:";
  lookupQ.Display();
  _traceStream << endl;
}
