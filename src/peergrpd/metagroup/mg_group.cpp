#include "peergrpd/metagroup/mg_group.h"

#include "peergrpd/broadcast/group/mg_group_list.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/metagroup/mg_record_hooks.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

MGGroup::MGGroup(const char* groupName) : PBGroup(groupName) {}

namespace {
// A record the list makes by name is a metagroup record.
[[maybe_unused]] const bool gMakerSet = (MGGroupList::SetRecordMaker([](const char* name) -> PBGroup* { return new MGGroup(name); }),
                        true);
}  // namespace

MGGroup::~MGGroup() {
  retire();
  if (supData) {
    if (auto detach = MGRecordHooks::GroupLayer().detachMetaGroup) detach(supData);
    supData = nullptr;
  }
}

void MGGroup::initialize() { MGBuriedGroupList.initialize(); }
MGGroup* MGGroup::lookup(const char* groupName) { return Of(MGBuriedGroupList.lookup(groupName)); }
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

void MGGroup::nodesNotVotedDisplayed() {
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
