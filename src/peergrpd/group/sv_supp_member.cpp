/*
 * Implements the bookkeeping shared by a group's members: which group and node a member is
 * attached to, its slot in each of those two lists, its status bits and its last proposed
 * protocol. Attachment to the group and to the node are independent; each must exist before its
 * list position can be set, and each removal hands back the old position so the caller can fix its
 * list. Status bits accumulate and feed the failure test, while the voting and proposing entry
 * points here only trace an error and, in some cases, dispose of what they were given. Destruction
 * cuts the links that a pending delete job and the last request still hold to the member.
 */
#include "peergrpd/group/sv_supp_member.h"

#include <ostream>

#include "peergrpd/group/member_jobs.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/runtime/trace_at_level.h"

namespace {
// Marks a member as attached to no node; AddToNode succeeds only from this value and
// RemoveFromNode restores it.
constexpr NodeNum kNoNode = 0xFFFF;

}  // namespace

// A group or a real node number passed here already counts as attached, so a later AddToGroup or
// AddToNode is refused; only the list positions, which start at -1, remain to be set.
SVSuppMember::SVSuppMember(SToken st, SMemberName* sn, NodeNum nn, SSupplicant* su, MemberType mType, SGroup* sg,
                           SVProtocol* request)
    : GSTopObject("SVSuppMember_1"),
      token(st),
      memberType(mType),
      name(sn),
      supplicant(su),
      sGroup(sg),
      nodeNum(nn),
      lastRequest(request) {
  // A null client leaves the member remote. AddMember receives the pointer while the subclass part
  // is still unbuilt, so it must not rely on subclass overrides at this point.
  if (su) {
    localMember = gkTRUE;
    su->AddMember(this, st);
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "\nConstructor: ";
    // The subclass is not built yet: the base description only.
    SVSuppMember::WriteData(_traceStream);
  }
}

SVSuppMember::~SVSuppMember() {
  verify_magic_number("~SVSuppMember", __FILE__, __LINE__);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "SVSuppMember Destructor: ";
    SVSuppMember::WriteData(_traceStream);
  }
  // Both directions of the link are cut before the job is deleted: the job no longer sees a
  // victim, and this member no longer sees the job.
  if (delayedDelete) {
    GS_TRACE(TRACE_FYI) << "This member had a delayed delete, we beat it to the punch." << endl;
    SDelayedDeleteMember* job = delayedDelete;
    delayedDelete = nullptr;
    job->victim = nullptr;
    delete job;
  }
  // One leftover list position is only traced; the assertion is raised when the member still holds
  // a position in both lists.
  if (groupListPosition != -1 || nodeListPosition != -1) {
    GS_TRACE(TRACE_FYI) << "Deleted member still in group: groupListPosition = " << groupListPosition
                        << " nodeListPosition = " << nodeListPosition << endl;
    WriteAtLevel(_traceStream, TraceLevel(TRACE_FYI), [this] { SVSuppMember::WriteData(_traceStream); });
    if (groupListPosition != -1 && nodeListPosition != -1)
      ha_assert("(groupListPosition == -1) || (nodeListPosition == -1)", __FILE__, __LINE__, HA_BUILD_STAMP,
                nullptr);
  }
  // A protocol this member proposed may outlive it in a queue: it must not
  // keep pointing at the member.
  if (lastRequest && lastRequest->GetProposer() == this) lastRequest->SetProposer(nullptr);
  lastRequest = nullptr;
  // The member owns its name, so the one passed to the constructor must come from new, or be null,
  // and must not be deleted by the caller.
  delete name;
  name = nullptr;
}

// Moving between groups needs RemoveFromGroup first, since even the same group is refused while
// one is set. Only the pointer changes here: kMemberIn is not set and the list position stays as
// it was.
Boolean SVSuppMember::AddToGroup(SGroup* sg) {
  if (sGroup) {
    GS_TRACE(TRACE_ERROR) << "ERROR:";
    WriteIdLevel(_traceStream, TraceLevel(TRACE_ERROR));
    _traceStream << "adding to group, but already in group!  Current group name: ";
    sGroup->WriteName(_traceStream);
    _traceStream << " trying to add to group name: ";
    if (sg) sg->WriteName(_traceStream);
    _traceStream << endl;
    return gkFALSE;
  }
  sGroup = sg;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG);
    WriteId(_traceStream);
    _traceStream << " added to group name: ";
    if (sg) sg->WriteName(_traceStream);
    _traceStream << endl;
  }
  return gkTRUE;
}

// The group is set first because SetGroupListPosition refuses a member without one. For that
// reason a null group passes the first step and fails the second.
Boolean SVSuppMember::AddToGroup(SGroup* sg, int svx) {
  Boolean ok = AddToGroup(sg);
  if (ok) ok = SetGroupListPosition(svx);
  return ok;
}

Boolean SVSuppMember::AddToNode(NodeNum nn) {
  if (nodeNum == kNoNode) {
    nodeNum = nn;
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG);
      WriteId(_traceStream);
      _traceStream << " added to node number: " << nn << endl;
    }
    return gkTRUE;
  }
  GS_TRACE(TRACE_ERROR) << "ERROR: ";
  WriteId(_traceStream);
  _traceStream << " adding to node, but already in node!  Current node number: " << nodeNum << " new node: " << nn
               << endl;
  return gkFALSE;
}

// When the member already has a node, the result is false and its existing position is kept.
Boolean SVSuppMember::AddToNode(NodeNum nn, int svx) {
  Boolean ok = AddToNode(nn);
  if (ok) ok = SetNodeListPosition(svx);
  return ok;
}

// Records the slot only; the group's list itself is not touched and the index is not checked, so
// the caller must keep the two in step, also when it reorders the list.
Boolean SVSuppMember::SetGroupListPosition(SVSuppIndex svx) {
  if (!sGroup) {
    GS_TRACE(TRACE_ERROR) << "ERROR: ";
    WriteId(_traceStream);
    _traceStream << " trying to set group list position but sGroup == NULL" << endl;
    return gkFALSE;
  }
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3);
    WriteId(_traceStream);
    _traceStream << " group list position being reordered, to " << svx << "from " << groupListPosition << endl;
  }
  groupListPosition = svx;
  return gkTRUE;
}

Boolean SVSuppMember::SetNodeListPosition(SVSuppIndex svx) {
  if (nodeNum == kNoNode) {
    GS_TRACE(TRACE_ERROR) << "ERROR: ";
    WriteId(_traceStream);
    _traceStream << " trying to set node list position but nodeNum == -1" << endl;
    return gkFALSE;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG);
    WriteId(_traceStream);
    _traceStream << " node list position set to " << svx << " from " << nodeListPosition << endl;
  }
  nodeListPosition = svx;
  return gkTRUE;
}

SVSuppIndex SVSuppMember::RemoveFromGroup() {
  // Saved before the reset below, as the caller needs the slot the member used to occupy.
  SVSuppIndex old = groupListPosition;
  if (!sGroup) {
    GS_TRACE(TRACE_FYI) << "Group is NULL, but member [" << providerId << "] being removed from group." << endl;
    WriteData(_traceStream);
    ha_assert("NULL != sGroup", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3);
    WriteId(_traceStream);
    _traceStream << "removed from group named ";
    sGroup->WriteName(_traceStream);
    _traceStream << endl;
  }
  // Only the in/not-in pair is switched; the other bits survive. A failed member with status 258
  // (2 + 256) leaves with 257 (1 + 256), so IsMemberFailed still holds afterwards.
  groupStatus &= ~kMemberIn;
  groupStatus |= kMemberNotIn;
  groupListPosition = -1;
  sGroup = nullptr;
  return old;
}

// A result of -1 means either that the member had no node or that it had one but was never given a
// position.
SVSuppIndex SVSuppMember::RemoveFromNode() {
  if (nodeNum == kNoNode) {
    GS_TRACE(TRACE_ERROR) << "ERROR: ";
    WriteId(_traceStream);
    _traceStream << " member removed from node, but node pointer is -1!" << endl;
    return -1;
  }
  SVSuppIndex old = nodeListPosition;
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3);
    WriteId(_traceStream);
    _traceStream << " removed from node number " << nodeNum << endl;
  }
  nodeNum = kNoNode;
  nodeListPosition = -1;
  return old;
}

// Leaving, being expelled or being dissolved does not count as failure: status 18 (in + leaving)
// gives false, while 34 (in + being cast out) gives true.
Boolean SVSuppMember::IsMemberFailed() const {
  return (IsMemberProcessFailed() || IsMemberNodeFailed() || IsMemberBeingCastOut() || IsMemberSayingGoodbye())
             ? gkTRUE
             : gkFALSE;
}

// Sets the process-failure bit whatever the reason; that the group has been told is tracked
// separately, by toldGroupWeFailed.
void SVSuppMember::MarkAsFailed(int) { groupStatus |= kMemberFailed; }

void SVSuppMember::RunningYourFailure(int) { GroupWasToldWeFailed(); }

void SVSuppMember::ClearLastProtocol(SVProtocol* prot) {
  if (!lastRequest && TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG) << "Told to clear last protocol request, but I have none!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  }
  // Only a match clears the pointer, so an older protocol that ends late cannot wipe out a newer
  // request.
  if (prot == lastRequest) lastRequest = nullptr;
}

// Takes the vote over: it is deleted and the caller's pointer becomes null through the reference.
void SVSuppMember::RegisterVote(SVote*& vote, int) {
  GS_TRACE(TRACE_ERROR) << "ERROR: Non-voting member is trying to vote.  Not good news." << endl;
  WriteData(_traceStream);
  if (vote) vote->WriteData(_traceStream);
  delete vote;
  vote = nullptr;
}

// Unlike RegisterVote, this leaves the vote and the caller's pointer untouched.
void SVSuppMember::RegisterDelayedVote(SVote*& vote) {
  GS_TRACE(TRACE_ERROR) << "ERROR: Non-voting member is trying to delayed vote.  Not good news." << endl;
  WriteData(_traceStream);
  if (vote) vote->WriteData(_traceStream);
}

// The protocol is deleted here, but the caller's own pointer is not cleared, so it must not be
// used after the call.
void SVSuppMember::HandleProtocolProposalMessage(SProviderId*, SVProtocol* protocol) {
  GS_TRACE(TRACE_ERROR) << "ERROR: Ineligible member attempting to issue protocol proposal..." << endl;
  WriteData(_traceStream);
  if (protocol) protocol->WriteData(_traceStream);
  delete protocol;
}

// votingProtocol stays unchanged, as it does in ClearVotingProtocol.
void SVSuppMember::SetVotingProtocol(SVProtocol* protocol) {
  GS_TRACE(TRACE_ERROR) << "ERROR: Non-voting member is being set up in voting protocl.  Not good news." << endl;
  WriteData(_traceStream);
  if (protocol) protocol->WriteData(_traceStream);
}

void SVSuppMember::ClearVotingProtocol(SVProtocol* protocol) {
  GS_TRACE(TRACE_ERROR) << "ERROR: Non-voting member is clearing voting protocl.  Not good news." << endl;
  WriteData(_traceStream);
  if (protocol) protocol->WriteData(_traceStream);
}

// Also runs from the constructor and destructor, so it must not call the member's own WriteId,
// which is pure virtual here. Group and protocols are printed as addresses without being read.
TraceStream& SVSuppMember::WriteData(TraceStream& ts) {
  ts << "SVSuppMember: ";
  if (supplicant) {
    ts << "[owned by:";
    supplicant->WriteId(ts);
    ts << "]";
  }
  ts << " token[" << token << "] ";
  WriteStatus(ts);
  if (name) ts << " name[" << *name << "]";
  ts << endl;
  ts << " supp ptr: " << static_cast<const void*>(supplicant) << " group ptr: " << static_cast<const void*>(sGroup)
     << " groupListPosition: " << groupListPosition << " nodeListPosition: " << nodeListPosition
     << " Need Vote/Voted Yet[" << needVote << "/" << votedYet << "]" << endl;
  if (votingProtocol) ts << "Voting Protocol:" << static_cast<const void*>(votingProtocol) << endl;
  if (lastRequest) ts << " Last Request:" << static_cast<const void*>(lastRequest) << endl;
  return ts;
}

TraceStream& SVSuppMember::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

// Needs a fully built subclass, because WriteId has no body in this class; unlike WriteData, it
// cannot serve the constructor or destructor.
TraceStream& SVSuppMember::WriteIdLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteId(ts); });
}

TraceStream& SVSuppMember::WriteStatus(TraceStream& ts) {
  static constexpr struct {
    int bit;
    const char* word;
  } kWords[] = {
      {kMemberNotIn, "NotIn "},           {kMemberIn, "MemberIn "},
      {kMemberBeingDissolved, "MemberDissolving "}, {kMemberBeingExpelled, "MemberExpelled "},
      {kMemberBeingCastOut, "MemberCastOut "},      {kMemberFailed, "MemberFailed "},
      {kMemberSaidGoodbye, "MemberSaidGoodbye"},    {kMemberRejected, "MemberRejected "},
  };
  // Several bits can show at once: status 257 prints as status[NotIn MemberFailed ].
  ts << "status[";
  for (const auto& w : kWords)
    if (groupStatus & w.bit) ts << w.word;
  ts << "]";
  return ts;
}

TraceStream& operator<<(TraceStream& ts, SVSuppMember& m) { return m.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, SVSuppMember& m) {
  m.WriteData(_traceStream);
  return os;
}
