// The group record's life: its three constructors, initialisation, insertion
// into the metagroup, the metagroup layer's membership callbacks, and its
// deletion.
#include "peergrpd/group/s_group.h"

#include <unordered_map>

#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_jobs.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

std::int32_t SGroup::fgNumberGroups = 0;

namespace {
constexpr SVSuppIndex kProviderSlots = 64;
constexpr SVSuppIndex kLocalSlots = 8;
constexpr int kTargetSlots = 8;
constexpr NodeNum kInitialHighestNode = 128;

// Live records by serial: timer jobs that may outlive a record find it here.
std::unordered_map<std::uint64_t, SGroup*>& liveGroups() {
  static std::unordered_map<std::uint64_t, SGroup*> m;
  return m;
}
std::uint64_t gNextSerial = 1;

bool persistentSubscription(SSubscriber* s) {
  return s && (s->GetSubscriptions() & PEER_GRP_SUBSCRIPTION_PERSISTENT) != 0;
}

[[noreturn]] void groupFatal(SGroup* g, const char* line, const char* assertion, const char* file,
                             int at) {
  if (line) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER);
    g->WriteName(_traceStream);
    _traceStream << line << endl;
  }
  g->WriteData(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, file, at, HA_BUILD_STAMP, nullptr);
}
}  // namespace

const SProtocolToken& SGroup::fkInitGroupProtocolToken() {
  static const SProtocolToken t(1, 1);
  return t;
}

SGroup* SGroup::FromSerial(std::uint64_t s) {
  auto it = liveGroups().find(s);
  return it == liveGroups().end() ? nullptr : it->second;
}

void SGroup::registerSerial() {
  serial = gNextSerial++;
  liveGroups()[serial] = this;
}

// ---------------------------------------------------------------- constructors

SGroup::SGroup(SJoinProtocol* protocol, SProvider* provider, SGroupAttributes* gAttrs)
    : GSTopObject("SGroup_1"), protocolToken(fkInitGroupProtocolToken()) {
  registerSerial();
  creationType = kProvider;
  attributes = new SGroupAttributes(*gAttrs);
  groupName = attributes->GetGroupName();
  InitGroup();
  protocolManager = EstablishProtocolManager();
  if (provider) provider->AddToGroup(this);
  if (protocol) {
    protocol->SetGroup(this);
    protocol->SetProtocolToken(protocolToken);
    protocolManager->SaveUnsentProtocol(protocol);
  }
  EstablishMetaGroup();
}

SGroup::SGroup(SSubscribeProtocol* protocol, SSubscriber* subscriber, SGroupName* gName)
    : GSTopObject("SGroup_2"), protocolToken(fkInitGroupProtocolToken()) {
  registerSerial();
  Boolean persistent = persistentSubscription(subscriber);
  creationType = persistent ? kPersistSubscriber : kSubscriber;
  if (!subscriber) GS_TRACE(TRACE_DEBUG) << "_subscriber=null" << endl;
  attributes = nullptr;
  groupName = new SGroupName(*gName);
  InitGroup();
  protocolManager = EstablishProtocolManager();
  if (subscriber) subscriber->AddToGroup(this);
  if (protocol) {
    protocol->SetGroup(this);
    protocolManager->SaveUnsentProtocol(protocol);
  }
  if (persistent) {
    GS_TRACE(TRACE_DEBUG) << "Persistent sub,insert subscriber now. this sgroup=" << serial << endl;
    InsertSubscriber(subscriber);
  }
  EstablishMetaGroup();
}

SGroup::SGroup(const SGroupAttributes* gAttrs, const SGroupName* gName, Boolean areWeGL, Boolean isHostMbr)
    : GSTopObject("SGroup_3"), protocolToken(fkInitGroupProtocolToken()) {
  registerSerial();
  _isHostMbrGroup = isHostMbr;
  groupLeader = areWeGL;
  creationType = kSubscriber;
  attributes = gAttrs ? new SGroupAttributes(*gAttrs) : nullptr;
  groupName = new SGroupName(*gName);
  InitGroup();
  GS_TRACE(TRACE_FYI) << "Constructed an SGroup using the derived class constructor.  Name:" << *groupName
                      << endl;
}

int SGroup::InitGroup() {
  groupState = kGroupNoStateNoneAtAll;
  groupLeaderByFailure = gkFALSE;
  primingRequests = 0;
  stateValue = new SStateValue();
  cohortProvider = new SProvider(this);

  providerListSlots = kProviderSlots;
  providerList = new SProvider*[kProviderSlots]();
  numberProviders = 0;
  providerLocalListSlots = kLocalSlots;
  providerLocalList = new SProvider*[kLocalSlots]();
  numberLocalProviders = 0;
  subscriberLocalListSlots = kLocalSlots;
  subscriberLocalList = new SSubscriber*[kLocalSlots]();
  numberLocalSubscribers = 0;

  // The base operation on purpose: a derived record is not built yet.
  SGroup::SetupSourceGroup();

  numTargetSlots = kTargetSlots;
  targetGroups = new SGroup*[kTargetSlots]();
  numberTargetGroups = 0;

  numberProtocolProposals = numberDroppedProtocols = numberSDaemonMsgDropped = numberSProtMgrDropped = 0;
  numberMessages = queuedMessageCount = queuedFutureMessageCount = 0;
  incomingMessageQueue = lastQueuedMessage = nullptr;
  incomingFutureMessageQueue = lastFutureQueuedMessage = nullptr;
  futureMessageCount = 0;
  delayedProtocol = nullptr;

  nodeTable = new SNodeTable(kInitialHighestNode, this);
  delayedJoins = 0;

  int registered = SGroupRegistry::AddGroup(this);
  ++fgNumberGroups;
  if (registered != fgNumberGroups) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Suppcontrol says [" << registered << "] groups and our counter says ["
                 << fgNumberGroups << "]!" << endl;
  }
  return registered;
}

SProtocolMgr* SGroup::EstablishProtocolManager() { return new SProtocolMgr(this, 0); }

// ---------------------------------------------------------------- metagroup

void SGroup::EstablishMetaGroup() {
  if (!groupName->IsNameLengthLegal()) {
    groupState = kGroupNotInserted;
    EstablishDelayedProtocol(0);
    return;
  }
  // A source that one of the daemon's own membership groups must first set
  // up (its members known only then) holds the insertion as a missing one
  // does, so that the first joins are checked against its real members,
  // not refused for a source provider it has (see subscribeToSource).
  if (!SourceGroupOK() || sourceSubscriptionPending) {
    // Not insert pending either: a record left so would never run again.
    groupState &= ~kGroupInsertPending;
    groupState |= kGroupNotInserted;
    insertAwaitsSource = gkTRUE;
    EstablishDelayedProtocol(0);
    return;
  }
  insertAwaitsSource = gkFALSE;
  groupState &= ~kGroupNotInserted;
  groupState |= kGroupInsertPending | kGroupNeedsPriming;
  GS_TRACE(TRACE_FYI) << "\nReady to call MGInsertSelf for group name [" << *groupName
                      << "] and insertion type [" << ELookupName(creationType) << "]" << endl;
  String name = GetNameStr();
  metaGroup = MGInsertSelf(name.getText(), creationType, this);
  if (metaGroup == nullptr) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Called MGInsertSelf, but got NULL metagroup back!\n"
                          << endl;
    groupFatal(this, nullptr, "NULL != metaGroup", __FILE__, __LINE__);
  }
}

void SGroup::SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag) {
  groupState &= ~kGroupInsertPending;
  if (goodness) {
    groupState |= kGroupInserted;
    nodeTable->AddNode(gMyNodeId.nodeNum);
    if (groupLeaderFlag) {
      groupLeader = gkTRUE;
      groupLeaderByFailure = gkFALSE;
      groupState &= ~kGroupNeedsPriming;
    }
    groupState |= kGroupIdle;
    EstablishDelayedProtocol(0);
    if (numberLocalSubscribers > 0) {
      for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
        if (persistentSubscription(subscriberLocalList[i])) {
          GS_TRACE(TRACE_DEBUG) << "Persistent subscription, so keep the subscription." << endl;
          break;
        }
      protocolManager->FulfillWaitingSubscribers(gkTRUE);
    }
    return;
  }
  groupState |= kGroupNotInserted;
  groupLeader = gkFALSE;
  if (creationType == kProvider) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Bad goodness for provider insertion?  MG layer is corrupted!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    // The joiners waiting for the insertion would never hear: refuse them.
    RefuseUnsentJoins(SVProtocol::kProtErrInvalidGroup);
    return;
  }
  if (numberLocalSubscribers > 0) {
    for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
      if (persistentSubscription(subscriberLocalList[i]))
        GS_TRACE(TRACE_DEBUG) << "Persistent subscription, so keep the subscription." << endl;
    protocolManager->FulfillWaitingSubscribers(gkTRUE);
  } else {
    protocolManager->RejectUnsentSubscriptions();
  }
}

int SGroup::RefuseUnsentJoins(int error) {
  SProtocolMgr* m = protocolManager;
  int refused = 0;
  int n = m->unsent.entries;
  for (int i = 0; i < n; ++i) {
    SVProtocol* p = m->unsent.Take();
    if (p->GetType() != SVProtocol::kProtJoin) {
      m->SaveUnsentProtocol(p);
      continue;
    }
    SVSuppMember* joiner = p->GetProposer();
    p->SetErrorCondition(static_cast<SVProtocol::ESVProtocolErrors>(error));
    p->ProtocolIsInvalid();
    delete p;
    ++refused;
    if (joiner && joiner->KindOfMember() == gkProviderMember) {
      auto* provider = static_cast<SProvider*>(joiner);
      if (provider->IsConditional()) provider->JoinRejected();
    }
  }
  return refused;
}

void SGroup::MetaGroupInsertDone(NodeNum node) {
  new SDaemonMessage(this, SDaemonMessage::kMetaGroupInsertMsg, node);
  EstablishDelayedProtocol(0);
}

void SGroup::MetaGroupDeleteDone(NodeNum node) {
  new SDaemonMessage(this, SDaemonMessage::kMetaGroupDeleteMsg, node);
  EstablishDelayedProtocol(0);
}

void SGroup::HandleMetaGroupInsert(NodeNum node) {
  GS_TRACE(TRACE_FYI) << "Handling node [" << node << "] inserted into meta-group." << endl;
  if (groupState & kGroupInsertPending) {
    groupState &= ~kGroupInsertPending;
    groupState |= kGroupIdle;
    nodeTable->AddNode(gMyNodeId.nodeNum);
  }
  nodeTable->AddNode(node);
  EstablishDelayedProtocol(0);
}

void SGroup::HandleMetaGroupDelete(NodeNum node) {
  GS_TRACE(TRACE_FYI) << "Handling node number [" << node << "] deleted from the meta-group." << endl;
  Boolean needToVote = gkFALSE;
  int told = nodeTable->NodeFailed(node, groupLeader, &needToVote);
  Boolean joinerFound = protocolManager->CancelNodeJoins(node, groupLeader, &needToVote, gkTRUE, 0);
  SVProtocol* running = GetCurrentProtocol();
  if (!groupLeader && running && (told > 0 || joinerFound)) running->NodeFailedProvidersLost();
  if (needToVote && running) {
    SVote* none = nullptr;
    new SDelayedVote(nullptr, none, gkFALSE, node, 0, running);
  }
}

void SGroup::SelfDeletedCallback() {
  GS_TRACE(TRACE_FYI) << "\n SelfDeletedCallback." << endl;
  delete this;
}

void SGroup::DiscardOldAttributes(Boolean useRunningJoin) {
  if (useRunningJoin && protocolManager && protocolManager->ExecutingProtocolIsThisType(SVProtocol::kProtJoin)) {
    GS_TRACE(TRACE_DEBUG) << "Called to discard attributes, have running join, keep attributes." << endl;
    return;
  }
  int pending = protocolManager ? protocolManager->NumberOfPendingJoins(groupLeader) : 0;
  if (!groupLeader && pending >= 1) {
    GS_TRACE(TRACE_DEBUG) << "Not GL, but have [" << pending << "] pending joins, keep attributes for now."
                          << endl;
    return;
  }
  GS_TRACE(TRACE_DEBUG) << (groupLeader ? "GL, discard current attributes." : "Not GL, discard current attributes.")
                        << endl;
  if (sourceGroupSpecified) {
    sourceGroupSpecified = gkFALSE;
    if (sourceGroupExists && sourceGroup) {
      sourceGroup->RemoveTargetGroup(this);
      sourceGroupExists = gkFALSE;
      sourceGroup = nullptr;
    }
  }
  delete attributes;
  attributes = nullptr;
}

// ---------------------------------------------------------------- deletion

SGroup::~SGroup() {
  verify_magic_number("~SGroup", __FILE__, __LINE__);
  if (numberLocalProviders != 0)
    groupFatal(this, "SGroup destructor called with local providers remaining. ", "0 == numberLocalProviders",
               __FILE__, __LINE__);
  if (numberLocalSubscribers != 0)
    groupFatal(this, "SGroup destructor called with local subscribers remaining. ",
               "0 == numberLocalSubscribers", __FILE__, __LINE__);
  if (delayedJoins != 0)
    groupFatal(this, "SGroup destructor called with delayed joins remaining. ", "0 == delayedJoins", __FILE__,
               __LINE__);
  liveGroups().erase(serial);
  ClearDelayedProtocol(gkTRUE);

  delete attributes;
  attributes = nullptr;
  if (sourceGroup) sourceGroup->RemoveTargetGroup(this);
  sourceGroup = nullptr;
  if (numberTargetGroups > 0) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Group destructor called with target groups remaining. " << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    GS_TRACE(TRACE_FYI) << "\nTarget groups: ";
    for (int i = 0; i < numTargetSlots && numberTargetGroups > 0; ++i) {
      if (!targetGroups[i]) continue;
      targetGroups[i]->WriteName(_traceStream);
      targetGroups[i]->RemoveSourceGroup();
      targetGroups[i] = nullptr;
      --numberTargetGroups;
    }
    _traceStream << endl;
    if (numberTargetGroups > 0)
      GS_TRACE(TRACE_FYI) << "Miscounted target groups: " << numberTargetGroups << endl;
  }
  delete[] targetGroups;
  targetGroups = nullptr;

  // The protocols may still name members and the name: they go first.
  releaseOwnedState();

  delete cohortProvider;
  cohortProvider = nullptr;
  SGroupRegistry::RemoveGroup(this);
  --fgNumberGroups;

  delete[] providerLocalList;
  providerLocalList = nullptr;
  delete[] subscriberLocalList;
  subscriberLocalList = nullptr;
  GS_TRACE(TRACE_FYI) << "\nNumber of remote providers in group being destructed: " << numberProviders << endl;
  for (SVSuppIndex i = 0; i < providerListSlots; ++i) {
    SProvider* p = providerList[i];
    if (!p) continue;
    providerList[i] = nullptr;
    delete p;
  }
  delete[] providerList;
  providerList = nullptr;
  numberProviders = 0;
  delete nodeTable;
  nodeTable = nullptr;
  delete stateValue;
  stateValue = nullptr;
  delete groupName;
  groupName = nullptr;
  if (metaGroup) metaGroup = nullptr;
}

// What the record keeps beyond its members: the protocol manager with every
// protocol it holds, and the daemon messages still queued.
void SGroup::releaseOwnedState() {
  delete protocolManager;
  protocolManager = nullptr;
  SDaemonMessage* queues[] = {incomingMessageQueue, incomingFutureMessageQueue};
  incomingMessageQueue = lastQueuedMessage = nullptr;
  incomingFutureMessageQueue = lastFutureQueuedMessage = nullptr;
  for (SDaemonMessage* m : queues) {
    while (m) {
      SDaemonMessage* next = m->NextQueued();
      delete m;
      m = next;
    }
  }
  queuedMessageCount = queuedFutureMessageCount = 0;
}

// ---------------------------------------------------------------- small operations

SGroupName* SGroup::GetGroupName() { return attributes ? attributes->GetGroupName() : nullptr; }

Boolean SGroup::GetSourceGroupName(SGroupName** sgn) {
  if (!attributes) groupFatal(this, nullptr, "NULL != attributes", __FILE__, __LINE__);
  return attributes->GetSourceGroupName(sgn);
}

Boolean SGroup::MatchName(const SGroupName& sgn) { return groupName && *groupName == sgn; }

String SGroup::GetNameStr() const { return groupName ? groupName->GetStrValue() : String(); }

Boolean SGroup::BatchingFailures() {
  if (!attributes) groupFatal(this, nullptr, "NULL != attributes", __FILE__, __LINE__);
  return attributes->BatchLeavesAllowed() ? gkTRUE : gkFALSE;
}

Boolean SGroup::BatchingJoins() {
  if (!attributes) groupFatal(this, nullptr, "NULL != attributes", __FILE__, __LINE__);
  return attributes->BatchJoinsAllowed() ? gkTRUE : gkFALSE;
}

Boolean SGroup::DeactOnFailureAllowed() {
  if (!attributes) groupFatal(this, nullptr, "NULL != attributes", __FILE__, __LINE__);
  return attributes->DeactOnFailureAllowed() ? gkTRUE : gkFALSE;
}

unsigned short SGroup::NumNodesInGroup() { return nodeTable->NumNodesInGroup(); }
unsigned short SGroup::NumValidNodesInGroup() { return nodeTable->NumValidNodesInGroup(); }
unsigned short SGroup::NumNodesNeedingToVote() { return nodeTable->NumNodesNeedingToVote(); }

int SGroup::GetCurrStateSize() { return stateValue ? static_cast<int>(stateValue->GetSize()) : 0; }

void SGroup::FillAliasInfo(char*, int, int) {
  ha_assert("!\"Cannot call base class SGroup::FillAliasInfo()\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

Boolean SGroup::AreWePrimed() {
  if (groupState & kGroupNotInserted) return gkFALSE;
  return (groupState & kGroupNeedsPriming) ? gkFALSE : gkTRUE;
}

SProvider* SGroup::ProviderAt(SVSuppIndex i) const {
  return i >= 0 && i < providerListSlots ? providerList[i] : nullptr;
}
SProvider* SGroup::LocalProviderAt(SVSuppIndex i) const {
  return i >= 0 && i < providerLocalListSlots ? providerLocalList[i] : nullptr;
}
SSubscriber* SGroup::LocalSubscriberAt(SVSuppIndex i) const {
  return i >= 0 && i < subscriberLocalListSlots ? subscriberLocalList[i] : nullptr;
}

TraceStream& SGroup::WriteNodesThatHaveVoted(TraceStream& ts) { return nodeTable->WriteNodesThatHaveVoted(ts); }
TraceStream& SGroup::WriteNodesThatHaveNotVoted(TraceStream& ts) {
  return nodeTable->WriteNodesThatHaveNotVoted(ts);
}
