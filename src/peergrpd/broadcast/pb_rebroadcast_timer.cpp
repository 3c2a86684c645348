#include "peergrpd/broadcast/pb_rebroadcast_timer.h"

#include <cstdlib>

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_members.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
int rb_first_interval_msecs = 0;
int rb_next_interval_msecs = 0;
constexpr int kMaxNextIntervalMsecs = 60000;
}  // namespace

void PBReloadRebroadcastIntervalsForTest() {
  rb_first_interval_msecs = 0;
  rb_next_interval_msecs = 0;
}

void PBRebroadcastTimer::getRBInterval(PBGroup* grp, int* secs, int* usecs) {
  if (rb_first_interval_msecs < 1) {
    const char* first = std::getenv("COHORTD_REBROADCAST_FIRST_INTERVAL_MSECS");
    rb_first_interval_msecs = first ? std::atoi(first) : 0;
    if (rb_first_interval_msecs <= 0) rb_first_interval_msecs = 300;
    const char* next = std::getenv("COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS");
    if (!next) next = std::getenv("COHORTD_REBROADCAST_INTERVAL_MSECS");
    int value = next ? std::atoi(next) : 0;
    rb_next_interval_msecs = value > 0 ? value : 3000;
    if (rb_next_interval_msecs > kMaxNextIntervalMsecs) rb_next_interval_msecs = kMaxNextIntervalMsecs;
    GS_TRACE(TRACE_FYI) << "COHORTD_REBROADCAST_FIRST_INTERVAL_MSECS=" << rb_first_interval_msecs
                        << " msecs. " << "COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS="
                        << rb_next_interval_msecs << " msecs." << endl;
  }
  int delay = (grp && grp->num_nodes_already_sent < grp->total_num_nodes_to_be_sent)
                  ? rb_first_interval_msecs
                  : rb_next_interval_msecs;
  if (secs) *secs = delay / 1000;
  if (usecs) *usecs = (delay % 1000) * 1000;
}

PBRebroadcastTimer::PBRebroadcastTimer(PBGroup* group)
    : DelayedJob("PBRebroadcastTimer", 3, 0, 0), mgGroup(group) {
  group->rebroadcastTimer = this;
  int secs = 0, usecs = 0;
  getRBInterval(group, &secs, &usecs);
  DelayedJob::reschedule(static_cast<unsigned long>(secs), static_cast<unsigned long>(usecs));
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "PBRebroadcastTimer::PBRebroadcastTimer  secs=" << secs
                          << " usecs=" << usecs << " grp->totalnum=" << group->total_num_nodes_to_be_sent
                          << " grp->sent=" << group->num_nodes_already_sent << endl;
}

PBRebroadcastTimer::~PBRebroadcastTimer() {
  if (mgGroup->rebroadcastTimer == this) mgGroup->rebroadcastTimer = nullptr;
}

void PBRebroadcastTimer::reset() {
  int secs = 0, usecs = 0;
  getRBInterval(mgGroup, &secs, &usecs);
  DelayedJob::reschedule(static_cast<unsigned long>(secs), static_cast<unsigned long>(usecs));
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "PBRebroadcastTimer::reset() secs=" << secs << " usecs=" << usecs
                          << " grp->totalnum=" << mgGroup->total_num_nodes_to_be_sent
                          << " grp->sent=" << mgGroup->num_nodes_already_sent << endl;
}

void PBRebroadcastTimer::main() {
  HA_ASSERT(mgGroup->pendingBroadcast != 0 && mgGroup->pendingAckCount != 0 &&
            mgGroup->rebroadcastTimer == this);
  mgGroup->DisplayNodesNotVoted();
  if (mgGroup->pendingBroadcast->SequenceNumber() == mgGroup->highWaterMark) {
    pbBuildMessageHeader(mgGroup, mgGroup->pendingBroadcast, false);
  } else {
    // The group's mark is no longer this leader's pending broadcast: other
    // daemons' broadcasts taken on the way moved it, which a peer's messages
    // can do, so it is no reason to stop. Renumbering the message would make
    // it another broadcast, and leaving it without this job would strand the
    // group with a broadcast nobody resends. It goes out again under its own number (members that
    // hold it answer it, those before it take it), and acknowledgements at or
    // above that number still end it.
    GS_TRACE(TRACE_WEIRD) << "Group " << mgGroup->currentGroupToken << " has moved from its pending broadcast "
                          << mgGroup->pendingBroadcast->SequenceNumber() << " (HWM " << mgGroup->highWaterMark
                          << "); it is resent under its own number" << endl;
    // The same messages can change the member list under it: with no listed
    // member still owing an answer, the send would take the path of a group
    // without members and settle a broadcast nobody answered.
    bool owed = false, first = true;
    pbForEachListedMember(mgGroup, [&](MGNodeInfo* n) {
      if (!first && n->pendingAck) owed = true;
      first = false;
    });
    if (!owed) {
      reset();
      return;
    }
  }
  pbs_broadcast_to(mgGroup, mgGroup->pendingBroadcast, "Resent", kToMissingACKs);
  reset();
}
