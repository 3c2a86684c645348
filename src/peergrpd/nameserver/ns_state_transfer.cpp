// The directory's state transfer after a take-over: every member sends the
// new name server one dump of its groups, which the new name server merges
// and counts.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

constexpr CodeLevel::ECodeLevel kSecondDumpFormLevel = static_cast<CodeLevel::ECodeLevel>(2);

PBContainer* buildDumpState() {
  std::vector<NsDumpedGroup> groups;
  int i = 0;
  std::uint32_t length = nsDumpStateLength(groups);
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    ++i;
    if (!g->NS_GroupIsDumpable()) continue;
    NsDumpedGroup d;
    d.gid = g->currentGroupToken;
    d.seqNum = g->highWaterMark;
    d.iAmGL = g->amIGL();
    d.name = g->name.getText();
    if (!nsValidGroupName(d.name)) {
      GS_TRACE(TRACE_ERROR) << "Group " << g->name << " cannot be dumped: its name does not fit a message" << endl;
      continue;
    }
    std::uint32_t more = nswire::kDumpEntryLength + static_cast<std::uint32_t>(d.name.size()) + 1;
    if (length + more > kPBPayloadLength) {
      // The dump travels as one message, and no message is longer than the
      // broadcast layer's payload: sized to every group, the dump could not
      // be sent at all and the name server would get none of them. The
      // groups that do not fit are named here (an error entry each) so the
      // loss is seen.
      GS_TRACE(TRACE_ERROR) << "Group " << g->name << " left out of the dump: the dump holds one message" << endl;
      continue;
    }
    length += more;
    GS_TRACE(TRACE_DEBUG) << d.name << " gid = " << d.gid << (d.iAmGL ? " I*AM*GL" : " IamNotGL")
                          << " seqNum = " << d.seqNum << endl;
    groups.push_back(d);
  }
  MGGroup::endIteration();
  if (MGGroup::numberOfGroups() != i)
    GS_TRACE(TRACE_ERROR) << "The collection of MGGroups is inconsistent" << " MGGroup::numberOfGroups() = "
                          << MGGroup::numberOfGroups() << " i = " << i << endl;
  length = nsDumpStateLength(groups);
  auto* c = new PBContainer(length);
  c->payloadLength = length;
  nsWriteDumpState(c->PayloadAddr(), length, groups, kHostByteOrder);
  // The groups are collected once and written from that list, so no second
  // walk can count them otherwise; reading the dump back checks its count and
  // that the names end where the payload does.
  NsDumpStateMsg back;
  const char* why = "";
  if (!nsReadDumpState(c->PayloadAddr(), length, kHostByteOrder, &back, &why) || back.groups.size() != groups.size())
    HA_NOT_REACHED_COND(numberOfGroupsToDump == (int) nsDumpStateMsg.header.numberOfGroups);
  return c;
}

}  // namespace

void NS::SendDumpStateMessage() {
  GS_TRACE_BLOCK("NS::SendDumpStateMessage");
  PBContainer* c;
  if (gCodeLevel.WeAreAtLeastThisLevel(kSecondDumpFormLevel)) {
    c = buildDumpState();
  } else {
    c = MGGroupDumpBuild();
    nsWriteLetter(c->PayloadAddr(), NsMsg::kDumpStateV1, kHostByteOrder);
    put_u16(c->PayloadAddr() + nswire::kDumpV1Sender, gMyNodeId.nodeNum, kHostByteOrder);
    put_u16(c->PayloadAddr() + nswire::kDumpV1Sender + 2, gMyNodeId.nodeIncarnation.GetValue(), kHostByteOrder);
  }
  c->SetMessageType(kSupplicantMessage);
  pbs_submit(nsGroup, c);
  c->DecrementReferenceCount();
}

void NS::incomingDumpState(NodeNum source, const std::vector<NsDumpedGroup>& groups, bool firstForm, NodeId sender,
                           PBContainer* c) {
  GS_TRACE_BLOCK(firstForm ? "NS::NsIncoming NsDumpStateV1Msg" : "NS::NsIncoming NsDumpStateMsg");
  NodeId msgDomain = c->Domain();
  MGNodeInfo* rec = MGGroupsInNode::ValidNode(source) ? MGGroupsInNode::lookup(GroupId::kNsGroupNum, source,
                                                                               MGGroupsInNode::kOmitFailedNodes)
                                                      : nullptr;
  // Only while phase 2 is out: a dump counted after the commit broadcast
  // went would ask to commit a take-over that is no longer running.
  bool taken = rec && rec->nodeNum == source && rec->needDumpStateMessageFrom && msgDomain == domainId &&
               nsState == kBecomeNS && protocolInProgress == kTakeOverProtocol &&
               outstandingBroadcast == kTakeOverPhase2Bcast;
  if (!taken) {
    _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                 << (firstForm ? " Ignoring an unexpected DumpStateV1 message from " : " Ignoring an unexpected DumpState message from ")
                 << " sourceNode = " << source << " nodeInfo = " << rec << " " << msgDomain
                 << " our domainId = " << domainId << " nsState = " << nsState;
    if (firstForm) _traceStream << " msg.sender = " << sender;
    _traceStream << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = " << outstandingBroadcast
                 << endl;
    return;
  }
  _traceStream << HA_POS << TraceLevel(TRACE_FYI)
               << (firstForm ? " Got a DumpStateV1 message I like from " : " Got a DumpState message I like from ")
               << "sourceNode = " << source << " with " << groups.size() << " groups" << " msg domain = " << msgDomain
               << " our domainId = " << domainId << " nsState = " << nsState;
  if (firstForm) _traceStream << " msg.sender = " << sender;
  _traceStream << " protocolInProgress = " << protocolInProgress << endl;
  for (const NsDumpedGroup& g : groups)
    NsGroup::LoadState(source, g.name.c_str(), g.gid, g.iAmGL ? 1 : 0, g.seqNum);
  rec->needDumpStateMessageFrom = 0;
  ++gottenDumpStateMessages;
  CommitTakeOverIfReady();
}
