// The members a leader sends to: the group's own view of its member list
// (the name-server group leaves out members presumed down or foreign, so a
// failed leader still at the head of the list is not mistaken for this
// daemon), in list order. The list's iteration cursor is kept for callers
// that are inside a walk of their own.
#pragma once

#include "peergrpd/broadcast/group/mg_node_info_list.h"
#include "peergrpd/broadcast/group/pb_group.h"

template <typename F>
void pbForEachListedMember(PBGroup* group, F&& f) {
  NodeInfoListCursor saved;
  group->nodeInfoList.backupIterationCursor(saved);
  for (MGNodeInfo* n = group->initIterationMGNodeInfoList(); n; n = group->iterateNextMGNodeInfoList()) f(n);
  group->endIterationMGNodeInfoList();
  group->nodeInfoList.restoreIterationCursor(saved);
}
