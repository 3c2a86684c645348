// A group's members per node, and the node, insertee and vote maps through
// which the group leader counts one combined vote per node.
//
// The table owns its entries and maps, never the members (a member records
// its slot in its node's entry). Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/group/s_node_map.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class SGroup;
class SProviderId;
class SVSuppMember;
class TraceStream;

class SNodeEntry {
 public:
  enum ESNodeEntryStatus : int { kSNodeStatInserted = 1, kSNodeStatDeleted = 2 };
  static constexpr SVSuppIndex kMemberChunkSlots = 8;

  explicit SNodeEntry(SVSuppIndex initial);
  // Destroying an entry that still has members is a fatal inconsistency.
  ~SNodeEntry();
  SNodeEntry(const SNodeEntry&) = delete;
  SNodeEntry& operator=(const SNodeEntry&) = delete;

  // The slot used; the member is told it.
  SVSuppIndex AddMember(SVSuppMember* svp);
  // The member removed (told), or null; *mleft the members left.
  SVSuppMember* RemoveMember(SVSuppIndex svi, SVSuppIndex* mleft);
  SVSuppMember* FindMember(SProviderId* pId);
  // The members told, in slot order; the vote duty passes on until one votes.
  int NodeFailed(Boolean needVote);
  // Whether the entry was deleted (it is live again now).
  Boolean NodeReInserted(NodeNum nodeNum);
  int SourceProvidersGone();
  SVSuppIndex NumberProviders() const { return numberProviders; }
  SVSuppIndex NumberMembers() const { return numberMembers; }
  SVSuppIndex MemberSlots() const { return memberSlots; }
  SVSuppMember* MemberAt(SVSuppIndex i) const { return i >= 0 && i < memberSlots ? members[i] : nullptr; }
  Boolean IsNodeDeleted() const { return nodeStatus == kSNodeStatDeleted; }

  TraceStream& WriteDataSummary(TraceStream& ts) const;
  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;
  TraceStream& WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const;

 private:
  SVSuppIndex FindOpenSlot();

  ESNodeEntryStatus nodeStatus = kSNodeStatInserted;
  SVSuppIndex numberProviders = 0;
  SVSuppIndex numberMembers = 0;
  SVSuppIndex memberSlots;
  SVSuppIndex lastOpenSlot = 0;
  SVSuppMember** members;
  int expandedArray = 0;
};

class SNodeTable {
 public:
  static constexpr SVSuppIndex initialMembers = 8;

  // highest + 1 places; the group answers UseInserteeMap.
  SNodeTable(NodeNum highest, SGroup* group);
  virtual ~SNodeTable();
  SNodeTable(const SNodeTable&) = delete;
  SNodeTable& operator=(const SNodeTable&) = delete;

  virtual TraceStream& WriteNodesThatHaveVoted(TraceStream& ts);
  virtual TraceStream& WriteNodesThatHaveNotVoted(TraceStream& ts);

  NodeNum AddNode(NodeNum nn);
  NodeNum RemoveNode(NodeNum nn);
  SVSuppIndex AddMember(NodeNum nn, SVSuppMember* svp);
  SVSuppMember* RemoveMember(NodeNum nn, SVSuppIndex svi);
  SVSuppMember* FindMember(SProviderId* pId, Boolean* entry = nullptr);
  // -1 when the node has no entry.
  SVSuppIndex NumberProviders(NodeNum node);
  SVSuppIndex NumberMembers(NodeNum node);
  int NodeFailed(NodeNum nn, Boolean areWeGL, Boolean* failureNeedsVote);
  int SourceProvidersGone(NodeNum node);
  // The nodes of the node map now owe a vote; answers how many.
  int StartVote();
  // Crosses nn off; the nodes still to vote, -1 without a vote map.
  int RegisterVote(NodeNum nn);
  // A vote is being collected and nn is not among the nodes still to vote
  // (it voted already, or is no node of the vote at all).
  bool OwesNoVote(NodeNum nn) const { return voteMap && !voteMap->IsSet(nn); }
  int UpdateVoteMap();
  int MergeInserteeNodes();
  NodeNum NumNodesInGroup() const { return existingNodes; }
  NodeNum NumValidNodesInGroup() const { return nodeMap->NumberNodes(); }
  NodeNum NumNodesNeedingToVote() const { return voteMap ? voteMap->NumberNodes() : 0; }
  SNodeEntry* FindNodeEntry(NodeNum nodeNum, Boolean create);
  void ExpandNodeArray(NodeNum newsize);
  void AddNodeToNodeMap(NodeNum nn);
  void RemoveNodeFromNodeMaps(NodeNum nn);
  const SNodeMap* NodeMap() const { return nodeMap; }
  const SNodeMap* InserteeMap() const { return inserteeMap; }
  const SNodeMap* VoteMap() const { return voteMap; }
  NodeNum HighestNode() const { return highestNode; }
  int NumberOfMembers() const { return numberMembers; }

  TraceStream& WriteDataSummary(TraceStream& ts) const;
  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;
  TraceStream& WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const;

 private:
  SGroup* myGroup;
  NodeNum existingNodes = 0;
  NodeNum highestNode;
  SNodeEntry** nodeArray;
  SNodeMap* nodeMap;
  SNodeMap* inserteeMap = nullptr;
  SNodeMap* voteMap = nullptr;
  int expandedArray = 0;
  int numberMembers = 0;
};
