// What the metagroup record calls in the layers above it.
//
// The broadcast layer registers its hooks in pbs_init; the group layer its own
// once it exists. Each hook is called on the dispatch thread; a null hook is
// skipped. None may destroy the record it is handed.
#pragma once

class MGGroup;
class MGNodeInfo;
class SGroup;

struct MGBroadcastHooks {
  // The member is leaving its group and is still in the member list
  // (pbs_node_down).
  int (*nodeDown)(MGGroup* group, MGNodeInfo* node) = nullptr;
  // The record is being destroyed: drop every job and object of the broadcast
  // layer that still names it.
  void (*groupDestroyed)(MGGroup* group) = nullptr;
};

struct MGGroupLayerHooks {
  // SGroup::DetachMetaGroup: the group layer's record forgets its metagroup.
  void (*detachMetaGroup)(SGroup* group) = nullptr;
  // SGroup::AmIGroupLeader.
  bool (*amIGroupLeader)(SGroup* group) = nullptr;
  // SGroup::WriteNodesNotVoted.
  void (*writeNodesNotVoted)(SGroup* group) = nullptr;
};

namespace MGRecordHooks {
void SetBroadcastHooks(const MGBroadcastHooks& hooks);
void SetGroupLayerHooks(const MGGroupLayerHooks& hooks);
const MGBroadcastHooks& Broadcast();
const MGGroupLayerHooks& GroupLayer();
}  // namespace MGRecordHooks
