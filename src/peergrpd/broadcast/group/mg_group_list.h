// The list of all metagroup records, by name (MGBuriedGroupList, behind
// the records' class-wide operations). It never owns the records, except that
// initialize() destroys those still listed. One iteration over all groups at a
// time; a look-up by name during it moves the shared cursor. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/hash_key_set.h"

class PBGroup;

constexpr int HASHVALUE = 30;

// The hash set behind the list: group records keyed by name.
class GroupSet {
 public:
  explicit GroupSet(int hashvalue);
  virtual ~GroupSet() = default;
  GroupSet(const GroupSet&) = delete;
  GroupSet& operator=(const GroupSet&) = delete;

  // False when a group of the same name is in the set.
  int add(PBGroup* group);
  int deleteGroup(PBGroup* group);
  int deleteGroup(const char* groupName);
  void deleteMultipleGroups(int (*predicate)(void*));
  PBGroup* locateGroup(const char* groupName);
  int numberOfElements() const { return hashKeySetContainer.numberOfElements(); }
  PBGroup* initIteration();
  PBGroup* iterateNext();
  void endIteration() {}

 private:
  HashKeySet hashKeySetContainer;
  HashKeySet::Cursor hashKeySetCursor;
  int hashValue;
};

class MGGroupList {
 public:
  MGGroupList();
  // Frees the set; the groups are not destroyed.
  virtual ~MGGroupList();
  MGGroupList(const MGGroupList&) = delete;
  MGGroupList& operator=(const MGGroupList&) = delete;

  // False (traced) when a group of that name is listed.
  int insert(PBGroup* group);
  // A new record of that name, which its construction lists; null (traced)
  // when a group of that name is listed already, or no maker is set.
  PBGroup* insert(const char* groupName);
  // What a record made by name is: the layer above sets it, this one
  // cannot build a complete record.
  using RecordMaker = PBGroup* (*)(const char* groupName);
  static void SetRecordMaker(RecordMaker maker);
  int remove(PBGroup* group);
  int remove(const char* groupName);
  PBGroup* lookup(const char* groupName);
  int numberOfGroups() const;
  // Every initIteration needs its endIteration, even when it returned null.
  PBGroup* initIteration();
  PBGroup* iterateNext();
  void endIteration();
  // Empties the list, destroying every record still in it.
  void initialize();

 private:
  GroupSet* groupList;
  bool iterationInProgress = false;
};

extern MGGroupList MGBuriedGroupList;
