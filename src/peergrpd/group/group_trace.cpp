// The group record's trace output and the voting-data displays of the
// daemon's status requests.
#include <ostream>

#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/runtime/trace_at_level.h"

namespace {

struct StateWord {
  std::uint32_t bit;
  const char* text;
};
// WriteGroupState prints the words in this order. Each ends in a bar, so several set bits run
// together: inserted and idle give "Inserted |Idle |".
constexpr StateWord kStateWords[] = {
    {SGroup::kGroupInsertPending, "Insert Pending |"},
    {SGroup::kGroupInserted, "Inserted |"},
    {SGroup::kGroupNeedsPriming, "Needs Priming |"},
    {SGroup::kGroupIdle, "Idle |"},
    {SGroup::kGroupRunningProtocol, "Running Protocol |"},
    {SGroup::kGroupPendingBroadcast, "Waiting for BroadcastSent |"},
    {SGroup::kGroupDeletePending, "Delete Pending |"},
    {SGroup::kGroupNotInserted, "Not Inserted |"},
    {SGroup::kGroupResendRequests, "Resending Requests |"},
};
}  // namespace

// Matches a single bit exactly, so a combination of bits finds no entry. The answer is then an
// empty text, never null, and can be streamed without a test. The texts are static and must not be
// freed.
const char* SGroupStateWord(std::uint32_t bit) {
  for (const StateWord& w : kStateWords)
    if (w.bit == bit) return w.text;
  return "";
}

TraceStream& SGroup::WriteName(TraceStream& ts) {
  if (!ts.OutputOn()) return ts;  // the catalog text costs more than the line left out
  // Held in a local so that the pointer from getText() stays valid through the formatmsg call. A
  // null text is replaced by an empty one, as the message takes it as a string argument.
  String name = GetNameStr();
  ts << formatmsg_peer_grp_peergrpd(19, name.getText() ? name.getText() : "");
  return ts;
}

// Like the other forms that take a TraceLevel, this passes the plain form to WriteAtLevel as a
// callback, so a change to the layout belongs in the plain form only.
TraceStream& SGroup::WriteName(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteName(ts); });
}

TraceStream& SGroup::WriteGroupState(TraceStream& ts) {
  ts << "group state[";
  if (groupState == kGroupNoStateNoneAtAll) {
    ts << "No state set.";
  } else {
    // Bits are tested one by one, since a group can be in several states at once; a bit without a
    // table entry prints nothing.
    for (const StateWord& w : kStateWords)
      if (groupState & w.bit) ts << w.text;
  }
  // Waiting for the master is recorded in the running protocol's state, not in groupState, so it
  // is asked for separately, and only if there is a protocol.
  SVProtocol* p = GetCurrentProtocol();
  if (p && (p->GetState() & SVProtocol::kPrStatWaitingForMaster)) ts << " WaitForMasterHostMbr ";
  ts << "]" << endl;
  return ts;
}

TraceStream& SGroup::WriteGroupState(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteGroupState(ts); });
}

// Failure paths such as listFatal call this just before ha_assert, so it has to work on a group in
// a bad state: attributes, stateValue and protocolManager are each tested for null before use.
TraceStream& SGroup::WriteData(TraceStream& ts) {
  ts << "Information for SGroup: ";
  WriteName(ts);
  ts << endl;
  if (!groupLeader)
    ts << "I am *not* Group Leader!  ";
  else
    ts << "I am Group Leader " << (groupLeaderByFailure ? "[due to failure]!  " : "[to leadership born]!  ");
  // Only the two subscription types are told apart; any other creationType is reported as a join.
  ts << (creationType == kSubscriber || creationType == kPersistSubscriber ? "Created by subscription request."
                                                                            : "Created by join request.")
     << endl;
  WriteGroupState(ts);
  ts << protocolToken << endl;
  ts << " counts: (prov/localprov/subs) [" << numberProviders << "/" << numberLocalProviders << "/"
     << numberLocalSubscribers << "]" << endl;
  ts << " delayed join count [" << delayedJoins << "]" << endl;
  ts << " protocol counts:  received [" << numberProtocolProposals << "]" << endl;
  ts << "  dropped(total/DaemonMsg/ProtMgr) [" << numberDroppedProtocols << "/" << numberSDaemonMsgDropped << "/"
     << numberSProtMgrDropped << "]" << endl;
  ts << " message counts:  current queued [" << queuedMessageCount << "] future queued/cumulative ["
     << queuedFutureMessageCount << "/" << futureMessageCount << "]" << endl;
  // The attributes' own description ends its line.
  if (attributes)
    attributes->WriteData(ts);
  else
    ts << "No established attributes." << endl;
  if (stateValue) {
    stateValue->WriteData(ts);
    ts << endl;
  }
  // 15 includes 1, 2 and 8, the three bits that WriteMembers tests, so all the lists are written.
  WriteMembers(ts, 15);
  if (protocolManager) {
    protocolManager->WriteData(ts);
    ts << endl;
  }
  return ts;
}

TraceStream& SGroup::WriteData(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

// selector is a bit mask: 1 for all providers, 2 for the local ones, 8 for the local subscribers;
// 3 writes both provider lists. The dashed rules are written even for a list that was not
// selected.
TraceStream& SGroup::WriteMembers(TraceStream& ts, int selector) {
  ts << "--------------------\n";
  if (selector & 1) {
    ts << " Provider list: ";
    // Reads every slot instead of stopping at numberProviders, so a provider behind a hole is
    // shown too, as is a list that disagrees with its count.
    for (SVSuppIndex i = 0; i < providerListSlots; ++i)
      if (providerList[i]) {
        providerList[i]->WriteData(ts);
        ts << "\n";
      }
  }
  ts << "--------------------\n";
  if (selector & 2) {
    ts << " Local provider list: ";
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
      if (providerLocalList[i]) {
        providerLocalList[i]->WriteData(ts);
        ts << "\n";
      }
  }
  ts << "--------------------\n";
  if (selector & 8) {
    ts << " Local subscriber list: ";
    for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
      if (subscriberLocalList[i]) {
        subscriberLocalList[i]->WriteData(ts);
        ts << "\n";
      }
  }
  ts << "--------------------\n" << endl;
  return ts;
}

TraceStream& SGroup::WriteMembers(TraceStream& ts, int selector, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteMembers(ts, selector); });
}

// Takes the same selector bits as WriteMembers but writes ids only and ends no line, so it can be
// set inside a longer trace line. A selected list that is empty still shows its brackets.
TraceStream& SGroup::WriteMembersCondensed(TraceStream& ts, int selector) {
  if (selector & 1) {
    ts << "Providers[";
    for (SVSuppIndex i = 0; i < providerListSlots; ++i)
      if (providerList[i]) providerList[i]->WriteShortProviderId(ts);
    ts << "]";
  }
  if (selector & 2) {
    ts << "Local providers[";
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
      if (providerLocalList[i]) providerLocalList[i]->WriteShortProviderId(ts);
    ts << "]";
  }
  if (selector & 8) {
    ts << "Local subscribers[";
    for (SVSuppIndex i = 0; i < subscriberLocalListSlots; ++i)
      if (subscriberLocalList[i]) subscriberLocalList[i]->WriteId(ts);
    ts << "]";
  }
  return ts;
}

TraceStream& SGroup::WriteMembersCondensed(TraceStream& ts, int selector, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteMembersCondensed(ts, selector); });
}

// Walks the slots directly and does not ask whether a protocol is running; the caller gets one
// entry for each local provider, whatever its state.
TraceStream& SGroup::WriteLocalProviderVotingData(TraceStream& ts) {
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
    if (providerLocalList[i]) {
      providerLocalList[i]->WriteVotingData(ts);
      ts << endl;
    }
  return ts;
}

TraceStream& SGroup::WriteCanonicalLocalProviderVotingData(TraceStream& ts) {
  for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
    if (providerLocalList[i]) {
      providerLocalList[i]->WriteCanonicalVotingData(ts);
      ts << endl;
    }
  return ts;
}

TraceStream& SGroup::WriteGroupMembersShortened(TraceStream& ts) {
  // Bounded by numberProviders, so it names everyone only while the list is compact;
  // WriteMembersCondensed with selector 1 reads all slots.
  for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i)
    if (providerList[i]) providerList[i]->WriteShortProviderId(ts);
  return ts;
}

// Writes to the global trace stream, unlike the displays below, which write to the stream they are
// given. Without a current protocol there is no vote to report, and a catalog message says so.
void SGroup::WriteNodesNotVoted() {
  const TraceLevel level(TRACE_FYI | TRACE_LONGLOG);
  SVProtocol* p = GetCurrentProtocol();
  if (!p) {
    GS_TRACE(level.level) << formatmsg_peer_grp_peergrpd(22) << endl;
    return;
  }
  // The level set here also governs the pieces that follow, since they go to the same stream; endl
  // closes the entry at the end.
  GS_TRACE(level.level) << " For group: ";
  WriteName(_traceStream);
  _traceStream << " Protocol name: " << SVProtocol::GetProtocolTypeStr(p->GetType()) << " Nodes that have not voted: ";
  WriteNodesThatHaveNotVoted(_traceStream);
  _traceStream << endl;
}

// The null test must come first, because the phase count is read from the protocol. A one-phase
// protocol has no voting to show and ends with a message of its own.
TraceStream& SGroup::WriteVotingData(short longOutput, TraceStream& ts) {
  SVProtocol* p = GetCurrentProtocol();
  if (!p) {
    ts << formatmsg_peer_grp_peergrpd(22) << endl;
    return ts;
  }
  if (p->GetNumPhases() == 1) {
    ts << formatmsg_peer_grp_peergrpd(23) << endl;
    return ts;
  }
  ts << formatmsg_peer_grp_peergrpd(24, groupLeader ? "GL" : "Not GL", p->GetThisPhase())
     << SVProtocol::GetProtocolTypeStr(p->GetType()) << ". " << endl;
  // Every daemon can show the votes of its local providers; the global picture is added on the
  // group leader only.
  p->WriteLocalVotingData(longOutput, ts);
  if (groupLeader) p->WriteGlobalVotingData(longOutput, ts);
  ts << endl;
  return ts;
}

TraceStream& SGroup::WriteVotingData(short longOutput, TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteVotingData(longOutput, ts); });
}

// Takes the same course as WriteVotingData, but its own text is fixed here instead of coming from
// the message catalog, so this wording does not change with the catalog. The details come from the
// protocol's canonical writers, again with the global part on the leader only.
TraceStream& SGroup::WriteCanonicalVotingData(short longOutput, TraceStream& ts) {
  SVProtocol* p = GetCurrentProtocol();
  if (!p) {
    ts << " No protocol is currently executing in the group." << endl;
    return ts;
  }
  if (p->GetNumPhases() == 1) {
    ts << " Running protocol is a one-phase protocol, thus no voting info.";
    return ts;
  }
  ts << " Current phase number of an n-phase protocol: " << p->GetThisPhase() << endl;
  ts << " Protocol name: " << SVProtocol::GetProtocolTypeStr(p->GetType()) << endl;
  p->WriteCanonicalLocalVotingData(longOutput, ts);
  if (groupLeader) p->WriteCanonicalGlobalVotingData(longOutput, ts);
  ts << endl;
  return ts;
}

TraceStream& operator<<(TraceStream& ts, SGroup& g) { return g.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, SGroup& g) {
  g.WriteData(_traceStream);
  return os;
}
