// Joining a metagroup: lookup, insert request, retries, reports to the name server.
#include "peergrpd/metagroup/protocol/mg_join.h"

#include <new>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/runtime/trace_stream.h"

// Carries a group's join from the name-server lookup to the insert request, and keeps its member
// records and broadcast registration. MGInsertSelf makes or reuses the group's record, and
// my_ns_lookup marks a lookup as outstanding. The answer arrives in MGLookupCallback, which founds
// the group on this node, sends an insert request to the named leader, or arranges another lookup.
// The steps share flags and job pointers in MGData: outstandingLookup admits one answer per
// lookup, and restartJoinProtocol holds the retry until the join is done.
MGGroup* MGInsertSelf(const char* name, ELookup lookup, SGroup* sGroup) {
  HA_ASSERT(lookup == kProvider || lookup == kSubscriber || lookup == kPersistSubscriber);
  HA_ASSERT(name != NULL && sGroup != NULL);
  MGGroup* group = MGGroup::lookup(name);
  if (!group) {
    group = new (std::nothrow) MGGroup(name);
    if (!group) {
      GS_TRACE(TRACE_WARNING) << "new failed to return a new MGGroup" << endl;
      return nullptr;
    }
    my_ns_lookup(group, lookup);
  } else {
    MG_CHECK_GROUP(group);
    // A set supData means the group layer has joined before. Joining again is legal only while a
    // leave is submitted or still delayed, and only with the same SGroup.
    if (group->supData) {
      if (!group->MGData.deleteSubmitted && !group->MGData.delayedDelete) {
        GS_TRACE(TRACE_ERROR) << group->name << ":attempting to insert a group that's already inserted" << endl;
        HA_NOT_REACHED("attempting to insert a group that's already inserted");
      }
      if (group->supData != sGroup) {
        GS_TRACE(TRACE_ERROR) << group->name << ":old and new sGroup should be the same" << endl;
        HA_NOT_REACHED("old and new sGroup should be the same");
      }
    }
    if (group->MGData.deleteSubmitted) {
      // Resumed when this node's deletion completes.
      group->MGData.performLookupAfterDelete = 1;
    } else {
      if (group->isNSGroup() && lookup == kProvider) {
        GS_TRACE(TRACE_ERROR) << group->name << ":can only lookup kSubscriber" << endl;
        HA_NOT_REACHED("can only lookup kSubscriber");
      }
      // The leave has not started yet, so dropping its job is enough to keep the membership. The
      // field is cleared too, because the test above reads it as a sign of a pending leave.
      if (group->MGData.delayedDelete) {
        DelayedJob* job = group->MGData.delayedDelete;
        delete job;
        group->MGData.delayedDelete = nullptr;
      }
      if (!new (std::nothrow) MGDelayedLookupCallback(group)) {
        GS_TRACE(TRACE_WARNING) << "new failed to return a new DelayedLookupCallback" << endl;
        return nullptr;
      }
    }
  }
  // The failure paths return before this point, so a join that yields null leaves the earlier kind
  // and SGroup in place. MGReissueNSLookup repeats the lookup with the kind stored here.
  group->MGData.lastLookup = lookup;
  group->supData = sGroup;
  return group;
}

void my_ns_lookup(MGGroup* group, ELookup lookup) {
  MG_CHECK_GROUP(group);
  MGNs::Lookup(group, lookup);
  group->MGData.outstandingLookup = 1;
  // A retry is armed only when none is recorded, so a repeated lookup leaves the pending one as it
  // is.
  if (!group->MGData.restartJoinProtocol) new MGDelayedRestartJoinProtocol(group);
}

void MGLookupCallback(MGGroup* group, unsigned short gl, int successFlag) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  // The first answer clears the flag, so a second answer to the same lookup is traced and dropped
  // here.
  if (!my.outstandingLookup) {
    GS_TRACE(TRACE_WEIRD) << group->name << ":got a MGLookupCallback when 0 == MY(outstandingLookup)" << endl;
    return;
  }
  my.outstandingLookup = 0;
  // Founding the group clears resendLookupOnGLFailure, so a later answer is used up without
  // touching the membership.
  if (!my.resendLookupOnGLFailure) return;

  // A joining node should have empty lists and justCreated set. Deviations are only traced, and
  // the join goes on.
  if (group->nodeInfoList.numberOfElements() != 0)
    GS_TRACE(TRACE_WARNING) << group->name << ":nodeInfoList has " << group->nodeInfoList.numberOfElements()
                            << " elements" << endl;
  if (group->insertionList.numberOfElements() != 0)
    GS_TRACE(TRACE_WARNING) << group->name << ":insertionList has " << group->insertionList.numberOfElements()
                            << " elements" << endl;
  if (group->deletionList.numberOfElements() != 0)
    GS_TRACE(TRACE_WARNING) << group->name << ":deletionList has " << group->deletionList.numberOfElements()
                            << " elements" << endl;
  if (!my.justCreated) GS_TRACE(TRACE_WARNING) << group->name << ":justcreated = 0" << endl;

  if (!successFlag) {
    MGUp::SelfInsertedCallback(group->supData, false, false);
    if (MGUp::HasPersistentSubscriber(group->supData)) {
      GS_TRACE(TRACE_DEBUG) << "Persistent subscription, so keep the SGroup and metagroup. Shouldn't get here "
                               "since NS::Lookup should create it. But anyway log it for debug."
                            << endl;
      return;
    }
    if (MGUp::NumLocalSubscribers(group->supData) == 0)
      GS_TRACE(TRACE_DEBUG) << "not persistent sub so decrementrefcount." << endl;
    else
      GS_TRACE(TRACE_DEBUG) << "not persistent sub so decrementrefcount. shouldn't get here, just in case it is "
                               "here log it for debug."
                            << endl;
    // This may release the record, so nothing may use group or my afterwards.
    group->decrementRefCount();
    return;
  }

  // A GL the name server names must be a live member of the domain.
  if (MGGroupsInNode::ValidNode(gl) &&
      MGGroupsInNode::lookup(GroupId::kNsGroupNum, gl, MGGroupsInNode::kOmitFailedNodes)) {
    // A number another group of this daemon still holds (one being left,
    // whose number the name server has already given to a new group, or a
    // name server that errs) cannot be registered now. The join waits for
    // its next lookup, which the restart job sends.
    PBGroup* holder = pbs_registered_group(group->currentGroupToken.groupNum);
    // The group itself may be the holder, when an earlier answer already registered it; only a
    // different group blocks the join.
    if (holder && holder != group) {
      GS_TRACE(TRACE_ERROR) << group->name << ":group number " << group->currentGroupToken.groupNum
                            << " is still held by group " << holder->name << "; the lookup is repeated" << endl;
      // The flag was cleared above. Setting it again lets the next answer in and makes
      // MGReissueNSLookup include this group.
      my.outstandingLookup = 1;
      return;
    }
    // Registration comes first, because MGCreateMGNodeInfo announces the new member only to a
    // broadcast layer that already knows the group.
    my_pbs_create_group(group);
    MGCreateMGNodeInfo(group, NodeId(gl));
    if (gl == gMyNodeId.nodeNum) {
      // This node founds the group.
      my.justCreated = 0;
      // A founder has no insertion to be committed, so its record is made permanent at once. The
      // record can be missing if MGCreateMGNodeInfo failed.
      if (MGNodeInfo* self = group->groupGL()) self->removeOnAbort = 0;
      group->protocolInProgress = noProtocol;
      my.resendLookupOnGLFailure = 0;
      new MGDelayedUpdate(group);
      // The join is complete, so the retry must not fire and start it over.
      if (my.restartJoinProtocol) {
        DelayedJob* job = my.restartJoinProtocol;
        delete job;
        my.restartJoinProtocol = nullptr;
      } else {
        GS_TRACE(TRACE_WARNING) << group->name
                                << ":we should have a restartJoinProtocol when we do a lookup.  It was 0" << endl;
      }
      MGUp::SelfInsertedCallback(group->supData, true, true);
      return;
    }
    // The restart job stays armed here, since the request may get no answer.
    pbs_submit_and_free(group, MGInsertRequestBuild());
    return;
  }
  GS_TRACE(TRACE_WEIRD | TRACE_LONGLOG) << "The GL of " << group->name << " has failed.  We will reissue a lookup"
                                        << endl;
  new MGDelayedLookup(group);
}

void MGReissueNSLookup() {
  // Collect first: a lookup may answer at once and change the list.
  std::vector<std::uint64_t> waiting;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext())
    if (g->MGData.outstandingLookup) waiting.push_back(g->Serial());
  MGGroup::endIteration();
  // Serial numbers are kept instead of pointers: if an earlier lookup in this loop released a
  // group, FromSerial finds nothing and the group is skipped.
  for (std::uint64_t serial : waiting)
    if (MGGroup* g = MGGroup::FromSerial(serial)) my_ns_lookup(g, g->MGData.lastLookup);
}

void my_ns_update(MGGroup* group, SequenceNum sequenceNum) {
  MG_CHECK_GROUP(group);
  // The name server tracks the leaders of ordinary groups only.
  if (!group->isNSGroup()) MGNs::Update(group);
  // The number is recorded for the name-server group as well, although nothing is sent for it.
  group->MGData.lastUpdateSequenceNum = sequenceNum;
}

MGNodeInfo* MGCreateMGNodeInfo(MGGroup* group, NodeId nodeId) {
  MG_CHECK_GROUP(group);
  GS_TRACE(TRACE_DEBUG) << "Adding " << nodeId << " to " << group->name << endl;
  // Checked before anything is allocated, so an out-of-range number leaves no trace in the lists
  // or the node index.
  if (!MGGroupsInNode::ValidNode(nodeId.nodeNum)) {
    GS_TRACE(TRACE_WARNING) << group->name << ":node number " << nodeId.nodeNum
                            << " is out of range; not added" << endl;
    return nullptr;
  }
  auto* rec = new (std::nothrow) MGNodeInfo(nodeId);
  if (!rec) {
    GS_TRACE(TRACE_WARNING) << "MGCreateMGNodeInfo: new failed to get an mgNodeInfo" << endl;
    return nullptr;
  }
  // append receives only the record, so the group must be in it before the call. Until append
  // succeeds the record belongs to this function, which deletes it on refusal.
  rec->groupBackPointer = group;
  // The index refuses a second record of the node in the same group.
  if (!MGGroupsInNode::append(rec, false)) {
    GS_TRACE(TRACE_WARNING) << group->name << ":node " << nodeId.nodeNum
                            << " is already a member; not added twice" << endl;
    delete rec;
    return nullptr;
  }
  // A group the broadcast layer does not know yet has no slot to announce the
  // member in; registering the group later sets up every listed member.
  if (group->nodeInfoList.pbsKnowsAboutThisList) pbs_new_node(group, rec);
  return rec;
}

MGGroup* my_pbs_create_group(MGGroup* group) {
  // Repeated calls are harmless: the flag lets pbs_create_group run once, which matters because
  // each lookup answer can come through here.
  if (!group->nodeInfoList.pbsKnowsAboutThisList) {
    pbs_create_group(group);
    group->nodeInfoList.pbsKnowsAboutThisList = true;
  }
  return group;
}
