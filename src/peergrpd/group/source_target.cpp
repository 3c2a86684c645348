// The links between a target group and the source group its attributes name,
// and the rules a target follows while its source is missing or loses its
// providers.
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kTargetGrowth = 8;

// The group-to-group subscription that obtains the source group's record;
// it belongs to the protocols once made.
void subscribeToSource(SGroup* target, SGroup* source, SGroupName* sourceName) {
  auto maker = GetGroupProtocolMakers().groupSubscription;
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No group-to-group subscription is built; source group [" << *sourceName
                          << "] stays missing." << endl;
    return;
  }
  maker(target, source, new SGroupName(*sourceName), target->CohortProvider());
}
}  // namespace

void SGroup::SetupSourceGroup() {
  if (!attributes) {
    sourceGroupSpecified = sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    return;
  }
  SGroupName* name = nullptr;
  sourceGroupSpecified = attributes->GetSourceGroupName(&name) ? gkTRUE : gkFALSE;
  if (!sourceGroupSpecified || !name || !name->IsNameLengthLegal()) {
    sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    delete name;
    return;
  }
  if (!SourceNameUsable(*name)) {
    GS_TRACE(TRACE_WEIRD) << "Group [" << GetNameStr() << "] cannot take [" << name->GetStrValue()
                          << "] as its source group; it stays without one." << endl;
    sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    delete name;
    return;
  }
  SGroup* found = SGroupRegistry::FindGroup(*name);
  if (found) {
    sourceGroup = found;
    sourceGroupExists = gkTRUE;
    found->InsertTargetGroup(this);
    if (SourceGroupReadyForGL(kGroupCheckInsertPending) ||
        SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed)) {
      GS_TRACE(TRACE_DEBUG) << "Source-group [" << *name << "] is inserted or insert pending." << endl;
    } else {
      GS_TRACE(TRACE_DEBUG) << "Must get the source-group [" << *name << "] inserted." << endl;
      subscribeToSource(this, found, name);
    }
  } else {
    sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    GS_TRACE(TRACE_FYI) << "Creating group, but the desired source group [" << *name
                        << "] does not exist!  Try to create it." << endl;
    subscribeToSource(this, nullptr, name);
  }
  delete name;
}

bool SGroup::SourceNameUsable(const SGroupName& source) const {
  // Not the group itself, nor one of the daemon's own membership groups,
  // which take no targets.
  if (groupName && source == *groupName) return false;
  return !SGroupAdaptMbr::AdapterGroup(&source) && source != SGroupHostMbr::fkHostMbrGroupName();
}

Boolean SGroup::SourceGroupOK() { return (!sourceGroupSpecified || sourceGroupExists) ? gkTRUE : gkFALSE; }

void SGroup::InsertTargetGroup(SGroup* sg) {
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG);
    WriteName(_traceStream);
    _traceStream << "and inserting target group: ";
    sg->WriteName(_traceStream);
    _traceStream << endl;
  }
  if (FindTargetGroupSlot(sg) != -1) {
    GS_TRACE(TRACE_DEBUG);
    WriteName(_traceStream);
    _traceStream << "Target group {";
    sg->WriteName(_traceStream);
    _traceStream << "} is already inserted as a target group." << endl;
    return;
  }
  // The slot first: finding it may grow (and replace) the table, and it
  // counts the targets already in it.
  int slot = FindTargetOpenSlot();
  targetGroups[slot] = sg;
  ++numberTargetGroups;
}

int SGroup::FindTargetGroupSlot(SGroup* sg) {
  for (int i = 0; i < numTargetSlots; ++i)
    if (targetGroups[i] == sg) return i;
  return -1;
}

int SGroup::FindTargetOpenSlot() {
  if (numberTargetGroups < numTargetSlots) {
    for (int i = 0; i < numTargetSlots; ++i)
      if (!targetGroups[i]) return i;
  }
  int old = numTargetSlots;
  int grown = old + kTargetGrowth;
  GS_TRACE(TRACE_DEBUG) << "\n expanding target array, from " << old << " to " << grown << endl;
  SGroup** bigger = new SGroup*[grown]();
  for (int i = 0; i < old; ++i) bigger[i] = targetGroups[i];
  delete[] targetGroups;
  targetGroups = bigger;
  numTargetSlots = grown;
  return old;
}

int SGroup::RemoveTargetGroup(SGroup* sg) {
  int slot = FindTargetGroupSlot(sg);
  if (slot == -1) {
    GS_TRACE(TRACE_WEIRD);
    WriteName(_traceStream);
    _traceStream << "Could not find target group to remove:" << static_cast<const void*>(sg) << endl;
    return numberTargetGroups;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "\n removing target group: ";
    sg->WriteName(_traceStream);
    _traceStream << endl;
  }
  targetGroups[slot] = nullptr;
  --numberTargetGroups;
  return numberTargetGroups;
}

void SGroup::InsertSourceGroup(SGroup* sg) {
  if (TRACEABLE(TRACE_DEBUG)) {
    if (sourceGroup) {
      GS_TRACE(TRACE_DEBUG) << "\n and inserting source group when already have one.\n current: ";
      sourceGroup->WriteName(_traceStream);
      _traceStream << "\n new one: ";
    } else {
      GS_TRACE(TRACE_DEBUG) << "\n and inserting source group: ";
    }
    sg->WriteName(_traceStream);
    _traceStream << endl;
  }
  sourceGroup = sg;
}

void SGroup::RemoveSourceGroup() {
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "\n removing source group: ";
    if (sourceGroup)
      sourceGroup->WriteName(_traceStream);
    else
      _traceStream << "\n !no source group! ";
    _traceStream << endl;
  }
  sourceGroup = nullptr;
  sourceGroupExists = gkFALSE;
}

Boolean SGroup::SourceTargetJoinCheck(SProviderId* pId) {
  if (!sourceGroupSpecified) return gkTRUE;
  if (!sourceGroupExists) {
    SetupSourceGroup();
    if (!sourceGroupExists || !sourceGroup) {
      GS_TRACE(TRACE_WEIRD) << "WEIRD: Looking for source group, but it doesn't exist!  Our group is:" << *groupName
                            << endl;
      return gkFALSE;
    }
  }
  if (pId->LocalNode()) return sourceGroup->NumLocalProviders() > 0 ? gkTRUE : gkFALSE;
  return sourceGroup->NodeTable()->NumberProviders(pId->GetNode()) > 0 ? gkTRUE : gkFALSE;
}

Boolean SGroup::SourceGroupReadyForGL(int ck) {
  if (!sourceGroupSpecified) return gkTRUE;
  if (!sourceGroupExists || !sourceGroup) return gkFALSE;
  Boolean result = gkFALSE;
  if (ck & kGroupCheckExists) result = gkTRUE;
  if (ck & kGroupCheckInsertPending) result = sourceGroup->AreWeInsertPending();
  if (ck & kGroupCheckInserted) result = sourceGroup->AreWeInserted();
  if (ck & kGroupCheckPrimed) result = sourceGroup->AreWePrimed();
  return result;
}

void SGroup::YourSubscriptionIsFinished(SGroup* srcGroup, Boolean allOK) {
  if (!sourceGroup) {
    if (!srcGroup) {
      GS_TRACE(TRACE_FYI) << "Source-group is *NOT* given" << endl;
      return;
    }
    GS_TRACE(TRACE_FYI) << "now has its source-group, its name [" << *srcGroup->Name() << "]" << endl;
    sourceGroup = srcGroup;
    sourceGroupExists = gkTRUE;
    srcGroup->InsertTargetGroup(this);
  }
  if (sourceGroup != srcGroup) {
    WriteData(_traceStream, TraceLevel(TRACE_ERROR));
    ha_assert("sourceGroup == _srcGroup", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  GS_TRACE(TRACE_FYI) << (allOK ? "Source-group is ready to support us.  Its name ["
                                : "Source-group is *NOT* ready to support us.  Its name [")
                      << *sourceGroup->Name() << "]" << endl;
}

void SGroup::SourceProvidersGone(NodeNum node, int) {
  groupState |= kWaitingForSourceGroup;
  int told = nodeTable->SourceProvidersGone(node);
  if (groupState & kGroupRunningProtocol) {
    Boolean flag = gkFALSE;
    if (protocolManager->CancelNodeJoins(node, groupLeader, &flag, gkFALSE, SVProtocol::kSuppFailureSourceProcess))
      GS_TRACE(TRACE_FYI) << "Notified joining provider it is to be cast out!" << endl;
  } else if (told > 0) {
    EstablishDelayedProtocol(0);
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Source providers on node[" << node << "] failed, told[" << told << "] members." << endl;
  }
}

void SGroup::SourceGroupCompleted() {
  if (groupState & kWaitingForSourceGroup) {
    GS_TRACE(TRACE_DEBUG) << "Source-group completed failure handling, our turn now.\n" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_DEBUG));
    EstablishDelayedProtocol(0);
    groupState &= ~kWaitingForSourceGroup;
  } else {
    GS_TRACE(TRACE_DEBUG) << "Source-group completed failure handling, we don't care.\n" << endl;
  }
}
