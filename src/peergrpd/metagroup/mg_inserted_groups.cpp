/*
 * Keeps, for each node, a hash set of the groups that node is waiting to enter, in a static table
 * indexed by node number. append creates a node's set on first use, the two-argument remove takes
 * out one group, and the one-argument remove clears a crashed node from its set and from the
 * groups' own insertion lists together. Lookup, deletion and iteration on a set share one cursor,
 * so a set must not be searched or have a group deleted in the middle of an iteration.
 */
#include "peergrpd/metagroup/mg_inserted_groups.h"

#include <cstdint>

#include "peergrpd/broadcast/group/mg_group_list.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

InsertedGroups* MGInsertedGroups::tableOfInsertedGroups[kMAX_NODES] = {};
unsigned short MGInsertedGroups::nodeNumToBeDeleted = 0;

namespace {

std::uint16_t numOf(void* g) { return static_cast<MGGroup*>(g)->currentGroupToken.groupNum; }

// Both numbers are 16 bits wide and are widened to int first, so the difference keeps its sign: 3
// against 65535 gives -65532.
int compareGroups(void* a, void* b) {
  return static_cast<int>(numOf(a)) - static_cast<int>(numOf(b));
}

// Packs the group number itself into the pointer value. The key points at nothing and must never
// be dereferenced; compareKeys and hashGroupNum turn it back into an integer.
void* groupKey(void* g) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(numOf(g))); }

int compareKeys(const void* a, const void* b) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(a)) -
         static_cast<int>(reinterpret_cast<std::uintptr_t>(b));
}

// With 7 buckets, group 23 lands in bucket 2. The bucket count must be positive.
unsigned int hashGroupNum(const void* key, int buckets) {
  return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(key) %
                                   static_cast<unsigned int>(buckets));
}

}  // namespace

InsertedGroups::InsertedGroups(int hashvalue)
    : hashKeySetContainer(compareGroups, hashGroupNum, groupKey, compareKeys, hashvalue),
      hashKeySetCursor(&hashKeySetContainer),
      hashValue(hashvalue) {}

int InsertedGroups::add(MGGroup* group) { return hashKeySetContainer.insert(group); }

// The match is by group number, not by pointer, so an entry with the same number is deleted even
// if it is another record.
int InsertedGroups::deleteGroup(MGGroup* group) {
  if (!hashKeySetContainer.locateElement(groupKey(group), hashKeySetCursor)) return false;
  return hashKeySetContainer.deleteElementAt(hashKeySetCursor);
}

void InsertedGroups::deleteMultipleGroups(int (*predicate)(void*)) {
  hashKeySetContainer.deleteMultiple(predicate);
}

MGGroup* InsertedGroups::locateElement(unsigned short groupNum) {
  void* key = reinterpret_cast<void*>(static_cast<std::uintptr_t>(groupNum));
  if (!hashKeySetContainer.locateElement(key, hashKeySetCursor)) return nullptr;
  return static_cast<MGGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

MGGroup* InsertedGroups::initIteration() {
  if (!hashKeySetCursor.setToFirst()) return nullptr;
  return static_cast<MGGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

MGGroup* InsertedGroups::iterateNext() {
  if (!hashKeySetCursor.setToNext()) return nullptr;
  return static_cast<MGGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

void MGInsertedGroups::append(MGGroup* group, unsigned short nodeNum) {
  if (group->isNSGroup()) GS_TRACE(TRACE_ERROR) << ":Do not append inserted nodes in NS group" << endl;
  HA_ASSERT(nodeNum < kMAX_NODES);
  // A reference to the table slot, so that the set created below is stored in the table itself.
  InsertedGroups*& set = tableOfInsertedGroups[nodeNum];
  if (!set) set = new InsertedGroups(HASHVALUE);
  if (set->locateElement(group->currentGroupToken.groupNum)) {
    GS_TRACE(TRACE_ERROR) << "Datastructure problem - attempting to append a duplicate copy" << endl;
    return;
  }
  if (!set->add(group)) GS_TRACE(TRACE_ERROR) << "Collection class problem" << endl;
}

void MGInsertedGroups::remove(MGGroup* group, unsigned short nodeNum) {
  HA_ASSERT(nodeNum < kMAX_NODES);
  if (group->isNSGroup()) GS_TRACE(TRACE_ERROR) << ":Do not remove inserted nodes in NS group" << endl;
  InsertedGroups* set = tableOfInsertedGroups[nodeNum];
  if (!set) {
    GS_TRACE(TRACE_ERROR) << "Datastructure problem - Node " << nodeNum
                          << " isn't in any insertion list" << endl;
    return;
  }
  if (!set->deleteGroup(group))
    GS_TRACE(TRACE_ERROR) << "Attempt to remove a non-existent element" << endl;
}

int MGInsertedGroups::removeFromInsertionList(void* group) {
  // The predicate is handed nothing but the group, so the node number arrives through
  // nodeNumToBeDeleted, which must be set before deleteMultipleGroups runs.
  static_cast<MGGroup*>(group)->insertionList.remove(nodeNumToBeDeleted);
  return 1;
}

void MGInsertedGroups::remove(unsigned short nodeNum) {
  // An out-of-range node is ignored here, whereas the overload for a single group asserts.
  if (nodeNum >= kMAX_NODES) return;
  InsertedGroups* set = tableOfInsertedGroups[nodeNum];
  if (!set) return;
  nodeNumToBeDeleted = nodeNum;
  set->deleteMultipleGroups(removeFromInsertionList);
}

void MGInsertedGroups::dumpState(TraceStream& t) {
  for (unsigned int n = 0; n < kMAX_NODES; ++n) {
    InsertedGroups* set = tableOfInsertedGroups[n];
    if (!set) continue;
    t << "Node " << n << ":";
    for (MGGroup* g = set->initIteration(); g; g = set->iterateNext()) t << g->name << ",";
    t << endl;
  }
}

void MGInsertedGroups::initialize() {
  for (unsigned int i = 0; i < kMAX_NODES; ++i) tableOfInsertedGroups[i] = nullptr;
}
