// Guards the name server against what other daemons and the topology tell
// it: a die from a member that is not the name server changes nothing, the
// name server's own arms one die timer however often it comes; directory
// requests from a daemon that is not a member of the domain are refused; a
// proclaim that names another node as its domain's server or claims more
// nodes than are configured dissolves nothing, while a real larger domain
// still wins; topology memberships that list only another node, or leave this
// node out, are dropped; a lookup answer finds its group by name when it is
// delivered; the coronation increment is never below a second; while the
// domain recovers from its name server's failure, a delete naming the failed
// name server or the recovery candidate is refused; a grovel, an insert or a
// proclaim that arrives before the topology reports its sender up is
// delivered when it does, not lost until its sender tries again; a die
// carries its first-failure id only from a daemon of level 5 on, and the
// trace names the letters of the messages it drops, a byte that is no letter
// as '?'; a take-over phase 1 that is not the candidate's own broadcast is
// refused, and a lookup answer with a number another group holds is not
// taken.
// Each case is one daemon's name server in a child process of the test,
// over the in-process messaging double.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ns_in_process.h"
#include "ns_world.h"
#include "fake_prm.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_directory.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

using ns_test::NsInProcess;

std::string State() {
  std::string s;
  s += "nsState=" + std::to_string(static_cast<int>(gNS.nsState));
  return s;
}

TEST_F(NsInProcess, ADieCountsOnlyFromTheNameServerAndArmsOneTimer) {
  Isolated([&] {
    Start(2, {1, 2, 3});
    JoinDomainOf(1, {1, 2, 3});
    NS_CHECK(gNS.nsState == NS::kCertain, State());
    const NodeId domain(1, SequenceNum(1));
    Send(3, Die(), domain);
    NS_CHECK(gNS.dieTimer == nullptr, "a member that is not the name server dissolved the domain");
    Send(1, Die(), domain);
    NS_CHECK(gNS.dieTimer != nullptr, "the name server's die was not taken");
    NsTimer* first = gNS.dieTimer;
    // Again within the half second: no second timer (the slot holds one).
    Send(1, Die(), domain);
    NS_CHECK(gNS.dieTimer == first, "a second die replaced the timer");
  });
}

TEST_F(NsInProcess, DirectoryRequestsFromOutsideTheDomainAreRefused) {
  Isolated([&] {
    Start(1, {1, 2, 3});
    FormDomain({2, 3});
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    Up({4});
    prm().sent.clear();
    // Node 4 is up but in no domain: its lookup must not make it a leader.
    Send(4, Lookup("probe.x"), Wildcard());
    NS_CHECK(SentLetters('R').empty(), "a daemon outside the domain got an answer");
    NS_CHECK(gNsAnchor.Locate("probe.x") == nullptr, "its lookup entered the directory");
    // A member's lookup is answered and makes it the leader.
    Send(2, Lookup("probe.x"), gMyNodeId);
    NS_CHECK(SentLetters('R').size() == 1, "the member's lookup went unanswered");
    NsGroup* g = gNsAnchor.Locate("probe.x");
    NS_CHECK(g && g->HasLeader() == false && g->Nodes().In(2), "the member does not hold the group");
    // Node 4's delete of the member's group is refused too.
    Send(4, Delete("probe.x", g->GetGroupId()), Wildcard());
    NS_CHECK(gNsAnchor.Locate("probe.x") == g && g->Nodes().In(2), "a daemon outside the domain deleted a group");
  });
}

TEST_F(NsInProcess, OnlyARealLargerDomainMakesTheNameServerDissolveItsOwn) {
  Isolated([&] {
    Start(1, {1, 2, 3});
    FormDomain({2, 3});
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    Up({4});
    // Node 4 speaks for node 5's domain, then claims more nodes than exist.
    Send(4, Proclaim(NodeId(5, SequenceNum(1)), 3), Wildcard());
    NS_CHECK(!gNS.queuedDieProtocol, "a proclaim sent for another node's domain was believed");
    Send(4, Proclaim(NodeId(4, SequenceNum(1)), 5000), Wildcard());
    NS_CHECK(!gNS.queuedDieProtocol, "a domain larger than the configuration was believed");
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    // A domain of four configured nodes outranks this one of three.
    Send(4, Proclaim(NodeId(4, SequenceNum(1)), 4), Wildcard());
    NS_CHECK(gNS.queuedDieProtocol, "a real larger domain did not win");
  });
}

// The answer to a lookup is handed to the metagroup later, on the dispatch
// loop: it finds the group by its name then, so a group that went meanwhile
// is never touched, and a group that is there has its number before the
// metagroup layer carries on.
TEST_F(NsInProcess, ALookupAnswerFindsItsGroupByNameWhenItIsDelivered) {
  Isolated([&] {
    Start(1, {1, 2, 3});
    FormDomain({2, 3});
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    auto* gone = new MGGroup("probe.gone");
    gNS.Lookup(gone, kProvider);
    gone->decrementRefCount();
    NS_CHECK(MGGroup::lookup("probe.gone") == nullptr, "the group record is still there");
    RunJobs();
    NS_CHECK(LogCount("Lookup answer for group probe.gone, which no longer exists; dropped") == 1, Log());

    auto* kept = new MGGroup("probe.kept");
    gNS.Lookup(kept, kProvider);
    RunJobs();
    NsGroup* entry = gNsAnchor.Locate("probe.kept");
    NS_CHECK(entry != nullptr, "the name server's directory has no entry");
    NS_CHECK(kept->currentGroupToken == entry->GetGroupId(), "the group did not get its number with the answer");
  });
}

// A lookup of the name server's own node that the directory queued and then
// refuses leaves the metagroup with the Nil id of the refusal, as an answer
// from a name server on another node does, not with the id it had before.
TEST_F(NsInProcess, AQueuedLookupRefusedHereLeavesTheGroupWithTheNilId) {
  Isolated([&] {
    Start(1, {1, 2, 3});
    FormDomain({2, 3});
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    NodeNum GL = 0;
    GroupId id;
    NS_CHECK(fLookup("probe.q", 2, kProvider, GL, id) == NsGroup::kOKReturnNow, "node 2 does not create the group");
    auto* mine = new MGGroup("probe.q");
    mine->currentGroupToken = GroupId(id.groupNum, SequenceNum(40));
    gNS.Lookup(mine, kSubscriber);
    RunJobs();
    NS_CHECK(!mine->currentGroupToken.IsNotSet(), "the lookup was answered, not queued");
    // Node 2 goes before it leads: the waiting subscriber lookup is refused.
    fDelete("probe.q", id, 2);
    RunJobs();
    NS_CHECK(mine->currentGroupToken.IsNotSet(), "the refused group kept its old id");
    mine->decrementRefCount();
  });
}

TEST_F(NsInProcess, TopologyMembershipsWithoutThisNodeAreDropped) {
  Isolated([&] {
    Start(2, {3});
    NS_CHECK(gNS.nsState == NS::kUncertain, "a first membership of another node alone was taken: " + State());
    Up({2, 3});
    NS_CHECK(gNS.nsState == NS::kAscend, "this node is the lowest up node: " + State());
    NewGroup({3, 4});
    NS_CHECK(gNS.thePMNodeList->nodeIn(2) && !gNS.thePMNodeList->nodeIn(4), "a membership without this node was taken");
    Down({2});
    NS_CHECK(gNS.thePMNodeList->nodeIn(2), "this node was taken down");
    NS_CHECK(gNS.nsState == NS::kAscend, State());
  });
}

TEST_F(NsInProcess, TheCoronationIncrementIsAtLeastOneSecond) {
  for (const char* text : {"0", "abc", "-3"}) {
    Isolated([&] {
      ::setenv("COHORTD_CORONATION_INCREMENT", text, 1);
      Start(1, {1});
      NS_CHECK(kCoronationIncrement == 1, std::string("COHORTD_CORONATION_INCREMENT=") + text + " gave " +
                                              std::to_string(kCoronationIncrement));
    });
  }
  Isolated([&] {
    ::setenv("COHORTD_CORONATION_INCREMENT", "7", 1);
    Start(1, {1});
    NS_CHECK(kCoronationIncrement == 7, std::to_string(kCoronationIncrement));
  });
}

// The recovery stands on two member records, the failed name server's and
// the candidate's; the recovering group's leader may delete other members,
// never those.
TEST_F(NsInProcess, ADeleteNamingTheFailedNameServerOrTheCandidateIsRefusedWhileRecovering) {
  for (int named : {1, 2}) {
    Isolated([&] {
      Start(3, {1, 2, 3});
      JoinDomainOf(1, {1, 2, 3});
      NS_CHECK(gNS.nsState == NS::kCertain, State());
      Down({1});
      NS_CHECK(gNS.nsState == NS::kKowtow, State());
      NS_CHECK(gNS.theCP && gNS.theCP->nodeNum == 2 && gNS.theOldNS && gNS.theOldNS->nodeNum == 1,
               "the recovery did not start as expected");
      MGDeletePayload d;
      d.sender = 2;
      d.nodes = {static_cast<std::uint16_t>(named)};
      std::vector<std::uint8_t> body(MGDeleteMessageSize(1));
      mgWriteDelete(body.data(), d, kHostByteOrder);
      PBMessageHeader h;
      h.domain = NodeId(1, SequenceNum(1));
      h.group = GroupId(0, SequenceNum());
      h.sequenceNumber = SequenceNum(3);
      h.lowWaterMark = SequenceNum(2);
      h.ackFlag.setAckFlag(kAckRequired);
      h.messageType = kMetagroupBroadcast;
      Receive(2, pbtest::PeerMessage(h, 15, body, kHostByteOrder, kDeleteBcast));
      RunJobs();
      NS_CHECK(gNS.theCP && gNS.theCP->nodeNum == 2 && gNS.theOldNS && gNS.theOldNS->nodeNum == 1,
               "the delete took a record the recovery stands on");
      NS_CHECK(LogCount("Delete message from 2 naming node " + std::to_string(named)) == 1, Log());
      NS_CHECK(gNS.nsState == NS::kKowtow, State());
    });
  }
}

// At start-up the topology reports this node first and the others a moment
// later; their grovels of that moment are taken once they are reported up,
// and a node reported down loses the one it had sent.
TEST_F(NsInProcess, AGrovelAheadOfItsSendersReportIsTakenWhenTheReportComes) {
  Isolated([&] {
    Start(1, {1}, 4);
    ns_test::RunNameServerJobs();
    NsGrovelMsg g;
    g.incarnationNumber = SequenceNum(1);
    std::vector<std::uint8_t> body(nswire::kGrovelLength);
    nsWriteGrovel(body.data(), g, kHostByteOrder);
    const auto before = gNS.nsState;
    for (int n : {2, 3, 4}) Send(n, body, Wildcard());
    ns_test::RunNameServerJobs();
    NS_CHECK(gNS.nsState == before && gNS.protocolInProgress == NS::kNoProtocol,
             State() + ": a grovel from a node not yet up was taken at once");
    NS_CHECK(gNS.earlyMessages.size() == 3, "the grovels were not kept");
    Down({4});
    NS_CHECK(gNS.earlyMessages.size() == 2, "a node reported down kept its grovel");
    Up({2, 3});
    ns_test::RunNameServerJobs();
    NS_CHECK(gNS.protocolInProgress == NS::kInsertProtocol, State() + ": the early grovels were not taken");
    NS_CHECK(gNS.earlyMessages.size() == 0, "a grovel was still kept");
  });
}

// The messages that take a daemon into a domain are kept the same way: the
// lowest node's insert, and a formed domain's proclaim, that come a moment
// before their sender is reported up.
TEST_F(NsInProcess, AnInsertOrAProclaimAheadOfItsSendersReportIsTakenWhenTheReportComes) {
  Isolated([&] {
    // Node 2 ascends among {2, 3}; node 1's insert naming it comes first.
    Start(2, {2, 3}, 4);
    NS_CHECK(gNS.nsState == NS::kAscend, State());
    ns_test::InsertFrom(1, {1, 2, 3});
    NS_CHECK(gNS.nsState == NS::kAscend && gNS.protocolInProgress == NS::kNoProtocol,
             State() + ": an insert from a node not yet up was taken at once");
    NS_CHECK(gNS.earlyMessages.size() == 1, "the insert was not kept");
    Up({1});
    NS_CHECK(gNS.nsState == NS::kInserting, State() + ": the kept insert was not taken");
    ns_test::CommitFrom(1);
    NS_CHECK(gNS.nsState == NS::kCertain && gNS.domainId == NodeId(1, SequenceNum(1)), State());
  });
  Isolated([&] {
    // Node 3 grovels to node 2; a proclaim of node 1's domain comes first,
    // after a grovel node 1 sent before it formed that domain.
    Start(3, {2, 3}, 4);
    NS_CHECK(gNS.nsState == NS::kGrovel, State());
    NsGrovelMsg g;
    g.incarnationNumber = SequenceNum(1);
    std::vector<std::uint8_t> grovel(nswire::kGrovelLength);
    nsWriteGrovel(grovel.data(), g, kHostByteOrder);
    Send(1, grovel, Wildcard());
    Send(1, Proclaim(NodeId(1, SequenceNum(1)), 3), Wildcard());
    NS_CHECK(gNS.nsState == NS::kGrovel, State() + ": a proclaim from a node not yet up was taken at once");
    NS_CHECK(gNS.earlyMessages.size() == 1, "node 1's proclaim did not take the place of its grovel");
    Up({1});
    NS_CHECK(gNS.nsState == NS::kPendingInsert && gNS.pendingNS == NodeId(1, SequenceNum(1)),
             State() + ": the kept proclaim was not taken");
  });
}

}  // namespace

namespace {

std::vector<std::uint8_t> Letter(std::uint32_t letter) {
  std::vector<std::uint8_t> p(12, 0);
  put_u32(p.data(), letter, kHostByteOrder);
  return p;
}

}  // namespace

TEST_F(NsInProcess, ADieCarriesItsIdFromLevelFiveAndDroppedLettersAreTracedByName) {
  Isolated([&] {
    _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_DEBUG));
    Start(2, {1, 2, 3});
    JoinDomainOf(1, {1, 2, 3});
    NS_CHECK(gNS.nsState == NS::kCertain, State());
    const NodeId domain(1, SequenceNum(1));
    // This daemon is no name server: a member's lookup is dropped, named.
    Send(3, Lookup("probe.x"), domain);
    NS_CHECK(LogCount("Ignoring unexpected lookup NsMsg::ENsMsgType(L):kLookup name = probe.x") == 1,
             "the dropped lookup is not named by its letter");
    Send(3, Letter('B'), domain);
    NS_CHECK(LogCount("Invalid ENsMsgType enumNsMsg::ENsMsgType(B):Undefined from node 3") == 1,
             "an unknown letter is not traced as undefined");
    Send(3, Letter('\n'), domain);
    NS_CHECK(LogCount("Invalid ENsMsgType enumNsMsg::ENsMsgType(?):Undefined from node 3") == 1,
             "a byte that is no letter reached the trace as it came");
    // 43 characters of id.
    const char* id = "peergrpd.die.0123456789abcdefghijklmnopqrst";
    Send(1, Die(id), domain, 4);
    auto* die = static_cast<NsDieTimer*>(gNS.dieTimer);
    NS_CHECK(die && die->reason_fcid.IsEmpty(), "a level-4 daemon's bytes were taken for a first-failure id");
    NS_CHECK(LogCount("Received a DomainDie Msg with FFDCID=") == 0, "an id was reported from a level-4 daemon");
    delete gNS.dieTimer;
    Send(1, Die(id), domain, 5);
    die = static_cast<NsDieTimer*>(gNS.dieTimer);
    char text[FFDCID::kLength + 1];
    NS_CHECK(die && std::string(die->reason_fcid.text(text)) == id, "the die's first-failure id was lost");
    NS_CHECK(LogCount(std::string("Received a DomainDie Msg with FFDCID=") + id) == 1, "the id taken is not traced");
  });
}

namespace {

// The candidate's take-over phase 1, as the broadcast layer receives it.
std::vector<std::uint8_t> TakeOverPhase1(EPBMessageType kind, NodeId sender, NodeId newDomainId) {
  std::vector<std::uint8_t> body(nswire::kTakeOverLength);
  nsWriteTakeOverPhase1(body.data(), NsTakeOverPhase1Msg{sender, newDomainId}, kHostByteOrder);
  PBMessageHeader h;
  h.domain = NodeId(1, SequenceNum(1));
  h.group = GroupId(0, SequenceNum());
  h.sequenceNumber = gNS.nsGroup->highWaterMark + 1;
  h.lowWaterMark = gNS.nsGroup->highWaterMark;
  h.ackFlag.setAckFlag(kind == kSupplicantBroadcast ? kNackableBroadcast : kNoAck);
  h.messageType = kind;
  return pbtest::PeerMessage(h, 15, body);
}

}  // namespace

// A take-over phase 1 is the candidate's broadcast bringing the candidate's
// own id, which the broadcast layer then takes the message under and
// acknowledges. One that names another node, or that comes point to point,
// is refused like any unexpected take-over: the daemon waits on.
TEST_F(NsInProcess, ATakeOverPhaseOneNotTheCandidatesOwnBroadcastIsRefused) {
  struct Case {
    const char* what;
    EPBMessageType kind;
    NodeId newDomainId;
    bool taken;
  } cases[] = {
      {"bringing another node's id", kSupplicantBroadcast, NodeId(3, SequenceNum(1)), false},
      {"bringing another incarnation of the candidate", kSupplicantBroadcast, NodeId(2, SequenceNum(7)), false},
      {"sent point to point", kSupplicantMessage, NodeId(2, SequenceNum(1)), false},
      {"as the candidate broadcasts it", kSupplicantBroadcast, NodeId(2, SequenceNum(1)), true},
  };
  for (const Case& k : cases) {
    Isolated([&] {
      Start(3, {1, 2, 3});
      JoinDomainOf(1, {1, 2, 3});
      Down({1});
      NS_CHECK(gNS.nsState == NS::kKowtow && gNS.theCP && gNS.theCP->nodeNum == 2,
               std::string(k.what) + ": the recovery did not start as expected, " + State());
      const std::size_t nacks = pbtest::FakePrm::Get().Sent(kNack).size();
      const int refusals = LogCount("an unexpected TakeOverPhase1 message");
      Receive(2, TakeOverPhase1(k.kind, NodeId(2, SequenceNum(1)), k.newDomainId));
      RunJobs();
      if (k.taken) {
        NS_CHECK(gNS.nsState == NS::kTakeOver, std::string(k.what) + ": not taken, " + State());
        return;
      }
      NS_CHECK(gNS.nsState == NS::kKowtow, std::string(k.what) + ": taken, " + State());
      NS_CHECK(LogCount("an unexpected TakeOverPhase1 message") == refusals + 1, std::string(k.what) + ": not traced");
      NS_CHECK(pbtest::FakePrm::Get().Sent(kNack).size() == nacks + 1, std::string(k.what) + ": no NACK");
    });
  }
}

// A successful answer naming a group id no directory slot can hold is not
// taken, but the look-up is still answered (as failed): nothing is left
// waiting for a callback that never comes.
TEST_F(NsInProcess, ALookupAnswerWithAnImpossibleGroupIdIsAnsweredAsFailed) {
  Isolated([&] {
    Start(2, {1, 2, 3});
    JoinDomainOf(1, {1, 2, 3});
    NS_CHECK(gNS.nsState == NS::kCertain, State());
    const NodeId domain(1, SequenceNum(1));
    auto* group = new MGGroup("probe.impossible");
    my_ns_lookup(group, kProvider);
    NS_CHECK(group->MGData.outstandingLookup, "the look-up was not sent");
    NsLookupMsg m;
    m.nsMsgType = NsMsg::kLookupResponse;
    m.lookupType = kProvider;
    m.GL = 2;
    m.gid = GroupId(GroupId::kNsGroupNum, SequenceNum(1));
    m.rc = 1;
    m.name = "probe.impossible";
    std::vector<std::uint8_t> p(nsLookupLength(static_cast<std::uint32_t>(m.name.size())));
    nsWriteLookup(p.data(), static_cast<std::uint32_t>(p.size()), m, kHostByteOrder);
    Send(1, p, domain);
    RunJobs();
    NS_CHECK(LogCount("Ignoring a LookupResponse for probe.impossible") == 1, Log());
    MGGroup* still = MGGroup::lookup("probe.impossible");
    NS_CHECK(!still || !still->MGData.outstandingLookup, "the look-up was left waiting for an answer");
    NS_CHECK(!still || still->currentGroupToken != GroupId(GroupId::kNsGroupNum, SequenceNum(1)),
             "the impossible id was taken");
  });
}

// A group number that another group of this daemon still holds is not
// registered again: the new group waits for its next lookup, and the group
// holding the number keeps it. The number comes from another node's name
// server, or from this node's own directory once the group being left is
// gone from it.
TEST_F(NsInProcess, ALookupAnswerWithANumberAnotherGroupHoldsIsNotTaken) {
  auto waitsForItsNextLookup = [](MGGroup* held, GroupId heldId, MGGroup* late) {
    NS_CHECK(held->currentGroupToken == heldId, "the number changed hands");
    NS_CHECK(!late->nodeInfoList.pbsKnowsAboutThisList && late->nodeInfoList.numberOfElements() == 0,
             "the second group was registered");
    NS_CHECK(late->MGData.outstandingLookup && late->MGData.restartJoinProtocol,
             "the second group does not wait for its next lookup");
  };
  Isolated([&] {
    Start(2, {1, 2, 3});
    JoinDomainOf(1, {1, 2, 3});
    NS_CHECK(gNS.nsState == NS::kCertain, State());
    const NodeId domain(1, SequenceNum(1));
    auto answer = [&](const char* name, GroupId gid) {
      NsLookupMsg m;
      m.nsMsgType = NsMsg::kLookupResponse;
      m.lookupType = kProvider;
      m.GL = 2;
      m.gid = gid;
      m.rc = 1;
      m.name = name;
      std::vector<std::uint8_t> p(nsLookupLength(static_cast<std::uint32_t>(m.name.size())));
      nsWriteLookup(p.data(), static_cast<std::uint32_t>(p.size()), m, kHostByteOrder);
      Send(1, p, domain);
    };
    auto* held = new MGGroup("probe.held");
    my_ns_lookup(held, kProvider);
    answer("probe.held", GroupId(7, SequenceNum(1)));
    NS_CHECK(held->currentGroupToken == GroupId(7, SequenceNum(1)) && held->nodeInfoList.pbsKnowsAboutThisList,
             "the first group did not take its number");
    auto* late = new MGGroup("probe.late");
    my_ns_lookup(late, kProvider);
    answer("probe.late", GroupId(7, SequenceNum(2)));
    waitsForItsNextLookup(held, GroupId(7, SequenceNum(1)), late);
    NS_CHECK(LogCount("probe.late:group number 7 is still held by group probe.held") == 1, Log());
  });
  Isolated([&] {
    Start(1, {1, 2, 3});
    FormDomain({2, 3});
    NS_CHECK(gNS.nsState == NS::kBecomeNS, State());
    auto* held = new MGGroup("probe.held");
    my_ns_lookup(held, kProvider);
    RunJobs();
    const GroupId heldId = held->currentGroupToken;
    NS_CHECK(held->nodeInfoList.pbsKnowsAboutThisList, "the first group did not take its number");
    // The directory forgets the group while this daemon still holds it.
    fDelete("probe.held", heldId, 1);
    auto* late = new MGGroup("probe.late");
    my_ns_lookup(late, kProvider);
    RunJobs();
    NS_CHECK(late->currentGroupToken.groupNum == heldId.groupNum, "the directory gave another number");
    waitsForItsNextLookup(held, heldId, late);
  });
}
