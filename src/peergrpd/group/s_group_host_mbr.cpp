/*
 * Runs the daemon's host-membership group, in which a provider stands for a node and not for a
 * client process. EstablishMetaGroup starts the insertion, SelfInsertedCallback fills in the nodes
 * already present and makes the group idle, and later arrivals and departures come through
 * MetaGroupInsertDone and MetaGroupDeleteDone. Protocols are queued on protocolManager and started
 * by ExecutePendingProtocols or, after a wait for the domain master, by
 * CompleteTheMasterWaitingProtocol. groupState records how far insertion has got. Overrides that
 * have no meaning for a group run inside one daemon end in BadGroupRoutineCall.
 */
#include "peergrpd/group/s_group_host_mbr.h"

#include <cstdio>
#include <ostream>

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"

SGroupHostMbr* SGroupHostMbr::HostMbrGroup = nullptr;
// Set by the constructor and not cleared by the destructor, so a second construction stops the
// daemon even after the first instance is gone.
Boolean SGroupHostMbr::fkHostMbrGroupInstanceExists = gkFALSE;

namespace {
constexpr int kHostMbrSlots = 128;
// Supplies the class name; since BadGroupRoutineCall does not return, the overrides with a result
// type need no return statement.
#define BAD_CALL(routine) BadGroupRoutineCall("SGroupHostMbr", routine)
}  // namespace

void BadGroupRoutineCall(const char* cls, const char* routine) {
  // Static, so the text outlives this frame while the stop is handled; snprintf cuts a longer text
  // to 255 characters and a terminator.
  static char text[256];
  std::snprintf(text, sizeof text, "Routine %s::%s should never be called.", cls, routine);
  ha_assert(text, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

const char* SGroupHostMbr::hostExternal() {
  static char name[32 + 1] = {};
  // Filled on the first call only: the zeroed buffer makes an empty first byte mean "not yet
  // written". At most 32 characters are copied, which leaves room for the terminator; the name
  // here takes 14.
  if (name[0] == '\0') std::snprintf(name, sizeof name, "%.32s", "HostMembership");
  return name;
}

const SGroupName& SGroupHostMbr::fkHostMbrGroupName() {
  // Built on first use and not deleted, so the reference stays valid up to process exit and is
  // ready when the constructor passes it to the SGroup base.
  static const SGroupName* n = new SGroupName(hostExternal());
  return *n;
}

const SGroupAttributes& SGroupHostMbr::fkHostMbrGroupAttributes() {
  static const SGroupAttributes* a = new SGroupAttributes(3, 1, 1, 1, 0, 0, 0, hostExternal(), nullptr, 1, 0, 0);
  return *a;
}

SGroupHostMbr::SGroupHostMbr() : SGroup(&fkHostMbrGroupAttributes(), &fkHostMbrGroupName(), gkTRUE, gkTRUE) {
  // The base is already built from the shared name and attributes at this point; callers reach the
  // group through this pointer.
  HostMbrGroup = this;
  if (fkHostMbrGroupInstanceExists) {
    GS_TRACE(TRACE_FYI) << "HostMembership SGroup already exists!  Cannot create another!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("!fkHostMbrGroupInstanceExists", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  fkHostMbrGroupInstanceExists = gkTRUE;
  // The group starts outside the metagroup; EstablishMetaGroup takes this flag off again.
  groupState = kGroupNotInserted;
  // Called from this body because a virtual call made while the SGroup base is being constructed
  // would not reach this class's EstablishProtocolManager.
  MakeProtocolManager();
  GS_TRACE(TRACE_DEBUG) << "Constructed the HostMembership SGroup!" << endl;
}

SGroupHostMbr::~SGroupHostMbr() {
  GS_TRACE(TRACE_DEBUG3) << "Destructing the HostMembership SGroup!" << endl;
  if (HostMbrGroup == this) HostMbrGroup = nullptr;
  // Its nodes' providers are its own, the local one included: left to the
  // base destructor, the local node's would stop it on its local-provider
  // count.
  DropAllProviders();
}

SProtocolMgr* SGroupHostMbr::EstablishProtocolManager() { return new SProtocolMgrHostMbr(this, kHostMbrSlots); }

SProvider* SGroupHostMbr::addNodeProvider(NodeNum node, Boolean conditional) {
  // conditional is gkFALSE for nodes that are already members and gkTRUE for a node that still has
  // to pass a join protocol. In the second case the caller must hand the provider to that protocol
  // or delete it.
  SProvider* p = new SProvider(node, 0, 0, this, conditional, gkFALSE, static_cast<std::uint8_t>(ourSuppVersion),
                               static_cast<std::uint8_t>(ourSuppVersion));
  p->SetAsAMHMProvider(nullptr);
  return p;
}

Boolean SGroupHostMbr::SubscribeToTheGroup(SSubscribeProtocol* protocol) {
  // The result is the reverse of the wait: gkFALSE means that the subscription has to wait for
  // set-up, gkTRUE that it can go on.
  return SubscriptionWaitsForSetUp(protocol) ? gkFALSE : gkTRUE;
}

void SGroupHostMbr::EstablishMetaGroup() {
  // The state changes before MGInsertSelf is called, so a callback that came during the call would
  // find the insertion marked as pending. SelfInsertedCallback clears both pending flags on
  // success.
  groupState &= ~kGroupNotInserted;
  groupState |= kGroupInsertPending | kGroupNeedsPriming;
  GS_TRACE(TRACE_DEBUG) << "\nReady to call MGInsertSelf for group name [" << fkHostMbrGroupNSName
                        << "] and insertion type [" << ELookupName(creationType) << "]" << endl;
  metaGroup = MGInsertSelf(fkHostMbrGroupNSName, creationType, this);
  if (!metaGroup) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER) << "Called MGInsertSelf, but got NULL metagroup back!"
                          << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("NULL != metaGroup", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

void SGroupHostMbr::SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag) {
  GS_TRACE(TRACE_DEBUG3) << "\n SelfInsertedCallback: [goodness: " << (goodness ? "True" : "False")
                         << "] [groupLeader: " << (groupLeaderFlag ? "True" : "False") << "]" << endl;
  // On failure no provider is added and the group does not become idle; subscriptions still unsent
  // are rejected, since no set-up will follow to serve them.
  if (!goodness) {
    groupState |= kGroupNotInserted;
    RejectUnsentSubscriptions();
    return;
  }
  if (metaGroup) {
    // The walk ends at the first entry marked removeOnAbort, so it relies on such entries standing
    // behind the settled ones; nodes from there on get no provider here.
    for (MGNodeInfo* n = metaGroup->initIterationMGNodeInfoList(); n && !n->removeOnAbort;
         n = metaGroup->iterateNextMGNodeInfoList()) {
      addNodeProvider(n->nodeNum, gkFALSE);
      GS_TRACE(TRACE_DEBUG3) << "Added node number[" << n->nodeNum << "] to HostMembership group." << endl;
    }
    metaGroup->endIterationMGNodeInfoList();
  }
  // The group becomes idle only after the starting providers are in, so that protocols run from
  // here on see the whole membership.
  groupState &= ~(kGroupInsertPending | kGroupNeedsPriming);
  groupState |= kGroupIdle;
  EstablishDelayedProtocol(0);
}

void SGroupHostMbr::MetaGroupInsertDone(NodeNum node) {
  GS_TRACE(TRACE_DEBUG3) << "Node number[" << node << "] inserted into host membership group." << endl;
  SProvider* joiner = addNodeProvider(node, gkTRUE);
  auto maker = GetGroupProtocolMakers().memberJoin;
  // Without a maker no protocol takes over the conditional provider, so it is deleted here and the
  // node stays out of the group.
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No member join protocol is built; node[" << node << "] not added." << endl;
    delete joiner;
    return;
  }
  // The join is proposed in the name of the cohort provider, the one provider that JoinsAllowed
  // accepts.
  protocolManager->SaveUnsentProtocol(maker(this, CohortProvider(), joiner));
  EstablishDelayedProtocol(0);
}

void SGroupHostMbr::MetaGroupDeleteDone(NodeNum node) {
  GS_TRACE(TRACE_DEBUG3) << "Node number[" << node << "] deleted from host membership group." << endl;
  // NodeFailed writes through this pointer without a test, so it needs a variable; the answer is
  // not used here.
  Boolean needVote = gkFALSE;
  int found = nodeTable->NodeFailed(node, groupLeader, &needVote);
  // NodeFailed returns the number of members told. With one provider per node that is 1; a node
  // without an entry gives 0, which is traced but not fatal.
  if (found != 1) GS_TRACE(TRACE_WEIRD) << "Deleted node [" << node << "]not found in host membership nodeTable!" << endl;
}

void SGroupHostMbr::SelfDeletedCallback() {
  if (numberProviders > 0) {
    GS_TRACE(TRACE_DEBUG) << "\nNumber of remote host membership providers in group being destructed: "
                          << numberProviders << endl;
    DropAllProviders();
  }
  // Leaves the group marked as not inserted, and the dropped metaGroup pointer keeps
  // SelfInsertedCallback from walking a node list that is gone.
  groupState &= ~kGroupDeletePending;
  groupState |= kGroupNotInserted;
  metaGroup = nullptr;
}

void SGroupHostMbr::WeAreGroupLeader() {
  // Nothing changes in the group, because AmIGroupLeader answers gkTRUE in any case.
  GS_TRACE(TRACE_DEBUG3) << "Host membership group is now the group leader - has become NS, I assume." << endl;
}

int SGroupHostMbr::JoinTheGroup(SJoinProtocol* protocol) {
  // Clients cannot join. The protocol is marked with the error and then queued like any other, so
  // the refusal travels the normal protocol path; the 0 returned does not mean that the join
  // succeeded.
  protocol->SetErrorCondition(SVProtocol::kProtErrInvalidGroup);
  protocolManager->SaveUnsentProtocol(protocol);
  EstablishDelayedProtocol(0);
  return 0;
}

void SGroupHostMbr::ExecutePendingProtocols() {
  if (!groupLeader) {
    GS_TRACE(TRACE_FYI) << "In ExecutePendingProtocols of Host Membership group, but not GL!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("groupLeader", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  SVProtocol* current = GetCurrentProtocol();
  // Nothing new may start while the current protocol waits for the domain master;
  // CompleteTheMasterWaitingProtocol picks the work up again.
  if (current && (current->GetState() & SVProtocol::kPrStatWaitingForMaster)) {
    if (debugOn()) debugf("Protocol is waiting for domain master");
    return;
  }
  protocolManager->FulfillWaitingSubscribers(gkTRUE);
  // At most one protocol is started in this step. The loop below drains the rest only if no
  // membership barrier is required: with three queued and a barrier, two or more stay queued;
  // without one, all three are run.
  if (protocolManager->SendToGL() != 0) {
    if (SVProtocol* p = protocolManager->GetNextProtocol()) protocolManager->ExecuteThisProtocol(p);
  }
  if (!IsMbrshipBarrierRequired()) {
    while (SVProtocol* p = protocolManager->GetNextProtocol()) protocolManager->ExecuteThisProtocol(p);
  }
}

void SGroupHostMbr::CompleteTheMasterWaitingProtocol() {
  SVProtocol* current = GetCurrentProtocol();
  if (current) {
    current->PostBroadcastWaitingComplete();
    // A protocol that is not yet complete stays the current one, and no other is started in its
    // place. A complete one is cleared from the manager before EndedProtocol runs.
    if (current->IsProtocolCompleted()) {
      protocolManager->ClearExecutingProtocol();
      EndedProtocol();
    }
  } else if (SVProtocol* next = protocolManager->GetNextProtocol()) {
    GS_TRACE(TRACE_DEBUG) << "execute the next protocol in the queue." << endl;
    protocolManager->ExecuteThisProtocol(next);
  }
  EstablishDelayedProtocol(0);
}

void SGroupHostMbr::RejectUnsentSubscriptions() { protocolManager->RejectUnsentSubscriptions(); }

// ---------------------------------------------------------------- never called

void SGroupHostMbr::IncomingMessage(PBContainer*, NodeNum) { BAD_CALL("IncomingMessage"); }
void SGroupHostMbr::BroadcastSent() { BAD_CALL("BroadcastSent"); }
void SGroupHostMbr::SendToGL(SDaemonMessage*, Boolean) { BAD_CALL("SendToGL"); }
int SGroupHostMbr::CancelStickyContainer(PBContainer*) { BAD_CALL("CancelStickyContainer"); }
void SGroupHostMbr::SendMessage(SDaemonMessage*, NodeNum) { BAD_CALL("SendMessage"); }
void SGroupHostMbr::SendBroadcast(SDaemonMessage*, Boolean) { BAD_CALL("SendBroadcast"); }
SVProtocol* SGroupHostMbr::FindAndClearUnsentProtocol(SProviderId*, int, int) {
  BAD_CALL("FindAndClearUnsentProtocol");
}
void SGroupHostMbr::InsertSourceGroup(SGroup*) { BAD_CALL("InsertSourceGroup"); }
void SGroupHostMbr::RemoveSourceGroup() { BAD_CALL("RemoveSourceGroup"); }
Boolean SGroupHostMbr::SourceTargetJoinCheck(SProviderId*) { BAD_CALL("SourceTargetJoinCheck"); }
void SGroupHostMbr::SourceGroupCompleted() { BAD_CALL("SourceGroupCompleted"); }
void SGroupHostMbr::SourceProvidersGone(NodeNum, int) { BAD_CALL("SourceProvidersGone"); }
void SGroupHostMbr::ChangedResponsivenessResult(SProvider*, SProviderId*, int) {
  BAD_CALL("ChangedResponsivenessResult");
}
Boolean SGroupHostMbr::CompareAttributes(SGroupAttributes*, String&) { BAD_CALL("CompareAttributes"); }
Boolean SGroupHostMbr::CompareAttributes(const void*, std::uint32_t, String&, unsigned short) {
  BAD_CALL("CompareAttributes");
}
Boolean SGroupHostMbr::AssignAttributesIfNeeded(const void*, std::uint32_t, unsigned short) {
  BAD_CALL("AssignAttributesIfNeeded");
}
// Protocols enter this group through SaveUnsentProtocol, as in JoinTheGroup and
// MetaGroupInsertDone, and not by a proposal.
void SGroupHostMbr::SubmitProtocolProposal(SVProtocol*) { BAD_CALL("SubmitProtocolProposal"); }
void SGroupHostMbr::SubmitReflectionProtocol(SReflectionProtocol*) { BAD_CALL("SubmitReflectionProtocol"); }
// The loss of a node is handled by MetaGroupDeleteDone through the node table, not by these two
// failure routines.
Boolean SGroupHostMbr::ProviderSupplicantFailed(SProvider*, Boolean, Boolean, int) {
  BAD_CALL("ProviderSupplicantFailed");
}
void SGroupHostMbr::ProvidersFailed(int, int*, SProviderId*) { BAD_CALL("ProvidersFailed"); }

TraceStream& operator<<(TraceStream& ts, SGroupHostMbr& g) { return g.WriteData(ts); }
std::ostream& operator<<(std::ostream& os, SGroupHostMbr& g) {
  g.WriteData(_traceStream);
  return os;
}
