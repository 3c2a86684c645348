#include "peergrpd/metagroup/mg_group.h"

#include <unordered_map>

#include "peergrpd/metagroup/mg_group_list.h"
#include "peergrpd/metagroup/mg_node_info.h"
#include "peergrpd/metagroup/mg_record_hooks.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

std::unordered_map<std::uint64_t, MGGroup*>& liveRecords() {
  static auto* live = new std::unordered_map<std::uint64_t, MGGroup*>();
  return *live;
}

std::uint64_t gNextSerial = 1;

}  // namespace

MGGroup::MGGroup(const char* groupName) : name(groupName), serial(gNextSerial++) {
  liveRecords()[serial] = this;
  MGBuriedGroupList.insert(this);
}

MGGroup::~MGGroup() {
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << name << endl;
  MGBuriedGroupList.remove(this);
  // Whatever the broadcast layer still keeps for this record goes with it.
  if (auto gone = MGRecordHooks::Broadcast().groupDestroyed) gone(this);
  if (supData) {
    if (auto detach = MGRecordHooks::GroupLayer().detachMetaGroup) detach(supData);
    supData = nullptr;
  }
  // Containers the broadcast layer had not released yet.
  recoveryCache.removeMultiple(pbs_blow_em_all_away);
  futureMessages.removeMultiple(pbs_blow_em_all_away);
  liveRecords().erase(serial);
}

MGGroup* MGGroup::FromSerial(std::uint64_t s) {
  auto it = liveRecords().find(s);
  return it == liveRecords().end() ? nullptr : it->second;
}

void MGGroup::incrementRefCount() { ++refCount; }

void MGGroup::decrementRefCount() {
  HA_ASSERT(refCount > 0);
  if (--refCount == 0) delete this;
}

MGNodeInfo* MGGroup::groupGL() { return nodeInfoList.firstElementWithProperty(alwaysTrueProperty); }

MGNodeInfo* MGGroup::initIterationMGNodeInfoList() { return nodeInfoList.initIteration(); }
MGNodeInfo* MGGroup::iterateNextMGNodeInfoList() { return nodeInfoList.iterateNext(); }
void MGGroup::endIterationMGNodeInfoList() { nodeInfoList.endIteration(); }

bool MGGroup::amIGL() {
  MGNodeInfo* gl = groupGL();
  return gl && gl->nodeNum == gMyNodeId.nodeNum;
}

void MGGroup::initialize() { MGBuriedGroupList.initialize(); }
MGGroup* MGGroup::initIteration() { return MGBuriedGroupList.initIteration(); }
MGGroup* MGGroup::iterateNext() { return MGBuriedGroupList.iterateNext(); }
void MGGroup::endIteration() { MGBuriedGroupList.endIteration(); }
MGGroup* MGGroup::lookup(const char* groupName) { return MGBuriedGroupList.lookup(groupName); }
int MGGroup::numberOfGroups() { return MGBuriedGroupList.numberOfGroups(); }

void MGGroup::DisplayAll() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGGroup::DisplayAll() ");
  for (MGGroup* g = initIteration(); g; g = iterateNext()) {
    _traceStream << HA_POS << TraceLevel(TRACE_FYI) << g->currentGroupToken << " " << g->name << ":";
    if (g->MGData.outstandingLookup)
      _traceStream << " outstandingLookup " << ELookupName(g->MGData.lastLookup);
    const bool ns = g->isNSGroup();
    g->nodeInfoList.forEach([&](MGNodeInfo* n) {
      if (ns)
        _traceStream << " " << static_cast<const NodeId&>(*n);
      else
        _traceStream << " " << n->nodeNum;
    });
    _traceStream << endl;
  }
  endIteration();
}

void MGGroup::DisplayNodesNotVoted() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGGroup::DisplayNodesNotVoted() ");
  timeval now{};
  MONOTONIC_GETTIMEOFDAY(&now, nullptr);
  if (!(now.tv_sec - startBroadcastTime.tv_sec > 59)) return;
  startBroadcastTime = now;
  _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG) << "For group " << name
               << " these nodes have not Acked yet: [ ";
  // Walk with our own cursor: the caller may be inside an iteration of the list.
  bool first = true;
  nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (first) {
      first = false;
      return;
    }
    if (n->pendingAck) _traceStream << n->nodeNum << ", ";
  });
  _traceStream << "]" << endl;
  if (supData) {
    auto amI = MGRecordHooks::GroupLayer().amIGroupLeader;
    auto write = MGRecordHooks::GroupLayer().writeNodesNotVoted;
    if (amI && write && amI(supData)) write(supData);
  }
}

TraceStream& operator<<(TraceStream& ts, EProtocolType p) {
  switch (p) {
    case noProtocol: return ts << "noProtocol";
    case supplicantProtocol: return ts << "suppProtocol";
    case metagroupProtocol: return ts << "metaProtocol";
    case insertP1: return ts << "insertP1";
    case kAckedDelete: return ts << "ackedDelete";
    default: break;
  }
  return ts << "unknown(" << static_cast<unsigned int>(p) << ")";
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
