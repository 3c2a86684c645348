/*
 * Keeps a group's members in joining order and frees them when they leave. A removal first reports
 * the member through the nodeDown hook while it is still listed, then unlinks it, drops its index
 * entry and deletes it, so the caller's pointer is dead once remove returns true. Walks made with
 * initIteration, iterateNext and endIteration share one cursor and one flag inside the list, and a
 * removal moves that cursor off the record it deletes. forEach and firstElementWithProperty use
 * local cursors and can therefore run inside such a walk.
 */
#include "peergrpd/broadcast/group/mg_node_info_list.h"

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/group/pb_group_hooks.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

int alwaysTrueProperty(void*) { return 1; }

MGNodeInfoList::MGNodeInfoList() = default;

MGNodeInfoList::~MGNodeInfoList() {
  // Each pass takes the head afresh, so no cursor outlives a deletion. The true flag keeps the
  // index from calling back into this list.
  while (!nodeInfoList.isEmpty()) {
    auto* n = static_cast<MGNodeInfo*>(nodeInfoList.firstElement());
    nodeInfoList.removeFirst();
    MGGroupsInNode::remove(n, true);
    delete n;
  }
}

// The list has no link to its group, so the name for traces comes from the first member's back
// pointer, with a fixed text when there is no member or no pointer.
const char* MGNodeInfoList::groupName() const {
  if (nodeInfoList.isEmpty()) return "EmptyGroup";
  auto* n = static_cast<MGNodeInfo*>(nodeInfoList.firstElement());
  if (!n->groupBackPointer) return "NoGroup";
  return n->groupBackPointer->name.getText();
}

void MGNodeInfoList::append(MGNodeInfo* node, bool beingCalledInternally) {
  if (nodeInfoList.contains(node)) {
    GS_TRACE(TRACE_WARNING) << "Tried to insert the same group twice for one element."
                            << " nodeInfo " << node << " already exists in group "
                            << (node->groupBackPointer ? node->groupBackPointer->name.getText() : "")
                            << endl;
    return;
  }
  nodeInfoList.addAsLast(node);
  if (!beingCalledInternally && !MGGroupsInNode::append(node, true)) {
    GS_TRACE(TRACE_WARNING) << "Tried to insert the same group twice for one element."
                            << " nodeInfo " << node << " already exists in group "
                            << (node->groupBackPointer ? node->groupBackPointer->name.getText() : "")
                            << endl;
  }
}

void MGNodeInfoList::tellBroadcastLayer(MGNodeInfo* node) {
  PBGroup* group = node->groupBackPointer;
  if (!group) {
    GS_TRACE(TRACE_WARNING) << "nodeInfo " << node << " not in group " << endl;
    return;
  }
  if (group->awaitingDeleteDone()) {
    if (TRACEABLE(TRACE_DEBUG))
      GS_TRACE(TRACE_DEBUG) << "deleting node " << node << " after a pbs_delete_group for group "
                            << group->name << endl;
    return;
  }
  // In the name-server group a member marked kPresumedDown or kPotatoe is not reported, while kUp
  // and kUnDown are; in other groups the status does not count. Nothing is reported until
  // pbsKnowsAboutThisList is set.
  if (pbsKnowsAboutThisList &&
      (!group->isNSGroup() ||
       (node->nodeStatus != MGNodeInfo::kPotatoe && node->nodeStatus != MGNodeInfo::kPresumedDown))) {
    if (auto down = PBGroupHooks::Broadcast().nodeDown) down(group, node);
  }
}

bool MGNodeInfoList::remove(MGNodeInfo* node, bool beingCalledInternally) {
  tellBroadcastLayer(node);
  EqualitySequence::Cursor c;
  if (nodeInfoList.locate(node, c)) {
    // An open iteration standing on this record steps back, so that it goes
    // on with the next member instead of walking through freed memory.
    if (nodeInfoListCursor.isValid() && nodeInfoListCursor.value == c.value)
      nodeInfoListCursor.value = c.value->prev;
    nodeInfoList.removeAt(c);
    if (!beingCalledInternally && !MGGroupsInNode::remove(node, true)) {
      GS_TRACE(TRACE_WARNING) << " nodeInfo " << node
                              << " Could not be removed from MGGroupsInNode from group "
                              << (node->groupBackPointer ? node->groupBackPointer->name.getText() : "")
                              << endl;
    }
    // Deleted last, because the index removal and the trace above still read the record.
    delete node;
    return true;
  }
  GS_TRACE(TRACE_WARNING) << "Could not find nodeInfo " << node << " in group "
                          << (node->groupBackPointer ? node->groupBackPointer->name.getText() : "")
                          << endl;
  return false;
}

// Repeats the steps of remove in place, so that the local cursor survives each deletion. With
// members A, B, C and only B accepted, prev stands on A, B is unlinked and deleted, and setToNext
// from A gives C.
void MGNodeInfoList::removeMultiple(int (*deletionFunction)(void*)) {
  EqualitySequence::Cursor c;
  bool more = nodeInfoList.setToFirst(c);
  while (more) {
    auto* node = static_cast<MGNodeInfo*>(nodeInfoList.elementAt(c));
    if (!deletionFunction(node)) {
      more = nodeInfoList.setToNext(c);
      continue;
    }
    tellBroadcastLayer(node);
    // Step back first, so the removal does not cost us our place.
    EqualitySequence::Cursor prev(c.value->prev);
    // An iteration the caller has open needs the same step back as the local cursor.
    if (nodeInfoListCursor.isValid() && nodeInfoListCursor.value == c.value)
      nodeInfoListCursor.value = c.value->prev;
    nodeInfoList.removeAt(c);
    if (!MGGroupsInNode::remove(node, true)) {
      GS_TRACE(TRACE_WARNING) << "Could not remove nodeInfo " << node << " from group "
                              << (node->groupBackPointer ? node->groupBackPointer->name.getText() : "")
                              << endl;
    }
    delete node;
    c = prev;
    more = nodeInfoList.setToNext(c);
  }
}

// The walk counts as open even when the result is null, so a caller must call endIteration after
// an empty list too.
MGNodeInfo* MGNodeInfoList::initIteration() {
  if (iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << " Programming Error (this=" << static_cast<const void*>(this)
                          << "Multiple iteration attempt in group " << groupName() << endl;
    HA_NOT_REACHED("Multiple iteration attempt");
  }
  iterationInProgress = true;
  if (nodeInfoList.isEmpty()) {
    // Makes a following iterateNext return null instead of resuming where an earlier walk stood.
    nodeInfoListCursor.invalidate();
    return nullptr;
  }
  if (!nodeInfoList.setToFirst(nodeInfoListCursor)) {
    GS_TRACE(TRACE_WARNING) << "Invalid cursor in group " << groupName() << endl;
    return nullptr;
  }
  return static_cast<MGNodeInfo*>(nodeInfoList.elementAt(nodeInfoListCursor));
}

// Null marks the end of the members but does not close the walk; endIteration still has to follow.
MGNodeInfo* MGNodeInfoList::iterateNext() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Attempt to iterate without initialization in group " << groupName()
                          << endl;
    HA_NOT_REACHED("Attempt to iterate without initialization");
  }
  if (!nodeInfoListCursor.isValid()) {
    GS_TRACE(TRACE_WEIRD) << "Invalid cursor in group " << groupName() << endl;
    return nullptr;
  }
  if (!nodeInfoList.setToNext(nodeInfoListCursor)) return nullptr;
  return static_cast<MGNodeInfo*>(nodeInfoList.elementAt(nodeInfoListCursor));
}

void MGNodeInfoList::endIteration() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Attempt to end iteration before iteration started in group "
                          << groupName() << endl;
    HA_NOT_REACHED("Attempt to end iteration before iteration started");
  }
  iterationInProgress = false;
}

// Sets an open walk aside and clears the flag, so that a nested initIteration passes its check.
// With no walk open, the saved cursor stays invalid and the saved flag false.
void MGNodeInfoList::backupIterationCursor(NodeInfoListCursor& cursor) {
  cursor.invalidate();
  cursor.iterInProgress = iterationInProgress;
  if (iterationInProgress) {
    nodeInfoListCursor.backup(cursor.seqCursor);
    iterationInProgress = false;
  }
}

// Call this after the nested walk has ended. Removals step back the list's own cursor, not a saved
// one, so the member a saved cursor stands on must stay listed until this point.
void MGNodeInfoList::restoreIterationCursor(const NodeInfoListCursor& cursor) {
  nodeInfoListCursor.restore(cursor.seqCursor);
  iterationInProgress = cursor.iterInProgress;
}

// A nonzero answer accepts the record. With alwaysTrueProperty the result is the first member,
// which is how PBGroup::groupGL finds the leader.
MGNodeInfo* MGNodeInfoList::firstElementWithProperty(int (*acceptFunction)(void*)) const {
  EqualitySequence::Cursor c;
  for (bool more = nodeInfoList.setToFirst(c); more; more = nodeInfoList.setToNext(c)) {
    auto* n = static_cast<MGNodeInfo*>(nodeInfoList.elementAt(c));
    if (acceptFunction(n)) return n;
  }
  return nullptr;
}

TraceStream& operator<<(TraceStream& ts, MGNodeInfoList& list) {
  if (list.nodeInfoList.isEmpty()) return ts << "Nil";
  EqualitySequence::Cursor& c = list.nodeInfoListCursor;
  if (list.iterationInProgress) {
    // Printing inside a walk must not end it: use a cursor of our own.
    list.forEach([&](MGNodeInfo* n) {
      ts << " " << n->nodeNum << "[removeOnAbort:" << (n->removeOnAbort ? -1 : 0) << "]";
    });
    return ts;
  }
  // With no walk open the shared cursor is free for use here; where it ends up does not matter,
  // since initIteration sets it anew.
  for (bool more = list.nodeInfoList.setToFirst(c); more; more = list.nodeInfoList.setToNext(c)) {
    auto* n = static_cast<MGNodeInfo*>(list.nodeInfoList.elementAt(c));
    ts << " " << n->nodeNum << "[removeOnAbort:" << (n->removeOnAbort ? -1 : 0) << "]";
  }
  return ts;
}
