// What the group record calls in the rest of the broadcast layer.
//
// The broadcast layer registers its hooks in pbs_init. Each hook is called on
// the dispatch thread; a null hook is skipped. None may destroy the record it
// is handed.
#pragma once

class MGNodeInfo;
class PBGroup;

struct PBGroupBroadcastHooks {
  // The member is leaving its group and is still in the member list
  // (pbs_node_down).
  int (*nodeDown)(PBGroup* group, MGNodeInfo* node) = nullptr;
  // The record is being destroyed: drop every job and object of the broadcast
  // layer that still names it.
  void (*groupDestroyed)(PBGroup* group) = nullptr;
};

namespace PBGroupHooks {
void SetBroadcastHooks(const PBGroupBroadcastHooks& hooks);
const PBGroupBroadcastHooks& Broadcast();
}  // namespace PBGroupHooks
