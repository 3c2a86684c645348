/*
 * Finds a node's member records by group number. A table indexed by node number points to one hash
 * set per node, created when the first record for that node is appended. Records are entered both
 * here and in their group's member list; the beingCalledInternally flag tells append and remove
 * that the other side is already being handled. Look-ups, removals and walks on a node share its
 * set's cursor, while the walk flags are kept per node.
 */
#include "peergrpd/broadcast/group/mg_groups_in_node.h"

#include "peergrpd/broadcast/group/mg_group_list.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

GroupsInNode* MGGroupsInNode::tableOfGroupsInNode[kMAX_NODES] = {};
int MGGroupsInNode::iterationInProgress[kMAX_NODES] = {};

namespace {

// A record without a group gets the number GroupId::NaN, so one node's set can hold only one such
// record.
std::uint16_t groupNumOf(MGNodeInfo* n) {
  return n->groupBackPointer ? n->groupBackPointer->currentGroupToken.groupNum : GroupId::NaN;
}

int compareRecords(void* a, void* b) {
  // Both numbers are 16 bits wide and widened to int first, so the difference cannot overflow: 3
  // against 65535 gives -65532.
  return static_cast<int>(groupNumOf(static_cast<MGNodeInfo*>(a))) -
         static_cast<int>(groupNumOf(static_cast<MGNodeInfo*>(b)));
}

// The key is the group number itself, carried in the pointer's place.
void* recordKey(void* record) {
  // The pointer is only a carrier for the number and must never be dereferenced; compareKeys and
  // hashGroupNum turn it back into an integer.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(groupNumOf(static_cast<MGNodeInfo*>(record))));
}

int compareKeys(const void* a, const void* b) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(a)) -
         static_cast<int>(reinterpret_cast<std::uintptr_t>(b));
}

// Group number 65 with 30 buckets lands in bucket 5.
unsigned int hashGroupNum(const void* key, int buckets) {
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(key) %
                                   static_cast<unsigned int>(buckets));
}

const char* groupNameOf(MGNodeInfo* n) {
  return n->groupBackPointer ? n->groupBackPointer->name.getText() : "";
}

}  // namespace

GroupsInNode::GroupsInNode(int hashvalue)
    : hashKeySetContainer(compareRecords, hashGroupNum, recordKey, compareKeys, hashvalue),
      hashKeySetCursor(&hashKeySetContainer),
      hashValue(hashvalue) {}

int GroupsInNode::add(MGNodeInfo* nodeInfo) { return hashKeySetContainer.insert(nodeInfo); }

int GroupsInNode::deleteNodeInfo(MGNodeInfo* nodeInfo) {
  // Searches under the group number the record has now, so that number must not change between add
  // and this call.
  if (!hashKeySetContainer.locateElement(recordKey(nodeInfo), hashKeySetCursor)) return false;
  return hashKeySetContainer.deleteElementAt(hashKeySetCursor);
}

MGNodeInfo* GroupsInNode::locateNodeInfo(unsigned short groupNum) {
  void* key = reinterpret_cast<void*>(static_cast<std::uintptr_t>(groupNum));
  if (!hashKeySetContainer.locateElement(key, hashKeySetCursor)) return nullptr;
  return static_cast<MGNodeInfo*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

MGNodeInfo* GroupsInNode::initIteration() {
  if (!hashKeySetCursor.setToFirst()) return nullptr;
  return static_cast<MGNodeInfo*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

MGNodeInfo* GroupsInNode::iterateNext() {
  if (!hashKeySetCursor.setToNext()) return nullptr;
  return static_cast<MGNodeInfo*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

int MGGroupsInNode::append(MGNodeInfo* nodeInfo, int beingCalledInternally) {
  HA_ASSERT(nodeInfo->nodeNum < kMAX_NODES);
  GroupsInNode*& index = tableOfGroupsInNode[nodeInfo->nodeNum];
  if (!index) index = new GroupsInNode(HASHVALUE);
  // Tested before either structure is touched, so a refused record is not entered in the member
  // list.
  if (index->locateNodeInfo(groupNumOf(nodeInfo))) return false;
  // Passing true tells the member list that the index side is being done here; without it the two
  // appends could call each other.
  if (!beingCalledInternally && nodeInfo->groupBackPointer)
    nodeInfo->groupBackPointer->nodeInfoList.append(nodeInfo, true);
  return index->add(nodeInfo);
}

int MGGroupsInNode::remove(MGNodeInfo* nodeInfo, int beingCalledInternally) {
  HA_ASSERT(nodeInfo->nodeNum < kMAX_NODES);
  GroupsInNode* index = tableOfGroupsInNode[nodeInfo->nodeNum];
  // Comparing the pointer protects another record listed under the same group number. The index
  // entry goes first, because finding it reads the record, and the member list's remove below
  // frees that record; nothing may use nodeInfo after it.
  if (index && index->locateNodeInfo(groupNumOf(nodeInfo)) == nodeInfo && index->deleteNodeInfo(nodeInfo)) {
    if (!beingCalledInternally && nodeInfo->groupBackPointer)
      nodeInfo->groupBackPointer->nodeInfoList.remove(nodeInfo, true);
    return true;
  }
  GS_TRACE(TRACE_WARNING) << "Attempt to remove non-existent element " << nodeInfo << " from group "
                          << groupNameOf(nodeInfo) << endl;
  return false;
}

MGNodeInfo* MGGroupsInNode::lookup(unsigned short groupNum, unsigned short nodeNum,
                                   EMGLookupType lookupType) {
  HA_ASSERT(nodeNum < kMAX_NODES);
  GroupsInNode* index = tableOfGroupsInNode[nodeNum];
  if (!index) return nullptr;
  MGNodeInfo* n = index->locateNodeInfo(groupNum);
  // kUp and kUnDown records are returned for either lookup type; other states need
  // kDontOmitFailedNodes.
  if (n && n->nodeStatus != MGNodeInfo::kUp && n->nodeStatus != MGNodeInfo::kUnDown &&
      lookupType != kDontOmitFailedNodes)
    return nullptr;
  return n;
}

// Null means that no walk was opened by this call, whether the node has no index, has no records
// or is being walked already. In the last case an endIteration from this caller would close the
// other caller's walk, so it belongs only after a non-null result.
MGNodeInfo* MGGroupsInNode::initIteration(unsigned short nodeNum) {
  HA_ASSERT(nodeNum < kMAX_NODES);
  GroupsInNode* index = tableOfGroupsInNode[nodeNum];
  if (!index) return nullptr;
  if (iterationInProgress[nodeNum]) {
    GS_TRACE(TRACE_WARNING) << "Multiple iterations detected. node = " << nodeNum << endl;
    return nullptr;
  }
  if (index->numberOfElements() == 0) {
    if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "No Groups in node= " << nodeNum << endl;
    return nullptr;
  }
  MGNodeInfo* tempNodeInfo = index->initIteration();
  HA_ASSERT(0 != tempNodeInfo);
  iterationInProgress[nodeNum] = true;
  return tempNodeInfo;
}

MGNodeInfo* MGGroupsInNode::iterateNext(unsigned short nodeNum) {
  HA_ASSERT(nodeNum < kMAX_NODES);
  if (!iterationInProgress[nodeNum]) {
    GS_TRACE(TRACE_WARNING) << "Iteration not initialized. node = " << nodeNum << endl;
    return nullptr;
  }
  GroupsInNode* index = tableOfGroupsInNode[nodeNum];
  // Null at the end leaves the node's flag set; until endIteration clears it, further walks of
  // this node are refused.
  return index ? index->iterateNext() : nullptr;
}

// Clears the flag without checking that a walk was open.
void MGGroupsInNode::endIteration(unsigned short nodeNum) {
  HA_ASSERT(nodeNum < kMAX_NODES);
  iterationInProgress[nodeNum] = false;
}

void MGGroupsInNode::initialize() {
  for (unsigned int i = 0; i < kMAX_NODES; ++i) {
    tableOfGroupsInNode[i] = nullptr;
    iterationInProgress[i] = false;
  }
}
