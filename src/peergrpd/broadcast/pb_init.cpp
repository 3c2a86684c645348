// Start-up of the broadcast layer.
#include <cstdlib>
#include <string>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/group/pb_group_hooks.h"
#include "peergrpd/broadcast/pb_domain_info.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_prm_status.h"
#include "peergrpd/broadcast/pb_redrive_timer.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/broadcast/pb_socket.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Shared state of the whole layer. pbs_init fills it, and pbs_shutdown frees what it names and
// then assigns a fresh value.
PBStatic PBstatic;

// Clears links without deleting the jobs they name or dropping a container reference that
// pendingBroadcast holds. It suits a group with nothing outstanding; pbDestroy is the way to end a
// live job.
void pbResetGroupBroadcastState(PBGroup* g) {
  g->weAreTheGL = false;
  g->groupIsInRecovery = false;
  g->callMGSent = false;
  g->blackBalled = false;
  g->pendingBroadcast = nullptr;
  g->pendingAckCount = 0;
  g->rebroadcastTimer = nullptr;
  g->pbPendingBroadcast = nullptr;
  g->inactivityTimer = nullptr;
  g->pendingMessage = nullptr;
  g->retransmissionTimer = nullptr;
  g->pbPendingType1 = nullptr;
  g->solicitRecoverTimer = nullptr;
  g->driveMGRecovered = nullptr;
  g->reRecoverTimer = nullptr;
  g->rePingTimer = nullptr;
  g->pbLazyAck = nullptr;
  g->ackReason = kNotExpectingAcks;
  g->pendingRecoverCount = 0;
  g->highWaterMark.makeAbsent();
  g->lowWaterMark.makeAbsent();
}

// The grovel group, the domain list and the group hooks are in place before the library is given
// pbs_prm_callback. Failures go to the fatal-stop macros, so 0 is the only value returned.
int pbs_init(PBGroup* grovel_group) {
  PBstatic.weAreInADomain = false;
  PBstatic.nextContainer = new PBContainer(kPBPayloadLength);
  // Nulls the per-node lists without freeing them, so it must run before a pending message exists.
  PBPendingMessage::initialize();

  PBstatic.grovelGroup = grovel_group;
  grovel_group->currentDomainId = NodeId(kWildCardDomainId);
  pbResetGroupBroadcastState(grovel_group);

  // Reads the domain id set on the group just above, so that assignment has to come first.
  auto* wildcard = new PBDomainInfo(grovel_group->currentDomainId, 1);
  wildcard->groupTable[0].group = grovel_group;
  PBstatic.domainInfoList = wildcard;
  PBSetNameServerGroupTest(pbIsNameServerGroupNumber);

  PBGroupBroadcastHooks hooks;
  hooks.nodeDown = pbs_node_down;
  hooks.groupDestroyed = pbs_group_destroyed;
  PBGroupHooks::SetBroadcastHooks(hooks);

  const char* service = std::getenv("COHORTD_PRM_SOCK");
  if (!service) HA_FATAL_STOP("COHORTD_PRM_SOCK not specified.");
  std::string serviceName(service);

  int readSock = -1;
  int rc = PBPrmInit(serviceName.data(), pbs_prm_callback, &readSock, nullptr);
  if (rc != 0) {
    int err = PBPrmErrno();
    GS_TRACE(TRACE_ERROR) << "PrmInit(" << serviceName << ") failed with rc = " << rc
                          << ", PrmErrno = " << err << "(" << PBPrmStrerror(err) << ")" << endl;
    HA_FATAL_STOP_COND(rc == PRM_SUCCESS);
  }
  // The total, 2049840000 seconds, is 23725 days and still fits a 32-bit int; the interval count
  // is the largest such value.
  int intervalSecs = 1, intervals = 2147483647, totalSecs = 2049840000, sendWindow = 1;
  rc = PBPrmSet(intervalSecs, intervals, totalSecs, sendWindow);
  if (rc != 0) {
    int err = PBPrmErrno();
    GS_TRACE(TRACE_ERROR) << "PrmSet() failed with rc = " << rc << ", PrmErrno = " << err << "("
                          << PBPrmStrerror(err) << ")" << endl;
    HA_FATAL_STOP_COND(rc == PRM_SUCCESS);
  }
  // Set only after both library calls, so pbs_started stays false while start-up is still under
  // way.
  PBstatic.readSock = new PBSocket(readSock, kReadSock);
  PBstatic.pbRedrivePrmTimer = new PBRedrivePrmTimer();
  return 0;
}

bool pbs_started() { return PBstatic.readSock != nullptr; }

// Pending messages go first, because removing them purges through the library and releases their
// containers.
void pbs_shutdown() {
  for (unsigned short node = 0; node < kMAX_NODES; ++node) PBPendingMessage::removeAll(node);
  delete PBstatic.pbRedrivePrmTimer;
  delete PBstatic.readSock;
  delete PBstatic.icmpSock;
  // Gives back the reference that came with creating the container in pbs_init; messages still
  // using it keep their own.
  if (PBstatic.nextContainer) PBstatic.nextContainer->DecrementReferenceCount();
  for (PBDomainInfo* d = PBstatic.domainInfoList; d != nullptr;) {
    // The link is read before its node is deleted.
    PBDomainInfo* next = d->next;
    delete d;
    d = next;
  }
  // Drops the pointers just deleted, so pbs_started answers false again.
  PBstatic = PBStatic();
  PBSetNameServerGroupTest(nullptr);
}
