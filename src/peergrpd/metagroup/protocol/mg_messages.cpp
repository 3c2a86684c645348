// Building, checking and converting the metagroup messages.
#include "peergrpd/metagroup/protocol/mg_messages.h"

#include <cstring>
#include <ostream>
#include <vector>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Builds the metagroup messages, checks those that arrive and converts their byte order in place.
// Builders size the payload from the data, write it in host order and run the same check that is
// used for received messages. Readers hand a decoded payload to the caller only when the whole
// check has passed, and they expect host order, so the converters must run before them. Building
// an insert or delete message is itself a protocol step: it drains the group's queue and changes
// member records or protocolInProgress, so it cannot simply be repeated.
const char* const kTypeNames[] = {
    "MGLayer::kInsertRequest", "MGLayer::kInsertBcastP1",    "MGLayer::kInsertCommit",
    "MGLayer::kInsertAbortMG", "MGLayer::kDeleteBcast",      "MGLayer::kDeleteRequest",
    "MGLayer::kDeleteDone",    "MGLayer::kGroupDumpMessage", "MGLayer::kIAmNotGL",
    "MGLayer::kTakeOverBcastP2",
};

// Matches members that are to stay. MGDeleteBuild marks voluntary leavers with removeOnAbort and
// then uses this test to find a remaining node.
int removeOnAbortClear(void* nodeInfo) { return static_cast<MGNodeInfo*>(nodeInfo)->removeOnAbort ? 0 : 1; }

// The group number in the header tells whether a phase-1 payload carries incarnations, so it
// decides the layout and the expected length.
bool isNsHeader(PBContainer* c) { return c->Group().groupNum == GroupId::kNsGroupNum; }

// Shared by the message types whose whole content is their type and kind; the payload length is 0.
PBContainer* emptyMessage(const char* block, EMGMessageType type, EPBMessageType kind) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), block);
  PBContainer* c = MGCreateMessage(0, type, kind);
  HA_ASSERT(sanityCheck(c));
  return c;
}

// The trace of a failed phase-1 or delete check.
void traceFault(const MGPayloadFault& f, const char* what) {
  // The wording of a length fault depends on the exact text of what: "Delete" and "GroupDump" have
  // their own lines, while other texts get the actual and expected lengths.
  switch (f.kind) {
    case MGPayloadFault::kNone:
      return;
    case MGPayloadFault::kTooShort:
    case MGPayloadFault::kWrongLength:
      if (std::strcmp(what, "Delete") == 0)
        GS_TRACE(TRACE_WARNING) << "Delete message failed sanity check because of incorrect size" << endl;
      else if (std::strcmp(what, "GroupDump") == 0)
        GS_TRACE(TRACE_WARNING) << " GroupDump message failed sanity check because of incorrect size" << endl;
      else
        GS_TRACE(TRACE_WARNING) << "Incorrect message length: " << f.actual << ". Should be: " << f.expected << endl;
      return;
    case MGPayloadFault::kNodeOutOfRange:
      GS_TRACE(TRACE_WARNING) << what << " message failed sanity check because node number " << f.first
                              << " is out of range" << endl;
      return;
    case MGPayloadFault::kNotSorted:
      GS_TRACE(TRACE_WARNING) << "Insert P1 message failed sanity check because the new nodes are not sorted:"
                              << f.first << "," << f.second << endl;
      return;
    case MGPayloadFault::kRepeated:
      GS_TRACE(TRACE_WARNING) << what << " message failed sanity check because node " << f.first
                              << " is listed twice" << endl;
      return;
    // Here first is the index of the record, not a node number as in the range and repeat cases.
    case MGPayloadFault::kNameNotEnded:
      GS_TRACE(TRACE_WARNING) << what << " message failed sanity check because the name of record " << f.first
                              << " is not ended" << endl;
      return;
  }
}

}  // namespace

// The type value is the index into kTypeNames, so the table must keep the order of the enum. A
// larger value gives null, which callers have to handle.
const char* MGMessageTypeName(std::uint8_t type) {
  return type <= kMGLastMessageType ? kTypeNames[type] : nullptr;
}

// Type 0 prints as "MGLayer::EMGMessageType(0):MGLayer::kInsertRequest"; type 12 has no name and
// prints as "MGLayer::EMGMessageType(12):Undefined ".
TraceStream& operator<<(TraceStream& ts, EMGMessageType type) {
  ts << "MGLayer::EMGMessageType(" << static_cast<unsigned int>(type) << "):";
  if (const char* n = MGMessageTypeName(type)) return ts << n;
  return ts << "Undefined ";
}

std::ostream& operator<<(std::ostream& os, EMGMessageType type) {
  os << "MGLayer::EMGMessageType(" << static_cast<unsigned int>(type) << "):";
  if (const char* n = MGMessageTypeName(type)) return os << n;
  return os << "Undefined ";
}

bool sanityCheck(EMGMessageType type) { return type <= kMGLastMessageType; }

// Tests the container before its buffer, since the second test dereferences the first. It says
// nothing about the payload, which the checks per type cover.
bool sanityCheck(PBContainer* container) {
  if (!container) {
    GS_TRACE(TRACE_WARNING) << "PBContainer:Failed basic sanity check" << endl;
    return false;
  }
  if (!container->MessageBytes()) {
    GS_TRACE(TRACE_WARNING) << "PBMessageBuffer:Failed basic sanity check" << endl;
    return false;
  }
  return true;
}

// The size is that of the payload alone. The group in the header is not set here; a builder whose
// check depends on it must set it itself.
PBContainer* MGCreateMessage(unsigned short size, EMGMessageType type, EPBMessageType kind) {
  auto* container = new PBContainer(size);
  if (!container->MessageBytes()) {
    GS_TRACE(TRACE_WARNING) << "MGCreateMessage: failed to allocate a container" << endl;
    HA_NOT_REACHED("NULL != container && NULL != container->message");
  }
  // Bytes that a writer does not fill go out as zeros instead of leftover memory contents.
  if (size) std::memset(container->PayloadAddr(), 0, size);
  container->SetMgMessageHeader(type);
  container->SetMessageType(kind);
  return container;
}

// The kind given in each of these builders must agree with the one its sanity check expects, or
// receivers refuse the message.
PBContainer* MGInsertRequestBuild() {
  return emptyMessage("MGInsertRequestBuild", kInsertRequest, kMetagroupMessage);
}
PBContainer* MGInsertCommitBuild() {
  return emptyMessage("MGInsertCommitBuild", kInsertCommit, kMetagroupBroadcast);
}
PBContainer* MGInsertAbortMGBuild() {
  return emptyMessage("MGInsertAbortMGBuild", kInsertAbortMG, kMetagroupBroadcast);
}
PBContainer* MGDeleteRequestBuild() {
  return emptyMessage("MGDeleteRequestBuild", kDeleteRequest, kMetagroupMessage);
}
PBContainer* MGDeleteDoneBuild() { return emptyMessage("MGDeleteDoneBuild", kDeleteDone, kMetagroupMessage); }
PBContainer* MGIAmNotGLBuild() { return emptyMessage("MGIAmNotGLBuild", kIAmNotGL, kMetagroupMessage); }

// Moves nodes from insertionList into the member list and describes the result: the members before
// the step and those added by it. The GL thus has the new members in its own list before the
// message is sent.
PBContainer* MGInsertBcastP1Build(MGGroup* group) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGInsertBcastP1Build");
  MG_CHECK_GROUP(group);
  const bool ns = group->isNSGroup();
  std::uint32_t n = group->nodeInfoList.numberOfElements();
  std::uint32_t m = group->insertionList.numberOfElements();
  // An empty queue is only traced; a message without new nodes is still built.
  if (m == 0) GS_TRACE(TRACE_WEIRD) << "There are no new nodes to insert" << endl;
  // What does not fit one message waits for the next phase 1.
  std::uint32_t fits = m;
  while (fits > 0 && mgwire::InsertP1Length(ns, n, fits) > kPBPayloadLength) --fits;
  if (fits < m)
    GS_TRACE(TRACE_WARNING) << group->name << ":only " << fits << " of " << m
                            << " new nodes fit one insert message; the others wait for the next one" << endl;
  MGInsertP1 p1;
  // The old members are collected before the loop below, which appends to the same list.
  // Afterwards the new nodes would show up in both halves of the message.
  group->nodeInfoList.forEach([&](MGNodeInfo* rec) { p1.oldNodes.push_back(rec->nodeNum); });
  if (p1.oldNodes.size() != n) GS_TRACE(TRACE_WARNING) << "MGNodeInfoList datastructure is inconsistent" << endl;
  for (std::uint32_t i = 0; i < fits; ++i) {
    NodeId entry;
    if (!group->insertionList.extract(entry)) {
      GS_TRACE(TRACE_WARNING) << "MGNodeIdList datastructure is inconsistent" << endl;
      break;
    }
    if (!ns) MGInsertedGroups::remove(group, entry.nodeNum);
    // Only the name-server group keeps the incarnation that came with the request. For other
    // groups the record is made from the node number alone.
    if (!MGCreateMGNodeInfo(group, ns ? entry : NodeId(entry.nodeNum))) {
      // Announcing a node the GL could not add would split the members' lists.
      GS_TRACE(TRACE_WARNING) << group->name << ":node " << entry.nodeNum << " left out of the insert message"
                              << endl;
      continue;
    }
    // Nodes are listed in the order extract returns them. The phase-1 check refuses new nodes that
    // are not sorted, so insertionList has to hand them out sorted.
    p1.newNodes.push_back(entry.nodeNum);
    // Pushed together with the node, so both vectors share an index; MGMyIncarnation depends on
    // that.
    if (ns) p1.newIncarnations.push_back(entry.nodeIncarnation);
  }
  // The sizes come from the vectors, not from n and fits, because nodes can be left out. With 5
  // old members, 3 nodes extracted and 1 of them refused, the message is sized for 5 and 2.
  std::uint32_t length = mgwire::InsertP1Length(ns, static_cast<std::uint32_t>(p1.oldNodes.size()),
                                                static_cast<std::uint32_t>(p1.newNodes.size()));
  PBContainer* c = MGCreateMessage(static_cast<unsigned short>(length), kInsertBcastP1, kMetagroupBroadcast);
  // The group must be in the header before the check below runs, because isNsHeader reads it
  // there. Without it a name-server message would be measured against the layout that has no
  // incarnations.
  PBMessageHeader h = c->Header();
  h.group = group->currentGroupToken;
  c->SetHeader(h);
  mgWriteInsertP1(c->PayloadAddr(), p1, ns, kHostByteOrder);
  MGInsertBcastP1SanityCheck(c);
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << group->name << ":Built insert message. Old:";
  for (std::uint16_t x : p1.oldNodes) _traceStream << " " << x;
  _traceStream << ". New:";
  for (std::uint16_t x : p1.newNodes) _traceStream << " " << x;
  _traceStream << endl;
  return c;
}

// Drains deletionList into one message and applies the local side of each deletion on the way: the
// group layer is told, crashed nodes are handled and leavers are marked. All of that happens
// before the message is sent.
PBContainer* MGDeleteBuild(MGGroup* group) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDeleteBuild");
  MG_CHECK_GROUP(group);
  const bool ns = group->isNSGroup();
  if (!group->amIGL())
    GS_TRACE(TRACE_WARNING) << "I must be GL of '" << group->name << "' to want to build this message" << endl;
  // Nodes beyond the limit are not extracted, so they remain queued for a later delete message.
  std::uint32_t k = group->deletionList.numberOfElements();
  if (k > mgwire::kMaxDeleteNodes) {
    GS_TRACE(TRACE_WARNING) << group->name << ":only " << mgwire::kMaxDeleteNodes << " of " << k
                            << " nodes fit one delete message; the others wait for the next one" << endl;
    k = mgwire::kMaxDeleteNodes;
  }
  MGDeletePayload d;
  // This node is the sender unless it is leaving the group itself; that case is settled after the
  // loop.
  d.sender = gMyNodeId.nodeNum;
  // The default for a delete that needs no acknowledgement. One voluntary leaver in an ordinary
  // group raises it to kAckedDelete, and nothing in the loop lowers it again: two failed nodes and
  // one leaver end as kAckedDelete in whatever order they were queued.
  group->protocolInProgress = metagroupProtocol;
  for (std::uint32_t p = 0; p < k; ++p) {
    unsigned short nodeNum = 0;
    EDeleteType type = kDeleteOnFailure;
    if (!group->deletionList.extract(nodeNum, type)) {
      GS_TRACE(TRACE_WARNING) << group->name << ":MGDeletionList datastructure is inconsistent" << endl;
      break;
    }
    d.nodes.push_back(nodeNum);
    if (group->supData)
      MGUp::MetaGroupDeleteDone(group->supData, nodeNum);
    else if (!ns)
      GS_TRACE(TRACE_WEIRD) << group->name << ":sGroup == 0 for non-NS group" << endl;
    // In the name-server group a deleted node is treated as crashed, whatever its delete type.
    if (ns) {
      MGDealWithCrashedNode(nodeNum);
    } else if (type == kVoluntaryDelete) {
      group->protocolInProgress = kAckedDelete;
      // The number is range-checked before it is used for the node index. Failed nodes are
      // omitted, so a leaver that has failed meanwhile is not marked, only traced.
      MGNodeInfo* rec = MGGroupsInNode::ValidNode(nodeNum)
                            ? MGGroupsInNode::lookup(group->currentGroupToken.groupNum, nodeNum,
                                                     MGGroupsInNode::kOmitFailedNodes)
                            : nullptr;
      if (rec)
        rec->removeOnAbort = 1;
      else
        GS_TRACE(TRACE_WEIRD) << group->name << ":node not in MGNodeInfoList" << endl;
    }
  }
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << " " << group->currentGroupToken << " " << group->name << ":";
  for (std::uint16_t x : d.nodes) _traceStream << " " << x;
  _traceStream << endl;
  // This node is leaving, so the message names a member that stays as its sender. If the list
  // holds 3, 5 and 8 and node 3 is the leaver just marked, the first unmarked record gives 5. If
  // every member is marked, the sender remains this node.
  if (group->MGData.deleteSubmitted) {
    if (ns) GS_TRACE(TRACE_WARNING) << group->name << ":Can't allow voluntary delete on NS group" << endl;
    if (MGNodeInfo* next = group->nodeInfoList.firstElementWithProperty(removeOnAbortClear))
      d.sender = next->nodeNum;
    else
      GS_TRACE(TRACE_WEIRD) << group->name << ":all nodes in the group have removeOnAbort set" << endl;
  }
  PBContainer* c = MGCreateMessage(MGDeleteMessageSize(static_cast<std::uint16_t>(d.nodes.size())), kDeleteBcast,
                                   kMetagroupBroadcast);
  mgWriteDelete(c->PayloadAddr(), d, kHostByteOrder);
  MGDeleteSanityCheck(c);
  return c;
}

// Walks all groups twice: once to count the records, which fixes the message size, and once to
// write them. Both passes apply the same two tests, so the counts agree.
PBContainer* MGGroupDumpBuild() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGGroupDumpBuild");
  // A name the record cannot hold is left out rather than cut: a cut name
  // could stand for another group at the name server.
  auto fitsRecord = [](MGGroup* g) { return g->name.getLength() <= static_cast<int>(mgwire::kDumpNameChars); };
  int i = 0;
  std::uint32_t dumpable = 0;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    // Counts every group, dumpable or not, for comparison with numberOfGroups below.
    ++i;
    if (!g->NS_GroupIsDumpable()) continue;
    if (!fitsRecord(g)) {
      GS_TRACE(TRACE_WARNING) << "Group " << g->name << " has a name longer than " << mgwire::kDumpNameChars
                              << " characters; left out of the group dump" << endl;
      continue;
    }
    ++dumpable;
  }
  // The position of the walk is kept by MGGroup, not by the caller, so this walk is closed before
  // the second one opens.
  MGGroup::endIteration();
  if (MGGroup::numberOfGroups() != i)
    GS_TRACE(TRACE_WARNING) << "The collection of MGGroups is inconsistent" << " MGGroup::numberOfGroups() = "
                            << MGGroup::numberOfGroups() << " i = " << i << endl;
  // If 12 groups qualify and only 10 fit, g becomes 10, and the last two in list order are left
  // out.
  std::uint32_t g = dumpable;
  if (g > mgwire::kMaxDumpRecords) {
    GS_TRACE(TRACE_WARNING) << "Only " << mgwire::kMaxDumpRecords << " of " << dumpable
                            << " groups fit one group dump; the others are left out" << endl;
    g = mgwire::kMaxDumpRecords;
  }
  PBContainer* c = MGCreateMessage(MGGroupDumpMessageSize(static_cast<std::uint16_t>(g)), kGroupDumpMessage,
                                   kMetagroupBroadcast);
  mgWriteGroupDumpCount(c->PayloadAddr(), static_cast<std::uint16_t>(g), kHostByteOrder);
  const bool detail = TRACEABLE(TRACE_DEBUG);
  if (detail) GS_TRACE(TRACE_DEBUG) << " dumping " << g << " groups: " << endl;
  std::uint32_t filled = 0;
  for (MGGroup* grp = MGGroup::initIteration(); grp; grp = MGGroup::iterateNext()) {
    bool gl = grp->amIGL();
    // The bound on filled keeps the writes inside the payload, which was sized for g records.
    if (grp->NS_GroupIsDumpable() && fitsRecord(grp) && filled < g) {
      MGGroupDump rec(grp->currentGroupToken, grp->name.getText(), gl, grp->highWaterMark);
      // Records lie back to back behind the count: record 0 starts at kDumpRecords and record 2
      // lies two record lengths further on. The index is filled, not the position in the walk, so
      // skipped groups leave no gaps.
      mgWriteGroupDump(c->PayloadAddr() + mgwire::kDumpRecords + filled * mgwire::kDumpRecordLength, rec,
                       kHostByteOrder);
      if (detail)
        GS_TRACE(TRACE_DEBUG) << filled << ": " << grp->name << " gid = " << grp->currentGroupToken
                              << (gl ? " I*AM*GL" : " IamNotGL") << " seqNum = " << grp->highWaterMark << endl;
      ++filled;
    } else if (detail) {
      GS_TRACE(TRACE_DEBUG) << " not dumping group " << grp->name << " gid = " << grp->currentGroupToken
                            << (gl ? " I*AM*GL" : " IamNotGL") << " seqNum = " << grp->highWaterMark
                            << " outstandingLookup = " << static_cast<int>(grp->MGData.outstandingLookup) << endl;
    }
  }
  MGGroup::endIteration();
  if (filled != g)
    GS_TRACE(TRACE_WARNING) << "The number of MGGroups to dump is inconsistent" << " numberOfGroupsToDump = " << g
                            << " i = " << filled << endl;
  MGGroupDumpSanityCheck(c);
  return c;
}

// Length and kind are both tested even when the first test fails, so the trace shows every
// mismatch. The length must match exactly; a longer message is refused as well.
bool MGTestMessageLengthAndType(PBContainer* container, std::uint32_t length, EPBMessageType kind) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGTestMessageLengthAndType");
  bool ok = true;
  if (container->payloadLength != length) {
    GS_TRACE(TRACE_WARNING) << "Incorrect message length: " << container->payloadLength << ". Should be: " << length
                            << endl;
    ok = false;
  }
  if (container->MessageType() != kind) {
    GS_TRACE(TRACE_WARNING) << "Incorrect MG type: " << static_cast<unsigned int>(container->MessageType())
                            << ". Should be: " << pbMessageTypeName(kind) << endl;
    ok = false;
  }
  return ok;
}

// These six types carry no payload, so a single byte of it makes the check fail.
bool MGInsertRequestSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupMessage); }
bool MGInsertCommitSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupBroadcast); }
bool MGInsertAbortMGSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupBroadcast); }
bool MGDeleteRequestSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupMessage); }
bool MGDeleteDoneSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupMessage); }
bool MGIAmNotGLSanityCheck(PBContainer* c) { return MGTestMessageLengthAndType(c, 0, kMetagroupMessage); }

// Checks in stages, since the expected length depends on two counts inside the payload: first the
// counts, then the exact length and kind, then the nodes themselves. The caller's struct is left
// untouched unless all stages pass.
bool MGReadInsertBcastP1(PBContainer* container, MGInsertP1* out) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGInsertBcastP1SanityCheck");
  const bool ns = isNsHeader(container);
  std::uint16_t n = 0, m = 0;
  if (!mgReadInsertP1Counts(container->PayloadAddr(), container->payloadLength, kHostByteOrder, &n, &m)) {
    // The counts could not be read, so no full length can be computed. This call serves only to
    // trace the length against kP1Nodes; its result does not matter.
    MGTestMessageLengthAndType(container, mgwire::kP1Nodes, kMetagroupBroadcast);
    return false;
  }
  // With counts of 3 and 2, the payload must be exactly InsertP1Length(ns, 3, 2) long. A cut
  // message and one with extra bytes both fail here, before any node is read.
  if (!MGTestMessageLengthAndType(container, mgwire::InsertP1Length(ns, n, m), kMetagroupBroadcast)) return false;
  MGInsertP1 p1;
  MGPayloadFault f = mgReadInsertP1(container->PayloadAddr(), container->payloadLength, ns, kHostByteOrder, &p1);
  if (f) {
    traceFault(f, "Insert P1");
    return false;
  }
  // The check without a reader passes null and only wants the verdict.
  if (out) *out = std::move(p1);
  return true;
}

bool MGInsertBcastP1SanityCheck(PBContainer* container) { return MGReadInsertBcastP1(container, nullptr); }

// Decodes into a local struct first, so a faulty message never leaves the caller with a partly
// filled node list.
bool MGReadDelete(PBContainer* container, MGDeletePayload* out) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGDeleteSanityCheck");
  MGDeletePayload d;
  MGPayloadFault f = mgReadDelete(container->PayloadAddr(), container->payloadLength, kHostByteOrder, &d);
  if (f) {
    traceFault(f, "Delete");
    return false;
  }
  if (out) *out = std::move(d);
  return true;
}

bool MGDeleteSanityCheck(PBContainer* container) { return MGReadDelete(container, nullptr); }

// Only validates the payload; unlike the insert and delete readers, it hands no records back.
bool MGGroupDumpSanityCheck(PBContainer* container) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGGroupDumpSanityCheck");
  MGPayloadFault f = mgCheckGroupDump(container->PayloadAddr(), container->payloadLength, kHostByteOrder);
  if (f) {
    traceFault(f, "GroupDump");
    return false;
  }
  return true;
}

// The result refers to a byte in the container's own buffer: assigning to it changes the message,
// and it is valid only as long as that buffer.
std::uint8_t& pbMessageType(PBContainer* container) {
  HA_ASSERT(sanityCheck(container));
  return container->MessageBytes()[pbwire::kMessageType];
}

// Looks up the incarnation under which a phase-1 message adds this node. A malformed message, one
// for an ordinary group and one that does not list this node all give a default SequenceNum.
SequenceNum MGMyIncarnation(PBContainer* container) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGMyIncarnation");
  MGInsertP1 p1;
  if (!MGReadInsertBcastP1(container, &p1)) {
    // Another daemon's malformed message: no incarnation, not a stop.
    GS_TRACE(TRACE_WARNING) << "MGMyIncarnation: the insert message failed its sanity check; no incarnation" << endl;
    return SequenceNum();
  }
  // Must precede the loop: messages of ordinary groups carry no incarnations, so the index below
  // would run past an empty vector.
  if (!isNsHeader(container)) {
    GS_TRACE(TRACE_WEIRD) << "Should only be called on the NS metagroup" << endl;
    return SequenceNum();
  }
  // The position in newNodes selects the incarnation: with new nodes 4, 7 and 9, node 7 takes
  // newIncarnations[1].
  for (std::size_t i = 0; i < p1.newNodes.size(); ++i)
    if (p1.newNodes[i] == gMyNodeId.nodeNum) return p1.newIncarnations[i];
  return SequenceNum();
}

void decode_kInsertBcastP1(PBContainer* container) {
  if (container->payloadLength == 0) return;
  // The layout depends on the group in the header, so the header has to be usable before the
  // payload is converted.
  mgSwapInsertP1InPlace(container->PayloadAddr(), container->payloadLength, isNsHeader(container));
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "decode_kInsertBcastP1 " << container << endl;
}

void decode_kDeleteBcast(PBContainer* container) {
  if (container->payloadLength == 0) return;
  mgSwapDeleteInPlace(container->PayloadAddr(), container->payloadLength);
}

void decode_NsDumpStateV1Msg(PBContainer* container) {
  mgSwapGroupDumpInPlace(container->PayloadAddr(), container->payloadLength);
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "decode_NsDumpStateV1Msg " << container << endl;
}

namespace {

// The detail line each converter writes per type: a text, and the payload
// length after it where the text ends in "=".
struct ConverterLine {
  const char* text;
  bool withLength;
};

// Indexed by message type, like kTypeNames, so entries must stay in enum order.
const ConverterLine kBroadcastLines[] = {
    {"MGLayer::kInsertRequest, payloadLength=", true},
    {"MGLayer::kInsertBcastP1 ", false},
    {"MGLayer::kInsertCommit, payloadLength=", true},
    {"MGLayer::kInsertAbortMG, payloadLength=", true},
    {"MGLayer::kDeleteBcast ", false},
    {"MGLayer::kDeleteRequest, payloadLength=", true},
    {"MGLayer::kDeleteDone, payloadLength=", true},
    {"MGLayer::kGroupDumpMessage ", false},
    {"MGLayer::kIAmNotGL, payloadLength=", true},
    {"MGLayer::kTakeOverBcastP2, payloadLength=", true},
};

const ConverterLine kMessageLines[] = {
    {"MGLayer::kInsertRequest,payload should be 0, payloadLength=", true},
    {"MGLayer::kInsertBcastP1 ", false},
    {"MGLayer::kInsertCommit, payload should be 0,payloadLength=", true},
    {"MGLayer::kInsertAbortMG,payload should be 0, payloadLength=", true},
    {"MGLayer::kDeleteBcast ", false},
    {"MGLayer::kDeleteRequest, payload should be 0,payloadLength=", true},
    {"MGLayer::kDeleteDone, payload should be 0,payloadLength=", true},
    {"MGLayer::kGroupDumpMessage ", false},
    {"MGLayer::kIAmNotGL, payload should be 0,payloadLength=", true},
    {"MGLayer::kTakeOverBcastP2, payloadLength=", true},
};

// A type added without a line in both tables stops the build, where otherwise the index in the
// converters would run past the end. Ten entries mean that kMGLastMessageType is 9.
static_assert(sizeof kBroadcastLines / sizeof kBroadcastLines[0] == kMGLastMessageType + 1);
static_assert(sizeof kMessageLines / sizeof kMessageLines[0] == kMGLastMessageType + 1);

void traceConverterLine(const ConverterLine& line, unsigned int length) {
  if (line.withLength)
    GS_TRACE(TRACE_DEBUG) << line.text << length << endl;
  else
    GS_TRACE(TRACE_DEBUG) << line.text << endl;
}

}  // namespace

// Brings a received broadcast into host order, and must run once per message: the swap is done in
// place, so a second pass would reverse it. Tracing is optional, but the switch below runs at
// every trace level.
void decodeEndian_kMetagroupBroadcast(PBContainer* container) {
  std::uint8_t type = container->MgMessageHeader();
  const bool detail = TRACEABLE(TRACE_DEBUG);
  unsigned int len = container->payloadLength;
  if (detail) {
    // The type byte comes from another daemon, so it is range-checked before it indexes the table.
    if (type <= kMGLastMessageType)
      traceConverterLine(kBroadcastLines[type], len);
    else
      GS_TRACE(TRACE_DEBUG) << gsform("weird: mgMessageHeader=%d, payLoadLength=%u", type, len) << endl;
  }
  switch (type) {
    case kInsertBcastP1:
      decode_kInsertBcastP1(container);
      break;
    case kDeleteBcast:
      decode_kDeleteBcast(container);
      break;
    case kGroupDumpMessage:
      decode_NsDumpStateV1Msg(container);
      break;
    // Other types, unknown ones included, pass through unchanged; rejecting them is left to later
    // steps.
    default:
      break;
  }
}

void decodeEndian_kMetagroupMessage(PBContainer* container) {
  // Nothing is converted for this kind. The messages built here with it have no payload, so
  // without debug tracing there is nothing to do.
  if (!TRACEABLE(TRACE_DEBUG)) return;
  std::uint8_t type = container->MgMessageHeader();
  unsigned int len = container->payloadLength;
  GS_TRACE(TRACE_DEBUG) << gsform("kMetagroupMessage, payloadLength=%u", len) << endl;
  if (type <= kMGLastMessageType) {
    traceConverterLine(kMessageLines[type], len);
  } else {
    // The type byte of another daemon's message: a control character would
    // end the trace line early.
    char shown = type >= 32 && type < 127 ? static_cast<char>(type) : '?';
    // The known types end at 9, so 10 is the first value to get here. It is a line feed and is
    // shown as '?', while 65 is printable and appears as 'A'.
    GS_TRACE(TRACE_DEBUG) << gsform("weird: mgMessageHeader=%c, payloadLength=%u", shown, len) << endl;
  }
}
