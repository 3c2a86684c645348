/*
 * Keeps group records findable by name. MGGroupList adds duplicate checks, traces and the one-walk
 * rule on top of GroupSet, which wraps the hash set and a single cursor. That cursor serves
 * look-ups, deletions and walks alike, so any of the first two made during a walk changes where
 * iterateNext continues. Callers open a walk with initIteration and close it with endIteration;
 * initialize instead walks the set directly and destroys what is listed.
 */
#include "peergrpd/broadcast/group/mg_group_list.h"

#include <cstring>
#include <vector>

#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

MGGroupList MGBuriedGroupList;

namespace {

// Constant-initialised: set from other files' start-up before or after the
// list itself is built.
MGGroupList::RecordMaker gRecordMaker = nullptr;

const char* nameOf(void* group) { return static_cast<PBGroup*>(group)->name.getText(); }

// Compares names and not addresses, so two different records with the same name count as the same
// element.
int compareGroups(void* a, void* b) {
  if (TRACEABLE(TRACE_DEBUG3))
    GS_TRACE(TRACE_DEBUG3) << "Group 1 " << nameOf(a) << "Group 2 " << nameOf(b) << endl;
  return std::strcmp(nameOf(a), nameOf(b));
}

// The key points at the record's own name text. The name must stay unchanged while the record is
// listed, or a look-up would search another bucket than the one it was stored in.
void* groupKey(void* group) {
  if (TRACEABLE(TRACE_DEBUG3)) GS_TRACE(TRACE_DEBUG3) << "Group key is " << nameOf(group) << endl;
  return const_cast<char*>(nameOf(group));
}

int compareKeys(const void* a, const void* b) {
  if (TRACEABLE(TRACE_DEBUG3))
    GS_TRACE(TRACE_DEBUG3) << "Group keys are " << static_cast<const char*>(a) << "and "
                           << static_cast<const char*>(b) << endl;
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Adds the first two bytes of the name and takes the remainder by the bucket count. With 30
// buckets, "ab" gives (97 + 98) % 30 = 15. For a one-letter name the second byte is the
// terminating zero, so "a" gives 97 % 30 = 7. An empty name is caught earlier, because it has no
// second byte to read.
unsigned int hashName(const void* key, int buckets) {
  const auto* name = static_cast<const unsigned char*>(key);
  unsigned int value;
  // In a peer domain this one name is pinned to bucket 0; elsewhere it hashes like any other, to
  // (90 + 116) % 30 = 26. The peer-domain answer must therefore not change while the name is
  // listed.
  if (PBDomain::IsPeerDomainEnv() && std::strcmp(reinterpret_cast<const char*>(name), "ZtheNameServerXY") == 0)
    value = 0;
  else if (name[0] == 0)
    value = 0;
  else
    value = (static_cast<unsigned int>(name[0]) + static_cast<unsigned int>(name[1])) %
            static_cast<unsigned int>(buckets);
  if (TRACEABLE(TRACE_DEBUG3)) GS_TRACE(TRACE_DEBUG3) << "Hashing value is " << value << endl;
  return value;
}

// Accepts every entry it is asked about, so deleteMultiple drops them all.
int destroyGroup(void* group) {
  // The destructor takes the record out of the list itself; the list is not
  // walking its set while it runs (see initialize).
  (void)group;
  return 1;
}

}  // namespace

// The cursor is built on the container's address, and the container is declared first so that it
// exists by then.
GroupSet::GroupSet(int hashvalue)
    : hashKeySetContainer(compareGroups, hashName, groupKey, compareKeys, hashvalue),
      hashKeySetCursor(&hashKeySetContainer),
      hashValue(hashvalue) {}

int GroupSet::add(PBGroup* group) { return hashKeySetContainer.insert(group); }

// Goes by name alone: the entry removed is the one listed under that name, whichever record is
// passed.
int GroupSet::deleteGroup(PBGroup* group) { return deleteGroup(group->name.getText()); }

int GroupSet::deleteGroup(const char* groupName) {
  // The look-up leaves the shared cursor on the entry, and the deletion acts on that position.
  if (hashKeySetContainer.locateElement(groupName, hashKeySetCursor)) {
    hashKeySetContainer.deleteElementAt(hashKeySetCursor);
    return true;
  }
  GS_TRACE(TRACE_FYI) << "Group " << groupName << " Not found" << endl;
  return false;
}

void GroupSet::deleteMultipleGroups(int (*predicate)(void*)) {
  hashKeySetContainer.deleteMultiple(predicate);
}

PBGroup* GroupSet::locateGroup(const char* groupName) {
  if (!hashKeySetContainer.locateElement(groupName, hashKeySetCursor)) return nullptr;
  return static_cast<PBGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

PBGroup* GroupSet::initIteration() {
  if (!hashKeySetCursor.setToFirst()) return nullptr;
  return static_cast<PBGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

PBGroup* GroupSet::iterateNext() {
  if (!hashKeySetCursor.setToNext()) return nullptr;
  return static_cast<PBGroup*>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

MGGroupList::MGGroupList() : groupList(new GroupSet(HASHVALUE)) {}

MGGroupList::~MGGroupList() {
  // Runs at exit only; trace output may already be shut down.
  GS_TRACE(TRACE_WEIRD) << "This should only be called on exit" << endl;
  delete groupList;
  groupList = nullptr;
}

int MGGroupList::insert(PBGroup* group) {
  if (groupList->locateGroup(group->name.getText())) {
    GS_TRACE(TRACE_ERROR) << "Attempt to insert a duplicate copy of group " << group->name << endl;
    return false;
  }
  return groupList->add(group);
}

void MGGroupList::SetRecordMaker(RecordMaker maker) { gRecordMaker = maker; }

PBGroup* MGGroupList::insert(const char* groupName) {
  // Tested before the maker runs, so no second record is constructed for a listed name.
  if (groupList->locateGroup(groupName)) {
    GS_TRACE(TRACE_ERROR) << "Attempt to insert a duplicate copy of group " << groupName << endl;
    return nullptr;
  }
  if (!gRecordMaker) {
    GS_TRACE(TRACE_ERROR) << "No group record can be made for " << groupName << endl;
    return nullptr;
  }
  // The result is handed on without being added here: construction has listed the record, and
  // another insert would be refused as a duplicate.
  return gRecordMaker(groupName);
}

int MGGroupList::remove(PBGroup* group) { return remove(group->name.getText()); }

int MGGroupList::remove(const char* groupName) {
  if (!groupList || !groupList->locateGroup(groupName)) {
    GS_TRACE(TRACE_ERROR) << "Attempt to remove group " << groupName << ", could not locate" << endl;
    return false;
  }
  return groupList->deleteGroup(groupName);
}

PBGroup* MGGroupList::lookup(const char* groupName) { return groupList->locateGroup(groupName); }

int MGGroupList::numberOfGroups() const { return groupList->numberOfElements(); }

PBGroup* MGGroupList::initIteration() {
  if (iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Multiple attempts to iterate" << endl;
    HA_NOT_REACHED("Multiple attempts to iterate");
  }
  // Set before the set is asked for its first record, so a walk over an empty list counts as open
  // too and needs its endIteration.
  iterationInProgress = true;
  PBGroup* g = groupList->initIteration();
  if (!g && TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "List is empty!" << endl;
  return g;
}

PBGroup* MGGroupList::iterateNext() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Must init iteration before iterateNext" << endl;
    HA_NOT_REACHED("Must init iteration before iterateNext");
  }
  // Null at the end leaves the walk open; a new initIteration before endIteration would be stopped
  // as a second one.
  return groupList->iterateNext();
}

void MGGroupList::endIteration() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Cannot end iteration that has not started" << endl;
    HA_NOT_REACHED("Cannot end iteration that has not started");
  }
  iterationInProgress = false;
}

void MGGroupList::initialize() {
  // Collect first: each destruction takes its record out of the set, which
  // must not happen while the set is being walked.
  std::vector<PBGroup*> all;
  // Uses the set's own iteration, so iterationInProgress is neither tested nor changed.
  for (PBGroup* g = groupList->initIteration(); g; g = groupList->iterateNext()) all.push_back(g);
  for (PBGroup* g : all) {
    // Forces the count so that the single decrement reaches zero whoever still holds references: a
    // record with a count of 3 is set to 1 and then drops to 0. Pointers kept elsewhere to these
    // records are no longer valid afterwards.
    g->refCount = 1;
    g->decrementRefCount();
  }
  // Sweeps out entries that the destructions left in the set.
  groupList->deleteMultipleGroups(destroyGroup);
}
