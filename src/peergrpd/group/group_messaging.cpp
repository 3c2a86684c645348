// How daemon messages leave and enter a group record: every received one is
// only queued (and read later by the re-drive job); sends go through the
// metagroup and broadcast layers.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// The message is queued before EstablishDelayedProtocol runs, so it is already there if that call
// looks at the queue. The pointer from new is not kept here, because the message links itself to
// the group.
void SGroup::IncomingMessage(PBContainer* container, NodeNum sourceNode) {
  GS_TRACE(TRACE_DEBUG) << "A message!  It is as though a great weight has lifted from my heart." << endl;
  ++numberMessages;
  // Queues itself (and holds a reference on the container).
  new SDaemonMessage(this, container, GetCurrentProtocol(), sourceNode);
  EstablishDelayedProtocol(0);
}

// Marks the message as bound for the leader, where SendMessage and SendBroadcast clear that mark.
// A bad return code is only traced and the caller is not told. A sticky submission can be
// withdrawn later through CancelStickyContainer, with the same container.
void SGroup::SendToGL(SDaemonMessage* dMsg, Boolean sendSticky) {
  PBContainer* container = dMsg->MessageContainer();
  dMsg->MessageToGL(gkTRUE);
  container->SetMessageType(kSupplicantMessage);
  if (sendSticky) {
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG) << "Sending sticky message to the GL." << endl;
      dMsg->WriteData(_traceStream);
    }
    int rc = pbs_sticky_submit(metaGroup, container, 0);
    if (rc != 0)
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Bad RC from pbs_sticky_submit() [" << rc
                            << "] sending supp msg to GL" << endl;
    return;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Sending non-sticky message to the GL." << endl;
    dMsg->WriteData(_traceStream);
  }
  int rc = pbs_submit(metaGroup, container);
  if (rc != 0)
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Bad RC from pbs_submit() [" << rc
                          << "] sending supp msg to GL" << endl;
}

// Stricter than the sends: a failed cancel means the group and the broadcast layer disagree about
// what is outstanding, so the group is dumped and the assertion raised.
int SGroup::CancelStickyContainer(PBContainer* container) {
  GS_TRACE(TRACE_DEBUG);
  WriteName(_traceStream);
  _traceStream << "Canceling sticky_submit container at [" << static_cast<const void*>(container) << "]" << endl;
  int rc = pbs_cancel_sticky_submit(metaGroup, container);
  if (rc != 0) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Bad RC from pbs_cancel_sticky_submit() [" << rc
                          << "]" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("0 == _pbsRC", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  return rc;
}

// Goes to a single node and leaves kGroupPendingBroadcast alone, so no BroadcastSent is awaited
// for it.
void SGroup::SendMessage(SDaemonMessage* dMsg, NodeNum target) {
  PBContainer* container = dMsg->MessageContainer();
  dMsg->MessageToGL(gkFALSE);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Sending a message from GL[" << gMyNodeId.nodeNum << "] to node[" << target << "]"
                          << endl;
    dMsg->WriteData(_traceStream);
  }
  container->SetMessageType(kSupplicantMessage);
  int rc = pbs_send(metaGroup, target, container);
  if (rc != 0)
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Bad RC from pbs_send() [" << rc
                          << "] sending supp msg to node [" << target << "]" << endl;
}

void SGroup::SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected) {
  PBContainer* container = dMsg->MessageContainer();
  dMsg->MessageToGL(gkFALSE);
  // The acknowledgement flag and the broadcast type both follow from voteExpected and must agree:
  // kResponseRequired goes with 2, kNoAck with 3.
  EPBAckFlag ack = voteExpected ? kResponseRequired : kNoAck;
  dMsg->MessageBcastType(voteExpected ? 2 : 3);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Broadcasting to the group!" << endl;
    dMsg->WriteData(_traceStream);
  }
  // Set before MGBcast, so that the flag is already up should the completion arrive during the
  // call; BroadcastSent clears it.
  groupState |= kGroupPendingBroadcast;
  MGBcast(metaGroup, container, ack, kSupplicantBroadcast);
}

// Completes what SendBroadcast began. Only the group leader may get here, and anything else is
// fatal, while a callback nobody was waiting for is just traced and then handled as usual.
void SGroup::BroadcastSent() {
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "\n broadcast sent." << endl;
    WriteData(_traceStream);
  }
  if (!groupLeader) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "In BroadcastSent() but not GL." << endl;
    ha_assert("groupLeader", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  if (!(groupState & kGroupPendingBroadcast)) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Received BroadcastSent(), but not waiting for callback!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
  }
  // The flag must be down before EstablishDelayedProtocol is called, or the group would still look
  // busy with the finished broadcast. The vote map is brought up to date before that call as well.
  groupState &= ~kGroupPendingBroadcast;
  nodeTable->UpdateVoteMap();
  EstablishDelayedProtocol(0);
}

// Answers -1 both without a metagroup and while the metagroup has no leader, so callers must test
// for it before using the result as a node.
int SGroup::GetGLNodeNumber() {
  if (!metaGroup) return -1;
  MGNodeInfo* gl = metaGroup->groupGL();
  if (!gl) return -1;
  return gl->nodeNum;
}
