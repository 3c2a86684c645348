#include "peergrpd/broadcast/pb_inactivity_timer.h"

#include <cstdlib>

#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
unsigned long InactivityTimerSecs = 0;
}  // namespace

void PBReloadInactivityTimerForTest() { InactivityTimerSecs = 0; }

unsigned long PBInactivityTimer::getIATSecs() {
  if (InactivityTimerSecs == 0) {
    const char* v = std::getenv("COHORTD_INACTIVITY_TIMER");
    long value = v ? std::atoi(v) : 0;
    if (value == 0)
      InactivityTimerSecs = PBDomain::IsDomainCLUSTER() ? 10 : 20;
    else
      InactivityTimerSecs = static_cast<unsigned long>(value);
  }
  return InactivityTimerSecs;
}

PBInactivityTimer::PBInactivityTimer(PBGroup* group)
    : DelayedJob("PBInactivityTimer", getIATSecs(), 0, 0), mgGroup(group) {
  group->inactivityTimer = this;
}

PBInactivityTimer::~PBInactivityTimer() {
  if (mgGroup->inactivityTimer == this) mgGroup->inactivityTimer = nullptr;
}

void PBInactivityTimer::reset() { DelayedJob::reschedule(getIATSecs(), 0); }

void PBInactivityTimer::main() {
  HA_ASSERT(mgGroup->inactivityTimer == this);
  HA_ASSERT(mgGroup->weAreTheGL);
  if (mgGroup->groupIsInRecovery) {
    // The name-server group's leader went into recovery for a returning node:
    // no sync while the group recovers.
    GS_TRACE(TRACE_DEBUG) << "Inactivity timer of group " << mgGroup->currentGroupToken
                          << " fired during recovery; no sync" << endl;
    return;
  }
  if (mgGroup->lowWaterMark == mgGroup->highWaterMark) return;
  PBContainer* latest = nullptr;
  if (!mgGroup->recoveryCache.lookup(mgGroup->highWaterMark, latest)) {
    GS_TRACE(TRACE_ERROR) << "Message " << mgGroup->highWaterMark << " missing from cache of group "
                          << mgGroup->currentGroupToken << " (" << mgGroup->name << ")" << endl;
    HA_NOT_REACHED_COND(1 == 0);
  }
  if (latest->AckFlag().ackFlag() != kNoAck) {
    GS_TRACE(TRACE_ERROR) << "Message " << mgGroup->highWaterMark << " was not a type-3 in group "
                          << mgGroup->currentGroupToken << " (" << mgGroup->name << ")" << endl;
    HA_NOT_REACHED_COND(1 == 0);
  }
  bool anyBehind = false;
  mgGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (n->nodeNum != gMyNodeId.nodeNum && n->highWaterMark < mgGroup->highWaterMark) anyBehind = true;
  });
  if (!anyBehind) {
    // Every member is known to hold the latest: only the low-water mark lags.
    // A sync sent to nobody would take the send path of a group without
    // members and leave a pending broadcast that waits for no answer, whose
    // rebroadcast job then stops the daemon on its own check.
    pbs_recalc_group_LWM(mgGroup);
    return;
  }
  latest->SetAckFlag(kAckRequired);
  pbBuildMessageHeader(mgGroup, latest, false);
  int numNodes = pbs_broadcast_to(mgGroup, latest, "Synced", kToUnsyncedNodes);
  mgGroup->pendingBroadcast = latest;
  latest->IncrementReferenceCount();
  pbDestroy(mgGroup->rebroadcastTimer);
  mgGroup->pendingAckCount = static_cast<std::uint32_t>(numNodes);
  mgGroup->ackReason = kInternalSync;
  new PBRebroadcastTimer(mgGroup);
}
