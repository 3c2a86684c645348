// What the metagroup record calls in the layers above it.
//
// The group layer registers its hooks once it exists. Each hook is called on
// the dispatch thread; a null hook is skipped. None may destroy the record it
// is handed.
#pragma once

class SGroup;

struct MGGroupLayerHooks {
  // SGroup::DetachMetaGroup: the group layer's record forgets its metagroup.
  void (*detachMetaGroup)(SGroup* group) = nullptr;
  // SGroup::AmIGroupLeader.
  bool (*amIGroupLeader)(SGroup* group) = nullptr;
  // SGroup::WriteNodesNotVoted.
  void (*writeNodesNotVoted)(SGroup* group) = nullptr;
};

namespace MGRecordHooks {
void SetGroupLayerHooks(const MGGroupLayerHooks& hooks);
const MGGroupLayerHooks& GroupLayer();
}  // namespace MGRecordHooks
