/*
 * Manages the life of a group record and passes walks over members and records on to the lists
 * beneath. A new record takes a serial and enters both the serial map and the list of all records;
 * the last release deletes it, which retires it, clears its caches and finally drops the serial.
 * It also traces, at a limited rate, which members still owe an acknowledgement.
 */
#include "peergrpd/broadcast/group/pb_group.h"

#include <unordered_map>

#include "peergrpd/broadcast/group/mg_group_list.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group_hooks.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Allocated once and never freed, so the map still exists for a record destroyed during static
// teardown at exit.
std::unordered_map<std::uint64_t, PBGroup*>& liveRecords() {
  static auto* live = new std::unordered_map<std::uint64_t, PBGroup*>();
  return *live;
}

// Counts up and is never set back, so the serial of a dead record does not come to name a newer
// one.
std::uint64_t gNextSerial = 1;

}  // namespace

PBGroup::PBGroup(const char* groupName) : name(groupName), serial(gNextSerial++) {
  liveRecords()[serial] = this;
  MGBuriedGroupList.insert(this);
}

// The flag turns the call from ~PBGroup into a no-op when a derived destructor has already made
// it; that earlier call lets the hook run while the derived part still exists.
void PBGroup::retire() {
  if (retired) return;
  retired = true;
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << name << endl;
  MGBuriedGroupList.remove(this);
  // Whatever the broadcast layer still keeps for this record goes with it.
  if (auto gone = PBGroupHooks::Broadcast().groupDestroyed) gone(this);
}

PBGroup::~PBGroup() {
  retire();
  // Containers the broadcast layer had not released yet.
  recoveryCache.removeMultiple(pbs_blow_em_all_away);
  futureMessages.removeMultiple(pbs_blow_em_all_away);
  // Erased last, so FromSerial still finds the record while the hook and the cache cleanup run.
  liveRecords().erase(serial);
}

PBGroup* PBGroup::FromSerial(std::uint64_t s) {
  auto it = liveRecords().find(s);
  return it == liveRecords().end() ? nullptr : it->second;
}

void PBGroup::incrementRefCount() { ++refCount; }

void PBGroup::decrementRefCount() {
  // Checked before the decrement, because the unsigned count would wrap at 0.
  HA_ASSERT(refCount > 0);
  if (--refCount == 0) delete this;
}

MGNodeInfo* PBGroup::groupGL() { return nodeInfoList.firstElementWithProperty(alwaysTrueProperty); }

MGNodeInfo* PBGroup::initIterationMGNodeInfoList() { return nodeInfoList.initIteration(); }
MGNodeInfo* PBGroup::iterateNextMGNodeInfoList() { return nodeInfoList.iterateNext(); }
void PBGroup::endIterationMGNodeInfoList() { nodeInfoList.endIteration(); }

bool PBGroup::amIGL() {
  MGNodeInfo* gl = groupGL();
  return gl && gl->nodeNum == gMyNodeId.nodeNum;
}

PBGroup* PBGroup::initIteration() { return MGBuriedGroupList.initIteration(); }
PBGroup* PBGroup::iterateNext() { return MGBuriedGroupList.iterateNext(); }
void PBGroup::endIteration() { MGBuriedGroupList.endIteration(); }

void PBGroup::DisplayNodesNotVoted() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGGroup::DisplayNodesNotVoted() ");
  timeval now{};
  MONOTONIC_GETTIMEOFDAY(&now, nullptr);
  // Compares whole seconds: with a start of 100 nothing is traced at 159, but at 160 the list is
  // traced and the start becomes 160, so the next report comes at 220 or later.
  if (!(now.tv_sec - startBroadcastTime.tv_sec > 59)) return;
  startBroadcastTime = now;
  _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG) << "For group " << name
               << " these nodes have not Acked yet: [ ";
  // Walk with our own cursor: the caller may be inside an iteration of the
  // list. The name-server group's own walk passes over the members presumed
  // down and the potatoes, and so does this one: its first member is the GL.
  const bool ns = isNSGroup();
  bool first = true;
  nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (ns && (n->nodeStatus == MGNodeInfo::kPresumedDown || n->nodeStatus == MGNodeInfo::kPotatoe)) return;
    if (first) {
      first = false;
      return;
    }
    if (n->pendingAck) _traceStream << n->nodeNum << ", ";
  });
  _traceStream << "]" << endl;
  nodesNotVotedDisplayed();
}

const char* EPBAckReasonName(EPBAckReason r) {
  switch (r) {
    case kNotExpectingAcks: return "kNotExpectingAcks";
    case kType4Broadcast: return "kType4Broadcast";
    case kAckHack: return "kAckHack";
    case kInternalSync: return "kInternalSync";
  }
  return nullptr;
}

TraceStream& operator<<(TraceStream& ts, EPBAckReason r) {
  if (const char* n = EPBAckReasonName(r)) return ts << n;
  return ts << "UNKNOWN(" << static_cast<unsigned int>(r) << ")";
}
