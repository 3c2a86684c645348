/*
 * Keeps a subscribable membership group in step with adapter reports. Setting up a group looks its
 * name up in fixed tables, where the row found is its network number, and asks the registered feed
 * maker for a feed. The first adapter reported becomes a provider directly; later ones are queued
 * as join protocols, which ExecutePendingProtocols runs on this node before it answers waiting
 * subscribers. The groupState bits gate this path: insert pending until the self-insert callback,
 * and needs priming until the first report. Install the feed maker before building groups, since
 * it is consulted only during set-up.
 */
#include "peergrpd/group/s_group_adapt_mbr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "peergrpd/group/adapter_feed.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/heartbeat/pm_ip_addr.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "peergrpd/runtime/trace_at_level.h"

namespace {
constexpr int kAdaptMbrSlots = 128;
#define BAD_CALL(routine) BadGroupRoutineCall("SGroupAdaptMbr", routine)

SAdapterFeedMaker gFeedMaker = nullptr;

// Indexed by group number, each entry an OR of ESpecialDataTypes: 3 is death plus aliases, 1 is
// death only. Rows 0, 1, 9 and 14 start with aliases on. Row 0 can be changed by the environment,
// so the table is not const.
int gNeedSpecial[SGroupAdaptMbr::maxNumberOfGroups] = {3, 3, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 3};
bool useEnvInited = false;

// A null subscriber counts as not persistent, so the constructor can pass its argument unchecked.
bool persistent(SSubscriber* s) { return s && (s->GetSubscriptions() & PEER_GRP_SUBSCRIBE_PERSISTENCE) != 0; }
}  // namespace

// Affects only groups set up afterwards; a group that already ran EstablishMetaGroup keeps the
// feed it has, or none.
void SetAdapterFeedMaker(SAdapterFeedMaker maker) { gFeedMaker = maker; }
SAdapterFeedMaker GetAdapterFeedMaker() { return gFeedMaker; }

// Upper bound of the name search in FindNetworkNumber. Lowering it hides the higher rows; it must
// not exceed maxNumberOfGroups, or the search runs past the named rows.
int SGroupAdaptMbr::numberOfGroups = maxNumberOfGroups;

// The position in this table is the group number, so the order must match the *GroupNumber
// constants, gNeedSpecial and the two tables below. A new kind of network needs a row in each of
// them at the same index.
const char* const SGroupAdaptMbr::amGroupName[maxNumberOfGroups + 1] = {
    "enMembership",    "kdwRawMembership", "trMembership",  "fddiMembership",       "atmMembership",
    "rs232Membership", "tmscsiMembership", "wevraMembership", "slipMembership",      "jqdMembership",
    "myriMembership",  "fcMembership",     "bondMembership", "eipMembership",       "allAdapterMembership",
    ""};
const char* const SGroupAdaptMbr::amGroupTypes[maxNumberOfGroups + 1] = {
    "ether", "zpx",     "token", "fddi", "atm", "rs232", "tmscsi",      "wevra",
    "slip",  "jqdlink", "myrinet", "fc",  "bond", "eip", "all_adapter", ""};
// A row may hold two names separated by a semicolon. Names are not unique across rows: "eth;en"
// stands in rows 0 and 9 and "tty" in rows 5 and 8, so an adapter type alone does not give a group
// number.
const char* const SGroupAdaptMbr::amAdaptTypes[maxNumberOfGroups + 1] = {
    "eth;en", "kdw;sn", "tr",   "fi", "at",        "tty",  "scsi", "wqz",
    "tty",    "eth;en", "myri", "fc", "bond;BOND", "eip", "all_adapter", ""};
// The empty braces set all 15 entries to zero.
const int SGroupAdaptMbr::amAdapterSpecific[maxNumberOfGroups] = {};

// ---------------------------------------------------------------- class operations

Boolean SGroupAdaptMbr::AdapterGroup(const SGroupName* gName) {
  // A null name finds no row and so is not an adapter group.
  return FindNetworkNumber(gName, nullptr, nullptr) != -1 ? gkTRUE : gkFALSE;
}

SGroupAttributes* SGroupAdaptMbr::ConstructAttributes(const SGroupName* gName) {
  char name[33] = {};
  // Copies at most 32 bytes into the zeroed 33-byte buffer, so the last byte stays a terminator
  // even when the name is longer. Without bytes the name stays empty.
  if (gName->Bytes()) std::memcpy(name, gName->Bytes(), std::min<std::size_t>(gName->GetSize(), 32));
  return new SGroupAttributes(3, 1, 1, 1, 3, 0, 0, name, nullptr, 1, 0, 0);
}

SGroupAdaptNumber SGroupAdaptMbr::FindNetworkNumber(const SGroupName* gName, Boolean* globalise, Boolean* haveNet) {
  SGroupAdaptNumber found = -1;
  // A null name skips the loop and leaves -1, the value callers test for "no such group".
  for (int i = firstGroupNumber; i < numberOfGroups && gName; ++i)
    if (*gName == amGroupName[i]) {
      found = static_cast<SGroupAdaptNumber>(i);
      break;
    }
  // haveNet is written only when globalise is passed too; a caller that gives haveNet alone gets
  // nothing back in it.
  if (globalise) {
    *globalise = gkFALSE;
    if (haveNet) *haveNet = gkTRUE;
    // Only row 1 on node number 0 is reported as globalised and without a net. Every other case,
    // including a name that was not found, yields globalise false and haveNet true.
    if (found == kdwGroupNumber && gMyNodeId.nodeNum == 0) {
      *globalise = gkTRUE;
      if (haveNet) *haveNet = gkFALSE;
    }
  }
  return found;
}

// The environment is read on the first call only, whichever group is asked about. For row 0 a
// value of "1" keeps 3, while "0" or text that atoi reads as 0 gives 3 & ~2 = 1; the death bit is
// never touched. An unset variable leaves the table as it is.
Boolean SGroupAdaptMbr::GroupWantsSpecialData(int netNum, ESpecialDataTypes special) {
  if (!useEnvInited) {
    useEnvInited = true;
    if (const char* v = std::getenv("COHORTD_ENET_USE_SPECIAL_DATA")) {
      if (std::atoi(v) != 0)
        gNeedSpecial[enGroupNumber] |= SpecialDataAliases;
      else
        gNeedSpecial[enGroupNumber] &= ~SpecialDataAliases;
      GS_TRACE(TRACE_DEBUG) << " enMembership's SpecialDataFlags = " << gNeedSpecial[enGroupNumber] << endl;
    }
  }
  // Groups that matched no row carry number -1, so this check also keeps them from indexing before
  // the table.
  if (netNum < 0 || netNum >= maxNumberOfGroups) return gkFALSE;
  return (gNeedSpecial[netNum] & special) ? gkTRUE : gkFALSE;
}

// Restores row 0 alone, because it is the only row the environment can alter. The next
// GroupWantsSpecialData call then reads the variable again.
void SGroupAdaptMbr::ResetSpecialDataForTesting() {
  useEnvInited = false;
  gNeedSpecial[enGroupNumber] = SpecialDataDeath | SpecialDataAliases;
}

// ---------------------------------------------------------------- delayed insert

SDelayedAMInsertCB::SDelayedAMInsertCB(SGroupAdaptMbr* group, Boolean v, unsigned int seconds)
    : DelayedJob("SDelayedAMInsertCB", seconds, 0, 0), myGroup(group), valid(v), waitTime(seconds) {}

// Runs once its delay expires. The group's pointer is cleared first, without deleting, because
// this very job is still executing: a callback that replaced or cancelled the pending job would
// otherwise delete it in mid-run.
void SDelayedAMInsertCB::main() {
  // The group cancels this job in its destructor.
  myGroup->ClearDelayedInsertCB(gkFALSE);
  myGroup->SelfInsertedCallback(valid);
}

// At most one such job is pending per group: an earlier one is deleted before the new one is
// stored. The delay is 0 seconds, so the job's purpose is to report from outside the current call,
// not to wait.
SDelayedAMInsertCB* SGroupAdaptMbr::EstablishDelayedInsertCB(Boolean valid) {
  ClearDelayedInsertCB(gkTRUE);
  delayedInsertCB = new SDelayedAMInsertCB(this, valid, 0);
  return delayedInsertCB;
}

// With cancel true the pending job is deleted; with false it is only forgotten, which is what the
// job itself needs while it runs. The pointer ends null either way, so repeated calls are
// harmless.
void SGroupAdaptMbr::ClearDelayedInsertCB(Boolean cancel) {
  if (cancel && delayedInsertCB) {
    delete delayedInsertCB;
    GS_TRACE(TRACE_DEBUG3) << "Canceling delayed self inserted callback element." << endl;
  }
  delayedInsertCB = nullptr;
}

// ---------------------------------------------------------------- life

SGroupAdaptMbr::SGroupAdaptMbr(SSubscribeProtocol* subProt, SSubscriber* subscriber, SGroupName* name,
                               SGroupAttributes* attrs)
    : SGroup(attrs, name, gkTRUE, gkFALSE) {
  // Must come before the protocol is saved and the subscriber inserted, as protocolManager is used
  // from here on.
  MakeProtocolManager();
  if (subscriber) subscriber->AddToGroup(this);
  if (subProt) protocolManager->SaveProtocol(subProt);
  // Only a persistent subscriber is inserted at once. Otherwise the saved subscribe protocol
  // carries the request, and SubscribeToTheGroup decides on it.
  if (persistent(subscriber)) {
    creationType = kPersistSubscriber;
    GS_TRACE(TRACE_DEBUG) << "Persistent sub,insert subscriber now. this SSroupAdaptMbr=" << Serial() << endl;
    InsertSubscriber(subscriber);
  } else {
    creationType = kSubscriber;
  }
  // Comes last because it hands this group to the feed maker, by which time the protocol manager
  // and creation type are in place.
  EstablishMetaGroup();
  GS_TRACE(TRACE_DEBUG) << "Constructed the AdapterMembership SGroup!" << endl;
}

SGroupAdaptMbr::~SGroupAdaptMbr() {
  GS_TRACE(TRACE_DEBUG3) << "Destructing the AdapterMembership SGroup!" << endl;
  // The job holds a raw pointer to this group, so it must go before the group does.
  ClearDelayedInsertCB(gkTRUE);
  // The feed points back at this group: it goes with it.
  dropFeed();
  // Its adapters' providers are its own, the local adapters' too: left to
  // the base destructor, a local one would stop it on its local-provider
  // count.
  DropAllProviders();
}

// Nulling the pointer lets this run again, as when a failed insert drops the feed and the
// destructor follows.
void SGroupAdaptMbr::dropFeed() {
  delete pmAdaptMbr;
  pmAdaptMbr = nullptr;
}

SProtocolMgr* SGroupAdaptMbr::EstablishProtocolManager() { return new SProtocolMgr(this, kAdaptMbrSlots); }

void SGroupAdaptMbr::EstablishMetaGroup() {
  Boolean globalise = gkFALSE;
  myAdaptGroupNumber = FindNetworkNumber(Name(), &globalise, &haveNet);
  // Drops any earlier feed first, so running set-up again neither leaks it nor leaves two feeds
  // reporting to one group.
  dropFeed();
  haveNet = gkTRUE;
  buildGroup = gkFALSE;
  // An unknown name ends here with no feed and no insert pending; the state is assigned whole,
  // which also clears any other bits.
  if (myAdaptGroupNumber == -1) {
    GS_TRACE(TRACE_FYI) << "Attempting subscription for non-existent adapter group [" << *Name() << "]." << endl;
    groupState = kGroupNotInserted;
    return;
  }
  if (globalise) GS_TRACE(TRACE_FYI) << "Do not have access to an adapter group on this node." << endl;
  if (gFeedMaker) {
    pmAdaptMbr = gFeedMaker(this, myAdaptGroupNumber, *Name());
  } else {
    GS_TRACE(TRACE_WEIRD) << "No heartbeat client feeds adapter groups; [" << *Name() << "] stays empty." << endl;
    // Reports failure through a job rather than directly, because the pending bits are set just
    // below. A direct call would set kGroupNotInserted only to have it cleared again.
    EstablishDelayedInsertCB(gkFALSE);
  }
  groupState &= ~kGroupNotInserted;
  groupState |= kGroupInsertPending | kGroupNeedsPriming;
  groupLeader = gkTRUE;
}

void SGroupAdaptMbr::SelfInsertedCallback(Boolean goodness) {
  GS_TRACE(TRACE_DEBUG3) << "SelfInsertedCallback[HB]: [goodness: " << (goodness ? "True" : "False") << endl;
  SelfInsertedCallback(goodness, gkTRUE);
}

// On success only the pending bit gives way to idle; needs priming stays until an adapter report
// arrives. On failure the whole state is replaced, the feed is dropped only if no local subscriber
// remains, and the waiting subscribers are handled. The leader flag is only traced.
void SGroupAdaptMbr::SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag) {
  GS_TRACE(TRACE_DEBUG3) << "SelfInsertedCallback: [goodness: " << (goodness ? "True" : "False")
                         << "] [groupLeader: " << (groupLeaderFlag ? "True" : "False") << "]" << endl;
  if (goodness) {
    groupState &= ~kGroupInsertPending;
    groupState |= kGroupIdle;
    return;
  }
  groupState = kGroupNotInserted;
  if (NumLocalSubscribers() == 0) {
    GS_TRACE(TRACE_DEBUG) << "delete pmAdaptMbr." << endl;
    dropFeed();
  } else {
    GS_TRACE(TRACE_DEBUG) << " NumLocalSubscribers()=" << NumLocalSubscribers() << endl;
  }
  FulfillWaitingSubscribers(gkTRUE);
}

void SGroupAdaptMbr::SelfDeletedCallback() {
  if (numberProviders > 0) {
    GS_TRACE(TRACE_DEBUG) << "Number of remote adapter membership providers in group being destructed: "
                          << numberProviders << endl;
    // Providers must be gone before the group is marked as not inserted.
    DropAllProviders();
  }
  groupState &= ~kGroupDeletePending;
  groupState |= kGroupNotInserted;
}

void SGroupAdaptMbr::WeAreGroupLeader() {
  GS_TRACE(TRACE_DEBUG) << "Adapter membership group is now the group leader for " << *Name() << endl;
}

// ---------------------------------------------------------------- adapter events

void SGroupAdaptMbr::MetaGroupInsertDone(NodeNum node, ProviderInstance instance) {
  MetaGroupInsertDone(node, instance, nullptr);
}

// Takes ownership of aliasAddr. A report takes one of three ways: first adapter, duplicate or
// later joiner; each ends by scheduling the pending protocols.
void SGroupAdaptMbr::MetaGroupInsertDone(NodeNum node, ProviderInstance instance, PMIPAddr* aliasAddr) {
  // The entry size only grows, to fit the largest address seen: after sizes 4, 16 and 4 it is 16.
  // FillAliasInfo requires callers to use exactly this size.
  if (aliasAddr && (myAliasSizeInBytes == 0 || aliasAddr->SizeInBytes() > myAliasSizeInBytes)) {
    myAliasSizeInBytes = aliasAddr->SizeInBytes();
    myAliasSizeInWords = aliasAddr->SizeInWords();
    GS_TRACE(TRACE_FYI) << "Setting alias size to [" << myAliasSizeInBytes << "] bytes." << endl;
  }
  GS_TRACE(TRACE_DEBUG) << "Node/instance [" << node << "/" << instance;
  if (aliasAddr) _traceStream << " " << *aliasAddr;
  _traceStream << "] inserted into adapter membership group." << endl;
  auto ourLevel = static_cast<std::uint8_t>(ourSuppVersion);
  // The first adapter has no existing membership to join, so it becomes a provider without a join
  // protocol. Clearing the bit sends later reports down the other two branches.
  if (groupState & kGroupNeedsPriming) {
    GS_TRACE(TRACE_FYI) << "Adapter group receiving initial adapter: node/instance [" << node << "/" << instance;
    if (aliasAddr) _traceStream << " " << *aliasAddr;
    _traceStream << "]" << endl;
    groupState &= ~kGroupNeedsPriming;
    SProvider* p = new SProvider(node, instance, 0, this, gkFALSE, gkFALSE, ourLevel, ourLevel);
    p->SetAsAMHMProvider(aliasAddr);
  } else if (FindInstance(node, instance)) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << endl;
    GS_TRACE(TRACE_FYI) << "Adapter with instance/node [" << instance << "/" << node << "] already in group!"
                        << endl;
    ++ignoredDuplicates;
    // No provider takes the address of a duplicate, so it is freed here.
    delete aliasAddr;
  } else {
    SProvider* joiner = new SProvider(node, instance, 0, this, gkTRUE, gkFALSE, ourLevel, ourLevel);
    joiner->SetAsAMHMProvider(aliasAddr);
    auto maker = GetGroupProtocolMakers().memberJoin;
    if (maker) {
      // The join is only queued here; it runs when ExecutePendingProtocols drains the manager.
      protocolManager->SaveUnsentProtocol(maker(this, CohortProvider(), joiner));
    } else {
      GS_TRACE(TRACE_WEIRD) << "No member join protocol is built; adapter not added." << endl;
      delete joiner;
    }
  }
  EstablishDelayedProtocol(0);
}

// Clears priming although no provider exists, so the first adapter to appear later goes through
// the join protocol. The flag raised around the fulfil call makes GroupInvalidForSubscriptions
// answer false meanwhile, letting subscribers be served from an empty group; it must be lowered
// again so the normal check returns.
void SGroupAdaptMbr::MetaGroupInsertDone() {
  GS_TRACE(TRACE_FYI);
  WriteName(_traceStream);
  _traceStream << "Null MetaGroupInsertDone() called for AM group.  All adapters dead." << endl;
  groupState &= ~kGroupNeedsPriming;
  handlingNullInitialCallback = gkTRUE;
  FulfillWaitingSubscribers(gkTRUE);
  handlingNullInitialCallback = gkFALSE;
}

void SGroupAdaptMbr::AdaptersFailed(int numDied, NodeNum* nodeArray, ProviderInstance* instanceArray, int* reasonArray,
                                    PMIPAddr** aliasAddrArray) {
  if (numDied <= 0) {
    // Nothing failed: the failure handling says so.
    ProvidersFailed(0, reasonArray, nullptr);
    return;
  }
  SProviderId* ids = new SProviderId[numDied];
  for (int i = 0; i < numDied; ++i) ids[i] = SProviderId(nodeArray[i], instanceArray[i], 0);
  // Aliases are updated before ProvidersFailed, while the failed providers can still be looked up.
  if (aliasAddrArray) {
    for (int i = 0; i < numDied; ++i) {
      SProvider* p = FindProvider(&ids[i]);
      if (p) {
        // A false result means the provider did not take the address, so it is still ours to free.
        if (!p->UpdateAlias(aliasAddrArray[i])) delete aliasAddrArray[i];
      } else {
        GS_TRACE(TRACE_WEIRD) << "Have failed adapter " << ids[i] << " but cannot find it in group?" << endl;
        delete aliasAddrArray[i];
      }
      // Each address has now been handed over or deleted; nulling the slot keeps the caller from
      // using or freeing it again.
      aliasAddrArray[i] = nullptr;
    }
  }
  ProvidersFailed(numDied, reasonArray, ids);
  delete[] ids;
}

// Runs queued protocols on this node until the manager has none left, and only then serves
// subscribers, so they see the membership that results. It stops on an assertion if this group is
// not the leader.
void SGroupAdaptMbr::ExecutePendingProtocols() {
  if (!groupLeader) {
    GS_TRACE(TRACE_FYI) << "In ExecutePendingProtocols of Adapter Membership group, but not GL!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("groupLeader", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  int shipped = protocolManager->SendToGL();
  if (shipped > 0) {
    while (SVProtocol* p = protocolManager->GetNextProtocol()) protocolManager->ExecuteThisProtocol(p);
    // With nothing shipped, subscribers are still served below, unless the group is not inserted
    // or awaits its first report; those wait for the insert callbacks.
    FulfillWaitingSubscribers(gkTRUE);
  } else if (!(groupState & (kGroupNotInserted | kGroupNeedsPriming))) {
    FulfillWaitingSubscribers(gkTRUE);
  }
}

// ---------------------------------------------------------------- subscriptions and joins

Boolean SGroupAdaptMbr::SubscribeToTheGroup(SSubscribeProtocol* protocol) {
  // While set-up is unfinished the false answer means "wait" and this method sets no error. After
  // that, a group with providers accepts anyone, and an empty one accepts only persistent
  // subscriptions; others get kProtErrNoGroup.
  if (SubscriptionWaitsForSetUp(protocol)) return gkFALSE;
  if (numberProviders > 0) return gkTRUE;
  if (protocol->IsPersistent()) {
    GS_TRACE(TRACE_DEBUG) << "persistent sub." << endl;
    return gkTRUE;
  }
  GS_TRACE(TRACE_DEBUG) << "non persistent sub." << endl;
  protocol->SetErrorCondition(SVProtocol::kProtErrNoGroup);
  return gkFALSE;
}

// Returning 0 does not mean the join succeeded: the refusal is the error set on the protocol,
// which is then queued and scheduled like any other.
int SGroupAdaptMbr::JoinTheGroup(SJoinProtocol* protocol) {
  protocol->SetErrorCondition(SVProtocol::kProtErrInvalidGroup);
  protocolManager->SaveUnsentProtocol(protocol);
  EstablishDelayedProtocol(0);
  return 0;
}

SProvider* SGroupAdaptMbr::FindProvider(SProviderId* pId) {
  SProvider* found = nullptr;
  if (pId->LocalNode()) {
    found = FindLocalInstance(pId->GetInst());
  } else {
    SVSuppMember* m = nodeTable->FindMember(pId);
    // The kind is checked before the cast, because the node table returns a general supplicant
    // member, and a member that is not a provider must not be treated as one.
    if (m && m->KindOfMember() == gkProviderMember) found = static_cast<SProvider*>(m);
  }
  GS_TRACE(TRACE_DEBUG3) << "Looked for provider for pId[" << *pId << "] found address ["
                         << static_cast<const void*>(found) << "]" << endl;
  return found;
}

Boolean SGroupAdaptMbr::GroupInvalidForSubscriptions() {
  if (handlingNullInitialCallback) return gkFALSE;
  return SGroup::GroupInvalidForSubscriptions();
}

// The argument is ignored; data is requested on every call.
void SGroupAdaptMbr::FulfillWaitingSubscribers(Boolean) { protocolManager->FulfillWaitingSubscribers(gkTRUE); }

Boolean SGroupAdaptMbr::DoesGroupHandleAliases() { return GroupWantsSpecialData(myAdaptGroupNumber, SpecialDataAliases); }

// Writes one fixed-size entry per provider, in ProviderAt order, so addr must have room for count
// * len bytes. With len 16, provider 2 starts at byte 32. A missing provider gets a zeroed entry,
// which keeps later entries at their positions.
void SGroupAdaptMbr::FillAliasInfo(char* addr, int count, int len) {
  if (count != numberProviders) ha_assert("_count == numberProviders", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  if (len != myAliasSizeInBytes) ha_assert("_len == myAliasSizeInBytes", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  for (int i = 0; i < count; ++i) {
    SProvider* p = ProviderAt(i);
    if (p)
      p->FillAliasInfo(addr + static_cast<std::size_t>(i) * len, len);
    else
      std::memset(addr + static_cast<std::size_t>(i) * len, 0, static_cast<std::size_t>(len));
  }
}

TraceStream& SGroupAdaptMbr::WriteData(TraceStream& ts) {
  SGroup::WriteData(ts);
  ts << " Ignored this many duplicate adapters [" << ignoredDuplicates << "] since we began." << endl;
  if (pmAdaptMbr) pmAdaptMbr->WriteData(ts);
  return ts;
}

TraceStream& SGroupAdaptMbr::WriteData(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

// ---------------------------------------------------------------- never called

void SGroupAdaptMbr::IncomingMessage(PBContainer*, NodeNum) { BAD_CALL("IncomingMessage"); }
void SGroupAdaptMbr::MetaGroupDeleteDone(NodeNum) { BAD_CALL("MetaGroupDeleteDone"); }
void SGroupAdaptMbr::BroadcastSent() { BAD_CALL("BroadcastSent"); }
void SGroupAdaptMbr::SendToGL(SDaemonMessage*, Boolean) { BAD_CALL("SendToGL"); }
// The bodies that return a value have no return statement, so they rely on BadGroupRoutineCall not
// coming back.
int SGroupAdaptMbr::CancelStickyContainer(PBContainer*) { BAD_CALL("CancelStickyContainer"); }
void SGroupAdaptMbr::SendBroadcast(SDaemonMessage*, Boolean) { BAD_CALL("SendBroadcast"); }
void SGroupAdaptMbr::InsertSourceGroup(SGroup*) { BAD_CALL("InsertSourceGroup"); }
void SGroupAdaptMbr::RemoveSourceGroup() { BAD_CALL("RemoveSourceGroup"); }
Boolean SGroupAdaptMbr::SourceTargetJoinCheck(SProviderId*) { BAD_CALL("SourceTargetJoinCheck"); }
void SGroupAdaptMbr::SourceGroupCompleted() { BAD_CALL("SourceGroupCompleted"); }
void SGroupAdaptMbr::SourceProvidersGone(NodeNum, int) { BAD_CALL("SourceProvidersGone"); }
void SGroupAdaptMbr::ChangedResponsivenessResult(SProvider*, SProviderId*, int) {
  BAD_CALL("ChangedResponsivenessResult");
}
void SGroupAdaptMbr::SubmitProtocolProposal(SVProtocol*) { BAD_CALL("SubmitProtocolProposal"); }
void SGroupAdaptMbr::SubmitReflectionProtocol(SReflectionProtocol*) { BAD_CALL("SubmitReflectionProtocol"); }
Boolean SGroupAdaptMbr::ProviderSupplicantFailed(SProvider*, Boolean, Boolean, int) {
  BAD_CALL("ProviderSupplicantFailed");
}

TraceStream& operator<<(TraceStream& ts, SGroupAdaptMbr& g) { return g.WriteData(ts); }
