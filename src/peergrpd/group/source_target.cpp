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
#include "peergrpd/runtime/monotonic_clock.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kTargetGrowth = 8;

bool daemonKeptName(const SGroupName& name) {
  return SGroupAdaptMbr::AdapterGroup(&name) || name == SGroupHostMbr::fkHostMbrGroupName();
}

// A source on its way: set up, but neither inserted and primed nor given up.
bool sourceOnItsWay(const SGroup* source) {
  if (!source || (source->groupState & SGroup::kGroupNotInserted)) return false;
  return (source->groupState & (SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming)) != 0;
}
}  // namespace

// The group-to-group subscription that obtains the source group's record;
// it belongs to the protocols once made. It may answer before it returns.
void SGroup::subscribeToSource(SGroup* source, const SGroupName& sourceName) {
  auto maker = GetGroupProtocolMakers().groupSubscription;
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No group-to-group subscription is built; source group [" << sourceName
                          << "] stays missing." << endl;
    return;
  }
  // The daemon's own membership groups learn their members only once set
  // up: the target waits for the answer. Taken as ready while insert
  // pending, as another source is, such a source has no provider yet, and
  // every first join of its target on each node is refused for a missing
  // source provider though the source has members there (the cluster test
  // of a group whose source is an adapter group shows it). Any other
  // source's local members are known now.
  sourceSubscriptionPending = daemonKeptName(sourceName) ? gkTRUE : gkFALSE;
  timeval now{};
  MONOTONIC_GETTIMEOFDAY(&now, nullptr);
  sourceSubscriptionSince = now.tv_sec;
  maker(this, source, new SGroupName(sourceName), CohortProvider());
}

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
    bool ready = SourceGroupReadyForGL(kGroupCheckInsertPending) ||
                 SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed);
    // One of the daemon's own membership groups still being set up is
    // waited for as one not yet inserted.
    if (ready && !(daemonKeptName(*name) && sourceOnItsWay(found))) {
      GS_TRACE(TRACE_DEBUG) << "Source-group [" << *name << "] is inserted or insert pending." << endl;
    } else {
      GS_TRACE(TRACE_DEBUG) << "Must get the source-group [" << *name << "] inserted." << endl;
      subscribeToSource(found, *name);
    }
  } else {
    sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    GS_TRACE(TRACE_FYI) << "Creating group, but the desired source group [" << *name
                        << "] does not exist!  Try to create it." << endl;
    subscribeToSource(nullptr, *name);
  }
  delete name;
}

bool SGroup::SourceNameUsable(const SGroupName& source) const {
  // A group that is its own source would wait for itself.
  return !groupName || source != *groupName;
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
  // Counted before the slot is found: a table whose last slot would take
  // the new target grows first, and that slot stays free for a later one.
  ++numberTargetGroups;
  int slot = FindTargetOpenSlot();
  targetGroups[slot] = sg;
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
    GS_TRACE(TRACE_FYI);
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
      GS_TRACE(TRACE_FYI) << "WEIRD: Looking for source group, but it doesn't exist!  Our group is:" << *groupName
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

void SGroup::sourceSubscriptionAnswered(SGroup* source, Boolean allOK) {
  // A source still being inserted answers again once it is there.
  if (!sourceSubscriptionPending || (allOK && sourceOnItsWay(source))) return;
  sourceSubscriptionPending = gkFALSE;
  if (groupState & kGroupNotInserted) {
    // A bounded wait may be armed for later: the target goes on now.
    ClearDelayedProtocol(gkTRUE);
    EstablishDelayedProtocol(0);
  }
}

Boolean SGroup::StillWaitingForSourceSetUp() {
  if (!sourceSubscriptionPending) return gkFALSE;
  timeval now{};
  MONOTONIC_GETTIMEOFDAY(&now, nullptr);
  long waited = now.tv_sec - sourceSubscriptionSince;
  if (waited < kSourceSetUpWaitSeconds) {
    GS_TRACE(TRACE_DEBUG);
    WriteName(_traceStream);
    _traceStream << "Waiting for the source group to be set up before going on." << endl;
    EstablishDelayedProtocol(static_cast<int>(kSourceSetUpWaitSeconds - waited));
    return gkTRUE;
  }
  // A source that never reports (no adapter of its kind ever heard of)
  // must not leave the target's requests unanswered: the wait is bounded,
  // and the joins then go on to be judged against what the source has.
  GS_TRACE(TRACE_FYI);
  WriteName(_traceStream);
  _traceStream << "The source group was not set up within " << kSourceSetUpWaitSeconds
               << " seconds; going on without it." << endl;
  sourceSubscriptionPending = gkFALSE;
  return gkFALSE;
}

void SGroup::YourSubscriptionIsFinished(SGroup* srcGroup, Boolean allOK) {
  if (!sourceGroup) {
    if (!srcGroup) {
      GS_TRACE(TRACE_FYI) << "Source-group is *NOT* given" << endl;
      sourceSubscriptionAnswered(nullptr, gkFALSE);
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
  sourceSubscriptionAnswered(sourceGroup, allOK);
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
