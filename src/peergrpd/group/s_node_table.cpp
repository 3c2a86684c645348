/*
 * Files the members of a group by node: the table's array leads from a node number to an
 * SNodeEntry, whose slots hold pointers to the members. The slot index given out by AddMember is
 * what RemoveMember needs later. Beside the entries, nodeMap and inserteeMap hold the nodes that
 * count as present, and voteMap starts as a copy of nodeMap that loses a node with each vote. A
 * failed node is taken out of the maps at once, but its entry stays until the last member has
 * left. The table owns its entries and maps, not the members.
 */
#include "peergrpd/group/s_node_table.h"

#include <cstring>

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/trace_at_level.h"

namespace {
// Node numbers of the domain stay below this (the daemon's node tables hold
// 4096). A node number also comes in peers' messages: one beyond the domain's
// range would otherwise grow the table (a 16-bit length) past what it can
// count and the maps with it.
constexpr NodeNum kMaxTableNode = 4095;

template <typename F>
TraceStream& AtLevel(TraceStream& ts, const TraceLevel& level, F write) {
  return WriteAtLevel(ts, level, [&] { write(); });
}
}  // namespace

// ---- SNodeEntry

SNodeEntry::SNodeEntry(SVSuppIndex initial) : memberSlots(initial) {
  // The slots start as null, and null is what marks a slot as free.
  members = new SVSuppMember*[static_cast<std::size_t>(memberSlots)]();
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Created SNodeEntry: ";
    WriteDataSummary(_traceStream);
  }
}

SNodeEntry::~SNodeEntry() {
  // The entry does not own its members, so they must have been removed before it is deleted.
  if (numberMembers != 0) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Destructing SNodeEntry which has members!" << endl;
    WriteDataSummaryLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("0 == numberMembers", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  delete[] members;
}

SVSuppIndex SNodeEntry::FindOpenSlot() {
  // Growing when full means that the search below has a free slot to find, as long as
  // numberMembers agrees with the slots.
  if (numberMembers >= memberSlots) {
    SVSuppIndex grown = memberSlots + kMemberChunkSlots;
    auto** fresh = new SVSuppMember*[static_cast<std::size_t>(grown)]();
    std::memcpy(fresh, members, static_cast<std::size_t>(memberSlots) * sizeof(SVSuppMember*));
    delete[] members;
    members = fresh;
    // Points at the first of the new slots: if 4 slots were full, indexes 0 to 3 are taken and 4
    // is free.
    lastOpenSlot = memberSlots;
    memberSlots = grown;
    ++expandedArray;
  }
  // lastOpenSlot is only a hint, so it is tested before use. It saves the scan when members are
  // added in a row or when a slot was just freed.
  if (lastOpenSlot >= 0 && lastOpenSlot < memberSlots && members[lastOpenSlot] == nullptr) {
    SVSuppIndex slot = lastOpenSlot;
    lastOpenSlot = (lastOpenSlot + 1) % memberSlots;
    return slot;
  }
  // The hint was taken, so the first free slot from the front is used; -1 is left for the case in
  // which the count and the slots disagree.
  for (SVSuppIndex i = 0; i < memberSlots; ++i)
    if (members[i] == nullptr) return i;
  return -1;
}

SVSuppIndex SNodeEntry::AddMember(SVSuppMember* svp) {
  SVSuppIndex svi = FindOpenSlot();
  if (svi == -1) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Could not add member to SNodeEntry!" << endl;
    svp->WriteIdLevel(_traceStream, TraceLevel(TRACE_FYI));
    WriteDataSummaryLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("-1 != svi", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  members[svi] = svp;
  ++numberMembers;
  if (svp->KindOfMember() == gkProviderMember) ++numberProviders;
  // The member keeps its own index, which stays valid while it is in the entry because growing the
  // array does not move members to other slots.
  svp->SetNodeListPosition(svi);
  return svi;
}

SVSuppMember* SNodeEntry::RemoveMember(SVSuppIndex svi, SVSuppIndex* mleft) {
  SVSuppMember* removed = nullptr;
  if (svi >= 0 && svi < memberSlots) {
    removed = members[svi];
    if (removed) {
      // The slot and the counts are brought up to date before the member is told, so anything it
      // asks of this entry already leaves it out.
      members[svi] = nullptr;
      --numberMembers;
      if (removed->KindOfMember() == gkProviderMember) --numberProviders;
      removed->RemoveFromNode();
    }
    // Makes the freed slot the first choice for the next AddMember.
    lastOpenSlot = svi;
  }
  // Written even if nothing was removed, so the caller can rely on the count whatever the index
  // was.
  if (mleft) *mleft = numberMembers;
  return removed;
}

SVSuppMember* SNodeEntry::FindMember(SProviderId* pId) {
  if (numberMembers == 0) return nullptr;
  for (SVSuppIndex i = 0; i < memberSlots; ++i)
    if (members[i] && *members[i]->GetProviderId() == *pId) return members[i];
  return nullptr;
}

int SNodeEntry::NodeFailed(Boolean needVote) {
  // Set before any member is told: SNodeTable::RemoveMember drops an emptied entry only if its
  // node is marked deleted, and members may leave during the loop.
  nodeStatus = kSNodeStatDeleted;
  int told = 0;
  int remaining = numberMembers;
  // Members may leave the entry while being told: walk a copy of the slots.
  SVSuppIndex slots = memberSlots;
  auto** snapshot = new SVSuppMember*[static_cast<std::size_t>(slots)];
  std::memcpy(snapshot, members, static_cast<std::size_t>(slots) * sizeof(SVSuppMember*));
  // If the last member leaves while being told, the table deletes this entry, so from the first
  // call on the loop and the lines after it use local variables only.
  for (SVSuppIndex i = 0; i < slots; ++i) {
    SVSuppMember* m = snapshot[i];
    if (m == nullptr) continue;
    // Counts down to mark the last member: with three members it goes 2, 1, 0, and the third is
    // told that it is the last.
    --remaining;
    ++told;
    // Once a member returns true the vote is taken care of, and the members after it are told that
    // none is needed.
    if (m->NodeFailed(needVote, remaining == 0 ? gkTRUE : gkFALSE)) needVote = gkFALSE;
  }
  delete[] snapshot;
  GS_TRACE(TRACE_DEBUG) << "SNodeEntry::NodeFailed informed[" << told << "] members." << endl;
  return told;
}

Boolean SNodeEntry::NodeReInserted(NodeNum nodeNum) {
  // Only a change from deleted to inserted returns gkTRUE, which tells FindNodeEntry to put the
  // node back into the maps.
  if (nodeStatus != kSNodeStatDeleted) return gkFALSE;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Node [" << nodeNum << "] being reinserted from delete state."
                                      << endl;
  nodeStatus = kSNodeStatInserted;
  return gkTRUE;
}

int SNodeEntry::SourceProvidersGone() {
  int count = 0;
  // Counts the members whose own SourceProvidersGone returned true, not all that were asked.
  for (SVSuppIndex i = 0; i < memberSlots; ++i)
    if (members[i] && members[i]->SourceProvidersGone()) ++count;
  GS_TRACE(TRACE_DEBUG3) << "SNodeEntry::SourceProvidersGone informed[" << count << "] members." << endl;
  return count;
}

TraceStream& SNodeEntry::WriteDataSummary(TraceStream& ts) const {
  return ts << "# members[" << numberMembers << "] # providers[" << numberProviders << "] # slots["
            << memberSlots << "]\nNumber array expansions[" << expandedArray << "]\n"
            << "node status[" << (nodeStatus == kSNodeStatDeleted ? "Deleted" : "Inserted") << endl;
}

TraceStream& SNodeEntry::WriteData(TraceStream& ts) const {
  WriteDataSummary(ts);
  ts << " Members:[";
  for (SVSuppIndex i = 0; i < memberSlots; ++i)
    if (members[i]) {
      members[i]->WriteId(ts);
      ts << "\n";
    }
  return ts << "]" << endl;
}

TraceStream& SNodeEntry::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  return AtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& SNodeEntry::WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const {
  return AtLevel(ts, level, [&] { WriteDataSummary(ts); });
}

// ---- SNodeTable

SNodeTable::SNodeTable(NodeNum highest, SGroup* group)
    : myGroup(group), highestNode(static_cast<NodeNum>(highest + 1)) {
  // highestNode is the length of the array, one more than the highest number given: for 127 there
  // are 128 entries, for nodes 0 to 127.
  nodeArray = new SNodeEntry*[highestNode]();
  nodeMap = new SNodeMap(highestNode);
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Constructed the SNodeTable object: ";
    WriteData(_traceStream);
  }
}

SNodeTable::~SNodeTable() {
  // Traced before the deletions below, because WriteData walks the entries.
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Destroying the SNodeTable object:";
    WriteData(_traceStream);
  }
  // Each entry stops the daemon if it still has members, so the group has to drop them before the
  // table goes.
  for (NodeNum n = 0; n < highestNode; ++n) delete nodeArray[n];
  delete[] nodeArray;
  delete nodeMap;
  delete inserteeMap;
  delete voteMap;
}

void SNodeTable::ExpandNodeArray(NodeNum newsize) {
  // Adds 128 beyond the wanted node, up to the limit: node 200 gives 328 entries, while node 4000
  // would give 4128 and is held to 4096.
  unsigned grown = static_cast<unsigned>(newsize) + 128u;
  if (grown > kMaxTableNode + 1u) grown = kMaxTableNode + 1u;
  if (grown <= highestNode) return;
  auto** fresh = new SNodeEntry*[grown]();
  // Entries keep their index and address; only the array of pointers is replaced, and its added
  // part is null.
  std::memcpy(fresh, nodeArray, highestNode * sizeof(SNodeEntry*));
  delete[] nodeArray;
  nodeArray = fresh;
  highestNode = static_cast<NodeNum>(grown);
  ++expandedArray;
}

void SNodeTable::AddNodeToNodeMap(NodeNum nn) {
  // While the group asks for the insertee map, new nodes are kept apart from nodeMap, and so out
  // of a vote begun meanwhile, until MergeInserteeNodes brings them in.
  if (myGroup && myGroup->UseInserteeMap()) {
    GS_TRACE(TRACE_FYI) << "Adding node [" << nn << "] to insertee map." << endl;
    if (inserteeMap == nullptr) inserteeMap = new SNodeMap(highestNode);
    inserteeMap->AddNode(nn);
  } else {
    nodeMap->AddNode(nn);
  }
}

void SNodeTable::RemoveNodeFromNodeMaps(NodeNum nn) {
  // The bit is tested first because SNodeMap::RemoveNode stops the daemon for a number beyond its
  // bits. A node that is in neither map is passed over.
  if (nodeMap->IsSet(nn)) {
    nodeMap->RemoveNode(nn);
    GS_TRACE(TRACE_DEBUG) << "node = " << nn << " is removed from nodeMap" << endl;
  } else if (inserteeMap && inserteeMap->IsSet(nn)) {
    inserteeMap->RemoveNode(nn);
    GS_TRACE(TRACE_FYI) << "Removed node [" << nn << "] from insertee map." << endl;
  }
}

SNodeEntry* SNodeTable::FindNodeEntry(NodeNum nodeNum, Boolean create) {
  // Applies even with create set, so callers must expect null for such a node.
  if (nodeNum > kMaxTableNode) {
    GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring node [" << nodeNum
                          << "] beyond the node table." << endl;
    return nullptr;
  }
  if (nodeNum >= highestNode) {
    if (!create) {
      GS_TRACE(TRACE_DEBUG) << "Given node[" << nodeNum << "] too high and not creating!" << endl;
      return nullptr;
    }
    ExpandNodeArray(nodeNum);
  }
  SNodeEntry* entry = nodeArray[nodeNum];
  if (entry == nullptr) {
    if (!create) return nullptr;
    entry = new SNodeEntry(initialMembers);
    nodeArray[nodeNum] = entry;
    ++existingNodes;
    AddNodeToNodeMap(nodeNum);
  } else if (create && entry->NodeReInserted(nodeNum)) {
    AddNodeToNodeMap(nodeNum);
  }
  return entry;
}

NodeNum SNodeTable::AddNode(NodeNum nn) {
  FindNodeEntry(nn, gkTRUE);
  return existingNodes;
}

NodeNum SNodeTable::RemoveNode(NodeNum nn) {
  GS_TRACE(TRACE_DEBUG3) << "Removing node[" << nn << "] from node table." << endl;
  // Removes the entry only and leaves the maps alone, so a caller for whom the node is gone must
  // also call RemoveNodeFromNodeMaps. The entry has to be empty by now.
  if (nn < highestNode && nodeArray[nn]) {
    delete nodeArray[nn];
    nodeArray[nn] = nullptr;
    --existingNodes;
  }
  return existingNodes;
}

SVSuppIndex SNodeTable::AddMember(NodeNum nn, SVSuppMember* svp) {
  SNodeEntry* entry = FindNodeEntry(nn, gkTRUE);
  // The node number was beyond the table; the member is not stored and the caller gets -1.
  if (entry == nullptr) return -1;
  SVSuppIndex svi = entry->AddMember(svp);
  if (svi != -1) ++numberMembers;
  return svi;
}

SVSuppMember* SNodeTable::RemoveMember(NodeNum nn, SVSuppIndex svi) {
  SNodeEntry* sne = nn < highestNode ? nodeArray[nn] : nullptr;
  if (sne == nullptr) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "SNodeTable::RemoveMember, no entry for given node["
                          << nn << "]!" << endl;
    WriteDataSummaryLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("NULL != sne", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  SVSuppIndex left = 0;
  SVSuppMember* removed = sne->RemoveMember(svi, &left);
  if (removed) {
    --numberMembers;
    // An empty entry stays while its node is alive, so the node keeps its place in nodeMap. If the
    // node has failed, its last member takes the entry along, and sne must not be used after
    // RemoveNode.
    if (left == 0 && sne->IsNodeDeleted()) {
      RemoveNode(nn);
      RemoveNodeFromNodeMaps(nn);
      GS_TRACE(TRACE_DEBUG3) << "Removed failed node[" << nn << "] from group." << endl;
    }
  }
  return removed;
}

SVSuppMember* SNodeTable::FindMember(SProviderId* pId, Boolean* entry) {
  NodeNum nn = pId->GetNode();
  SNodeEntry* sne = nn < highestNode ? nodeArray[nn] : nullptr;
  // Lets the caller tell an unknown node from a known node that has no member with this id.
  if (entry) *entry = sne != nullptr;
  return sne ? sne->FindMember(pId) : nullptr;
}

SVSuppIndex SNodeTable::NumberProviders(NodeNum node) {
  SNodeEntry* sne = node < highestNode ? nodeArray[node] : nullptr;
  // -1 means that the node has no entry, 0 that it has one without providers.
  return sne ? sne->NumberProviders() : -1;
}

SVSuppIndex SNodeTable::NumberMembers(NodeNum node) {
  SNodeEntry* sne = node < highestNode ? nodeArray[node] : nullptr;
  return sne ? sne->NumberMembers() : -1;
}

int SNodeTable::NodeFailed(NodeNum nn, Boolean areWeGL, Boolean* failureNeedsVote) {
  *failureNeedsVote = gkFALSE;
  // Read before anything is removed: a vote matters only at the leader, and only if this node
  // still owes one.
  Boolean needVote = areWeGL && voteMap && voteMap->IsSet(nn);
  SNodeEntry* sne = nn < highestNode ? nodeArray[nn] : nullptr;
  if (sne == nullptr) {
    GS_TRACE(TRACE_FYI) << "SNodeTable::NodeFailed, no entry for given node[" << nn << "]." << endl;
    if (needVote)
      GS_TRACE(TRACE_WEIRD) << "SNodeTable::NodeFailed: no entry for node, and need a vote!" << endl;
    return 0;
  }
  int told = sne->NodeFailed(needVote);
  // A member told may have removed the entry as its last member went.
  if (told == 0 && nn < highestNode && nodeArray[nn] == sne) RemoveNode(nn);
  if (TRACEABLE(TRACE_DEBUG3))
    GS_TRACE(TRACE_DEBUG3) << "SNodeTable::NodeFailed, informed[" << told << "] members and node=" << nn
                           << "." << endl;
  // Done even if members remain and the entry stays, so a vote started from now on does not wait
  // for this node. When RemoveMember calls this again later, it finds nothing to remove.
  RemoveNodeFromNodeMaps(nn);
  // The vote is struck out here only if no member was told; otherwise it stays in the map. With
  // {5} outstanding at the leader and no members on node 5, its failure sets failureNeedsVote;
  // with {5, 7} it does not.
  if (voteMap && voteMap->IsSet(nn) && told == 0) {
    voteMap->RemoveNode(nn);
    if (needVote && voteMap->NumberNodes() == 0) *failureNeedsVote = gkTRUE;
  }
  return told;
}

int SNodeTable::SourceProvidersGone(NodeNum node) {
  SNodeEntry* sne = node < highestNode ? nodeArray[node] : nullptr;
  if (sne == nullptr) {
    GS_TRACE(TRACE_DEBUG) << "Source providers failed, but we have no providers on node[" << node << "]"
                          << endl;
    return 0;
  }
  int count = sne->SourceProvidersGone();
  GS_TRACE(TRACE_DEBUG3) << "Source providers on node[" << node << "] failed, told[" << count
                         << "] members." << endl;
  return count;
}

int SNodeTable::StartVote() {
  // A vote still open is thrown away, and the new one starts with every node in nodeMap owing a
  // vote.
  delete voteMap;
  voteMap = new SNodeMap(nodeMap);
  int count = voteMap->NumberNodes();
  // The numbers can differ: a failed node whose members have not left yet still has an entry but
  // is no longer in nodeMap.
  if (count != existingNodes)
    GS_TRACE(TRACE_DEBUG3) << "\nNodetable has " << existingNodes << " nodes vote map has " << count
                           << " nodes!  Assume we're handling failure!" << endl;
  return count;
}

int SNodeTable::RegisterVote(NodeNum nn) {
  if (voteMap == nullptr) {
    GS_TRACE(TRACE_FYI) << "Attempting to vote, but no vote map!" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) {
      GS_TRACE(TRACE_DEBUG3);
      WriteData(_traceStream);
    }
    return -1;
  }
  // Returns the votes still missing: with {1, 2, 3}, a vote from node 2 leaves 2, and a second one
  // from it is traced and still leaves 2. A number beyond the map's bits stops the daemon.
  int left = voteMap->RemoveNode(nn);
  GS_TRACE(TRACE_DEBUG) << "A node=" << nn << " is removed from VoteMap. More votes[" << left
                        << "] are needed" << endl;
  if (left == 0) {
    GS_TRACE(TRACE_DEBUG3) << "Voting completed!" << endl;
    // No vote map means no vote in progress, so a vote that comes after the last one gets -1.
    delete voteMap;
    voteMap = nullptr;
  }
  return left;
}

int SNodeTable::UpdateVoteMap() {
  if (voteMap == nullptr) {
    // Met at the leader after every broadcast of a protocol that does not
    // vote (each provider message): at the information level a busy group
    // would spend its time on this line and wrap the log within seconds.
    if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "In UpdateVoteMap(), but no voting map." << endl;
    return 0;
  }
  int votes = voteMap->NumberNodes();
  int nodes = nodeMap->NumberNodes();
  GS_TRACE(TRACE_FYI) << "Vote map has [" << votes << "] node map has [" << nodes << "]" << endl;
  if (votes < nodes) {
    GS_TRACE(TRACE_FYI) << "Vote map small [" << votes << " < " << nodes << "]." << endl;
    // Adds room but no votes. With it, a vote from a node that nodeMap has since grown to hold is
    // merely absent from the vote map, not beyond its bits, which would be fatal in RemoveNode.
    if (voteMap->GetHighestNodes() < nodeMap->GetHighestNodes())
      voteMap->ExpandBitMask(nodeMap->GetHighestNodes());
  }
  return nodes;
}

int SNodeTable::MergeInserteeNodes() {
  if (inserteeMap) {
    int count = inserteeMap->NumberNodes();
    // Relies on a node being in one map only, since the counts are added. With nodeMap {0, 1} and
    // insertee {5} the result is 3, and node 5 takes part in the next StartVote.
    if (count) *nodeMap += inserteeMap;
    delete inserteeMap;
    inserteeMap = nullptr;
    GS_TRACE(TRACE_FYI) << "Merged inserteeMap with [" << count << "] nodes into nodeMap." << endl;
  }
  return nodeMap->NumberNodes();
}

TraceStream& SNodeTable::WriteNodesThatHaveVoted(TraceStream& ts) {
  // The vote map knows only who is missing, so nodeMap is needed to tell who has voted. Nothing is
  // written when no vote is in progress.
  if (voteMap) voteMap->WriteNodesThatHaveVoted(nodeMap, ts);
  return ts;
}

TraceStream& SNodeTable::WriteNodesThatHaveNotVoted(TraceStream& ts) {
  if (voteMap) voteMap->WriteNodesThatHaveNotVoted(ts);
  return ts;
}

TraceStream& SNodeTable::WriteDataSummary(TraceStream& ts) const {
  return ts << "Highest node:" << highestNode << " valid nodes:" << existingNodes
            << "number members:" << numberMembers << "\nNumber array expansions: " << expandedArray
            << endl;
}

TraceStream& SNodeTable::WriteData(TraceStream& ts) const {
  WriteDataSummary(ts);
  ts << "Nodes:[";
  // Writes every member of every node, which is why the constructor and destructor test TRACEABLE
  // before they call this.
  for (NodeNum n = 0; n < highestNode; ++n)
    if (nodeArray[n]) nodeArray[n]->WriteData(ts);
  return ts << "]" << endl;
}

TraceStream& SNodeTable::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  return AtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& SNodeTable::WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const {
  return AtLevel(ts, level, [&] { WriteDataSummary(ts); });
}
