// Merging one group of a daemon's state dump into the directory, when a new
// name server rebuilds it after a take-over.
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

void traceRecord(unsigned int level, NodeNum node, const char* groupName, GroupId gid, int IamGL, SequenceNum seqNum) {
  GS_TRACE(level) << "from node: " << node << " name: " << groupName << " gid: " << gid
                  << (IamGL ? " I*AM*" : " IamNot") << "GL, seqNum: " << seqNum << endl;
}

void traceLeader(NsGroup* e) {
  if (e->HasLeader())
    _traceStream << " " << e->Leader();
  else
    _traceStream << " none";
}

}  // namespace

void NsGroup::LoadState(NodeNum node, const char* groupName, GroupId gid, int IamGL, SequenceNum seqNum) {
  GS_TRACE_BLOCK("NsGroup::LoadState");
  traceRecord(TRACE_DEBUG, node, groupName, gid, IamGL, seqNum);
  // A record comes from another daemon: one the table cannot hold (group 0,
  // the Nil number, a number beyond the table's limit, a Nil incarnation) is
  // dropped; it would stop the daemon or wrap the table's size.
  if (!NsAnchor::ValidDumpedGroupId(gid) || !groupName || !*groupName) {
    GS_TRACE(TRACE_ERROR) << "Ignoring dumped group " << (groupName ? groupName : "") << " from node " << node
                          << ": group id " << gid << " cannot be in the directory" << endl;
    return;
  }
  NsGroup* byNumber = gNsAnchor.Locate(gid.groupNum);
  NsGroup* byName = gNsAnchor.Locate(groupName);
  if (byNumber != byName) {
    traceRecord(TRACE_FYI, node, groupName, gid, IamGL, seqNum);
    GS_TRACE(TRACE_ERROR) << "Ignoring DumpState message due to conflict with exsiting information."
                          << " bad message from node: " << node << " name: " << groupName
                          << " nsGroupName: " << static_cast<const void*>(byName) << " gid: " << gid
                          << " nsGroupNum: " << static_cast<const void*>(byNumber) << endl;
    if (byNumber) {
      byNumber->Display();
      _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << " gid " << gid << " is name: " << byNumber->GetName()
                   << " GL";
      traceLeader(byNumber);
      _traceStream << endl;
    }
    if (byName) {
      byName->Display();
      _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << " name " << groupName << " is gid: "
                   << byName->GetGroupId() << " GL";
      traceLeader(byName);
      _traceStream << endl;
    }
    return;
  }
  if (!byNumber) {
    auto* e = new NsGroup(groupName, gid);
    e->theIPS.Insert(node);
    if (IamGL) {
      e->noGL = false;
      e->theGL = node;
      e->seqNum = seqNum;
    }
    return;
  }
  NsGroup* e = byNumber;
  if (gid.groupIncarnation != e->groupId.groupIncarnation) {
    traceRecord(TRACE_FYI, node, groupName, gid, IamGL, seqNum);
    e->Display();
    GS_TRACE(TRACE_WEIRD) << "group " << groupName << " gid mis-match:" << " taking most current." << endl;
    // Bounded: a step can never pass the record's incarnation without
    // meeting it on the ring.
    for (unsigned int steps = 0; gid.groupIncarnation > e->groupId.groupIncarnation && steps < 0xFFFF; ++steps)
      gNsAnchor.IncrementGroupIncarnationNumber(e->groupId);
  }
  if (e->theIPS.In(node))
    GS_TRACE(TRACE_ERROR) << " node " << node << " already in IPS for group " << groupName << " with GL " << e->theGL
                          << "!" << endl;
  else
    e->theIPS.Insert(node);
  if (!IamGL) return;
  if (e->noGL) {
    e->noGL = false;
    e->theGL = node;
    e->seqNum = seqNum;
    return;
  }
  GS_TRACE(TRACE_ERROR) << " node " << node << " is GL for group " << groupName << " seqNum " << seqNum << "; node "
                        << e->theGL << " installed as GL with seqNum " << e->seqNum << ".  Highest seqNum wins!"
                        << endl;
  if (seqNum > e->seqNum) {
    e->theGL = node;
    e->seqNum = seqNum;
  }
}
