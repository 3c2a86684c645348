// One entry of the name server's group directory: a group's name, id and
// leader, the nodes that hold it and the lookups that wait for a leader.
//
// Entries live on the heap, are registered in gNsAnchor by their group number
// and delete themselves (NsGroup::Delete) when their last node leaves with no
// lookup waiting. Lookup, Delete and ProcessLookupQ may delete the entry they
// run on: a caller touches the entry no more after a Lookup that ends kQueued
// or after a Delete. Dispatch thread only.
#pragma once

#include <string>

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/nameserver/directory/ns_ips.h"
#include "peergrpd/nameserver/directory/ns_lookup_q.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class NsGroup {
 public:
  enum ELookupResult { kOKReturnNow = 0, kQueued = 1, kBadLookup = 2 };
  enum EDeleteQFlag { kDeleteQueuedRequests = 0, kDoNotDeleteQueuedRequests = 1 };
  enum EProcessQFlag { kProcessAllRequests = 0, kProcessToFirstOKRequest = 1 };

  // A group the directory did not know, with a new group number; when the
  // table is full the entry has no number (HasGroupId false) and the caller
  // deletes it.
  explicit NsGroup(const char* name);
  // A group whose id is given (state transfer); the id must be valid and free.
  NsGroup(const char* name, GroupId gid);
  virtual ~NsGroup();
  NsGroup(const NsGroup&) = delete;
  NsGroup& operator=(const NsGroup&) = delete;

  const char* GetName() const { return name.c_str(); }
  GroupId GetGroupId() const { return groupId; }
  bool HasGroupId() const { return hasId; }
  bool HasLeader() const { return !noGL; }
  NodeNum Leader() const { return theGL; }
  SequenceNum LeaderSeqNum() const { return seqNum; }
  const NsIPS& Nodes() const { return theIPS; }
  const NsLookupQ& Waiting() const { return lookupQ; }

  // One lookup of `node` against this entry (see the directory's rules).
  ELookupResult Lookup(NodeNum node, ELookup lookupType, NodeNum& GL, GroupId& gid);
  // 0 (also when refused for its sequence number), -1 when newGL holds no node.
  int Update(NodeNum newGL, SequenceNum seqNum, int force);
  // The node no longer holds the group; 0.
  int Delete(NodeNum node, EDeleteQFlag flag);
  void ProcessLookupQ(EProcessQFlag flag);
  // Merges one record of a dump from `node` into the directory.
  static void LoadState(NodeNum node, const char* groupName, GroupId gid, int IamGL, SequenceNum seqNum);
  // "<gid> <name>: GL: <n> seqNum: <s> theIPS: ... lookupQ: ..." at level 0x10.
  void Display();

 private:
  friend class NsAnchor;

  std::string name;
  GroupId groupId;
  bool hasId = false;
  NodeNum theGL = 0;
  bool noGL = true;
  SequenceNum seqNum;
  NsIPS theIPS;
  NsLookupQ lookupQ;
};

// Delivers the answer to a lookup that waited: to this daemon's own metagroup
// of that name, or as an "R" to `node`. Implemented by the name server.
void nsDeliverQueuedLookupAnswer(const char* name, NodeNum node, ELookup lookupType, NodeNum GL, GroupId gid,
                                 bool ok);
