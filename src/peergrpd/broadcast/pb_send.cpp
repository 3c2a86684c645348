// Header building and point-to-point sends.
#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Stamps a container with the group's current identity and water marks, and sends such a container
// to one other node. pbs_send builds the header itself, so a caller need not prepare it and the
// marks are those of the moment of sending. Once the message is handed over, the group's lazy ack
// is destroyed.
PBMessageHeader pbBuildMessageHeader(PBGroup* group, PBContainer* container, int leaveSeqNumAlone) {
  HA_ASSERT(NULL != group && NULL != container && NULL != container->MessageBytes());
  PBMessageHeader h = container->Header();
  h.domain = group->currentDomainId;
  h.group = group->currentGroupToken;
  // Zero stamps our high-water mark as the sequence number; any other value keeps the number
  // already in the header.
  if (!leaveSeqNumAlone) h.sequenceNumber = group->highWaterMark;
  h.lowWaterMark = group->lowWaterMark;
  h.ackFlag.setEndian(kPBHostEndian);
  container->SetHeader(h);
  container->codeLevel = PBDomain::CodeLevel();
  container->SetDaemonReleaseLevel(static_cast<std::uint8_t>(container->codeLevel));
  return h;
}

int pbs_send(PBGroup* group, unsigned short destination, PBContainer* container) {
  HA_ASSERT(NULL != group && NULL != container && NULL != container->MessageBytes());
  // The destination must be another node; this path has no local delivery.
  HA_ASSERT(destination != gMyNodeId.nodeNum);
  EPBMessageType type = container->MessageType();
  HA_ASSERT(kMetagroupMessage == type || kSupplicantMessage == type);
  pbBuildMessageHeader(group, container, false);
  container->SetAckFlag(kUnusedAckType);
  unsigned long flags = group == PBstatic.grovelGroup ? kPBPrmFlags : 0;
  auto* pending = new PBPendingMessage(destination, container);
  int node = destination;
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Sent node " << destination << " " << container << endl;
  // The result is not passed on: the caller gets 0 even when the library refuses the message.
  pending->HandOver(&node, 1, flags, "PrmSentTo()", TRACE_WARNING);
  pbDestroy(group->pbLazyAck);
  return 0;
}
