// The protocol engine at a group leader in one process: votes combine, the
// tally decides each phase (and ends a protocol that never decides), the
// scheduler picks in its order, and what cannot run is refused to its
// proposer instead of being lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "local_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/protocol_settings.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "test_client.h"
#include "test_protocols.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::LocalGroup;
using V = SVote::ESuppVoteValue;

namespace {

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    grptest::RegisterTestProtocols();
    grptest::SetMyNode(1);
  }
  rt_test::LogDir log;
};

// A leader of nodes 1, 2 and 3 running a two-phase state change that waits
// for the votes of nodes 2 and 3 (node 1 has no local provider and has voted).
struct Leader {
  explicit Leader(std::uint16_t defaultVote = 1, bool firstStep = true) : gl("g", gkTRUE, 3, 1, defaultVote) {
    gl.nodeTable->AddNode(2);
    gl.nodeTable->AddNode(3);
    auto* p = new grptest::TestState(gl.GetGroupProtocolToken(), 2, 0, new SStateValue("v"));
    p->SetGroup(&gl);
    gl.ProtocolManager()->SaveTransientProtocol(p);
    gl.ExecutePendingProtocols();
    if (firstStep) nextPhase();
  }
  // The phase's broadcast went out: the leader takes its own post-broadcast step.
  void nextPhase() {
    if (gl.groupState & SGroup::kGroupPendingBroadcast) gl.BroadcastSent();
    gl.ExecutePendingProtocols();
  }
  SVProtocol* running() { return gl.GetCurrentProtocol(); }
  void vote(NodeNum node, V value, V def = SVote::kSuppVoteNoneGiven) {
    SVote v(running()->GetProtocolToken(), value, def, 1, 0, nullptr, 0, nullptr);
    running()->RegisterVoteValue(v, node);
  }
  void fail(NodeNum node, V failure) {
    SProviderId id(node, 9, 11);
    SVote v(running()->GetProtocolToken(), &id, &failure, 1);
    running()->RegisterVoteValue(v, node);
  }
  LocalGroup gl;
};

}  // namespace

TEST_F(ProtocolTest, VotesCombineToTheStrongestAndKeepTheFirstValues) {
  struct Case {
    V a, b, expect;
  };
  SProtocolToken t(4, 5);
  for (const Case& k : {Case{SVote::kSuppVoteApprove, SVote::kSuppVoteContinue, SVote::kSuppVoteContinue},
                        Case{SVote::kSuppVoteReject, SVote::kSuppVoteApprove, SVote::kSuppVoteReject},
                        Case{SVote::kSuppVoteNoneGiven, SVote::kSuppVoteApprove, SVote::kSuppVoteApprove},
                        Case{SVote::kSuppVoteContinue, SVote::kSuppVoteReject, SVote::kSuppVoteReject}}) {
    SVote total;
    total.SetProtocolToken(t);
    SVote a(t, k.a, SVote::kSuppVoteNoneGiven, 1, 5, "first", 0, nullptr);
    SVote b(t, k.b, SVote::kSuppVoteReject, 2, 6, "second", 0, nullptr);
    ASSERT_TRUE(total.ApplyVote(a));
    ASSERT_TRUE(total.ApplyVote(b));
    EXPECT_EQ(k.expect, total.GetVoteResult());
    EXPECT_EQ(3, total.NumberOfVoters());
    EXPECT_EQ(SVote::kSuppVoteReject, total.GetDefaultVote());
    ASSERT_TRUE(total.HaveStateValue());
    EXPECT_EQ(std::string("first"), std::string(total.GetStateValue()->Bytes(), total.GetStateValue()->GetSize()));
  }
  // A vote for another token is not combined; the wild card is.
  SVote total;
  total.SetProtocolToken(t);
  SVote stale(SProtocolToken(4, 4), SVote::kSuppVoteReject, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr);
  EXPECT_FALSE(total.ApplyVote(stale));
  SVote wild(SVProtocol::fkWildCardProtocolToken(), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0, nullptr,
             0, nullptr);
  EXPECT_TRUE(total.ApplyVote(wild));
  EXPECT_EQ(SVote::kSuppVoteApprove, total.GetVoteResult());
}

TEST_F(ProtocolTest, FailureReportsMergePerProviderKeepingTheWorse) {
  SProtocolToken t(1, 1);
  SProviderId p(2, 7, 301), q(3, 8, 303);
  V slow = SVote::kSuppVoteTimeLimit, gone = SVote::kSuppVoteNodeGone;
  SVote total;
  total.SetProtocolToken(t);
  SVote a(t, &p, &slow, 1);
  SVote b(t, &p, &gone, 1);
  SVote c(t, &q, &slow, 1);
  total.ApplyVote(a);
  total.ApplyVote(b);
  total.ApplyVote(c);
  EXPECT_EQ(2, total.NumberFailingProviders());
  EXPECT_EQ(gone, total.GetFailureReason(p));
  EXPECT_EQ(slow, total.GetFailureReason(q));
  EXPECT_EQ(SVProtocol::kSuppFailureNodeGone | SVProtocol::kSuppFailureTimeLimit, total.GetFailures());
}

TEST_F(ProtocolTest, TheTallyDecidesEachPhase) {
  struct Case {
    const char* name;
    std::uint16_t defaultVote;
    std::vector<std::pair<NodeNum, V>> votes;  // failure values fail the node's provider
    enum { kApproved, kRejected, kNextPhase } outcome;
    int summary;
  };
  const int provFailed = PEER_GRP_PROVIDER_FAILED;
  std::vector<Case> cases = {
      {"all approve", 1, {{2, SVote::kSuppVoteApprove}, {3, SVote::kSuppVoteApprove}}, Case::kApproved,
       PEER_GRP_EXPLICIT_APPROVE},
      {"one rejects", 1, {{2, SVote::kSuppVoteApprove}, {3, SVote::kSuppVoteReject}}, Case::kRejected,
       PEER_GRP_EXPLICIT_REJECT},
      {"one continues", 1, {{2, SVote::kSuppVoteContinue}, {3, SVote::kSuppVoteApprove}}, Case::kNextPhase, 0},
      {"a failure takes the default approve", 1, {{2, SVote::kSuppVoteApprove}, {3, SVote::kSuppVoteProcessGone}},
       Case::kApproved, PEER_GRP_DEFAULT_APPROVE | provFailed},
      {"a failure takes the default reject", 3, {{2, SVote::kSuppVoteApprove}, {3, SVote::kSuppVoteNodeGone}},
       Case::kRejected, PEER_GRP_DEFAULT_REJECT | provFailed},
      {"a failure after a continue still continues by default", 2,
       {{2, SVote::kSuppVoteContinue}, {3, SVote::kSuppVoteProcessGone}}, Case::kNextPhase, provFailed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Leader l(k.defaultVote);
    ASSERT_NE(nullptr, l.running());
    ASSERT_EQ(1, l.running()->GetThisPhase());
    SVProtocol* p = l.running();
    for (auto& [node, value] : k.votes) {
      if (value < 0)
        l.fail(node, value);
      else
        l.vote(node, value);
    }
    int state = p->GetState();
    int summary = p->GetSummaryCode();
    switch (k.outcome) {
      case Case::kApproved: EXPECT_TRUE(state & SVProtocol::kPrStatApproved); break;
      case Case::kRejected: EXPECT_TRUE(state & SVProtocol::kPrStatRejected); break;
      case Case::kNextPhase:
        EXPECT_FALSE(state & (SVProtocol::kPrStatApproved | SVProtocol::kPrStatRejected));
        EXPECT_EQ(2, p->GetThisPhase());
        break;
    }
    EXPECT_EQ(k.summary, summary & ~PEER_GRP_TIME_LIMIT_EXCEEDED) << std::hex << summary;
  }
}

TEST_F(ProtocolTest, AProtocolThatNeverDecidesIsRejectedAtThePhaseBound) {
  ::setenv("COHORTD_MAX_PROTOCOL_PHASES", "5", 1);
  ResetProtocolSettings();
  Leader l;
  SVProtocol* p = l.running();
  int phases = 0;
  while (l.running() == p && !(p->GetState() & (SVProtocol::kPrStatApproved | SVProtocol::kPrStatRejected)) &&
         phases < 20) {
    l.vote(2, SVote::kSuppVoteContinue);
    l.vote(3, SVote::kSuppVoteContinue);
    ++phases;
    if (!(p->GetState() & SVProtocol::kPrStatRejected)) l.nextPhase();
  }
  EXPECT_TRUE(p->GetState() & SVProtocol::kPrStatRejected);
  EXPECT_EQ(5, phases);
  EXPECT_TRUE(p->GetSummaryCode() & PEER_GRP_DEFAULT_REJECT);
  ::unsetenv("COHORTD_MAX_PROTOCOL_PHASES");
  ResetProtocolSettings();
  EXPECT_EQ(1000, ProtocolPhaseBound());
  ::setenv("COHORTD_MAX_PROTOCOL_PHASES", "1", 1);
  ResetProtocolSettings();
  EXPECT_EQ(1000, ProtocolPhaseBound());
  ::unsetenv("COHORTD_MAX_PROTOCOL_PHASES");
  ResetProtocolSettings();
}

TEST_F(ProtocolTest, AVoteFromANodeThatVotedAlreadyOrForAnotherPhaseCountsNoMore) {
  Leader l;
  l.vote(2, SVote::kSuppVoteContinue);
  l.vote(2, SVote::kSuppVoteApprove);
  EXPECT_EQ(1, l.gl.NumNodesNeedingToVote());
  SVote stale(SProtocolToken(1, 1), SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr);
  l.running()->RegisterVoteValue(stale, 3);
  EXPECT_EQ(1, l.gl.NumNodesNeedingToVote());
  l.vote(3, SVote::kSuppVoteApprove);
  EXPECT_EQ(2, l.running()->GetThisPhase());
}

TEST_F(ProtocolTest, TheLeaderRunsAnnouncementsFailuresReflectionsThenJoins) {
  LocalGroup gl("g", gkTRUE);
  SProtocolMgr* m = gl.ProtocolManager();
  SProvider* a = new SProvider(2, 1, 101, &gl, gkFALSE, gkFALSE, 15, 15);
  SProvider* joiner = new SProvider(3, 2, 103, &gl, gkTRUE, gkFALSE, 15, 15);
  auto* join = new grptest::TestJoin(joiner, &gl, gkFALSE);
  join->ownsJoiners = true;
  m->AddProtocol(join);
  auto* failure = new grptest::TestFailure(SVProtocol::kSuppFailureProcess, a, &gl);
  m->AddProtocol(failure);
  auto* transient = new grptest::TestState(gl.GetGroupProtocolToken(), 1, 0, new SStateValue("x"));
  transient->SetGroup(&gl);
  m->SaveTransientProtocol(transient);
  // A transient waiting behind a failure or a join is refused, not kept.
  int dropped = gl.numberDroppedProtocols;
  EXPECT_EQ(failure, m->GetNextProtocol());
  EXPECT_LT(dropped, gl.numberDroppedProtocols);
  EXPECT_EQ(join, m->GetNextProtocol());
  EXPECT_EQ(nullptr, m->GetNextProtocol());
  delete failure;
  delete join;
}

TEST_F(ProtocolTest, AProtocolTheLeaderCannotRunIsRefusedToItsProposer) {
  // A kind the leader's scheduler has no queue for (a merge) is dropped with
  // "not supported", and the local proposer's client hears of it.
  struct Merge : SVProtocol {
    Merge(SGroup* g, SVSuppMember* p) : SVProtocol(kProtMerge, g, p, nullptr) {}
    int ProtocolNotificationType() override { return SSuppNotice::kSReqTypeMerge; }
  };
  LocalGroup gl("g", gkTRUE);
  grptest::TestClient client(100, 0, 0, "c");
  auto* p = new SProvider(3, new SMemberName("m"), 1, &client, 3, 15, 15, nullptr, gl.GetGroupAttributes(), &gl,
                          gkFALSE);
  SVProtocol* ownJoin = p->GetProtocol();
  ownJoin->DisownProtocol();
  delete ownJoin;
  gl.AppendRealProvider(p, gkTRUE, gkFALSE, 0);
  int before = SVProtocol::numberOfSVProtocolsDestructed;
  gl.SubmitProtocolProposal(new Merge(&gl, p));
  gl.ExecutePendingProtocols();
  EXPECT_EQ(before + 1, SVProtocol::numberOfSVProtocolsDestructed);
  EXPECT_EQ(nullptr, gl.GetCurrentProtocol());
  EXPECT_NE(std::string::npos, client.lastNotice.find("type=2 req=9")) << client.lastNotice;
  EXPECT_NE(std::string::npos, client.lastNotice.find("err=" + std::to_string(PEER_GRP_NOT_SUPPORTED)))
      << client.lastNotice;
}

// The resend state ends with the first pass that finds something to ship;
// with nothing sent or unsent it stays for the next.
TEST_F(ProtocolTest, ANewLeaderWithNothingToResendKeepsItsResendState) {
  LocalGroup gl("g", gkTRUE);
  gl.groupState |= SGroup::kGroupResendRequests;
  EXPECT_EQ(0, gl.ProtocolManager()->SendToGL());
  EXPECT_TRUE(gl.groupState & SGroup::kGroupResendRequests);
}

TEST_F(ProtocolTest, ASecondProtocolAnnouncedWhileOneRunsIsNotInstalled) {
  LocalGroup g("g", gkFALSE);
  auto* first = new grptest::TestState(&g);
  auto* second = new grptest::TestState(&g);
  EXPECT_EQ(first, g.GetCurrentProtocol());
  delete second;
  g.ProtocolManager()->ClearExecutingProtocol();
  // The refusal is traced as information, with both protocols written.
  int found = 0;
  for (const std::string& l : rt_test::ReadLines(log.shortLog()))
    if (l.find(" TRACE_FYI : ") != std::string::npos &&
        l.find(": GL sent us a protocol to execute, but there is a protocol here.") != std::string::npos)
      ++found;
  EXPECT_EQ(1, found) << log.ShortText();
}

// A node can vote on a phase before the leader has taken its own copy of the
// phase's broadcast, the first phase or a later one: that vote counts when the
// leader's step follows.
TEST_F(ProtocolTest, AVoteThatOvertakesTheLeadersOwnBroadcastIsKept) {
  for (int phase : {1, 2})
    for (V early : {SVote::kSuppVoteContinue, SVote::kSuppVoteReject}) {
      SCOPED_TRACE(::testing::Message() << "phase " << phase << " vote " << early);
      Leader l(1, phase != 1);
      SVProtocol* p = l.running();
      ASSERT_NE(nullptr, p);
      if (phase == 2) {
        l.vote(2, SVote::kSuppVoteContinue);
        l.vote(3, SVote::kSuppVoteApprove);
        ASSERT_EQ(2, p->GetThisPhase());
      }
      l.vote(2, early);
      l.nextPhase();
      l.vote(3, SVote::kSuppVoteApprove);
      EXPECT_FALSE(p->GetState() & SVProtocol::kPrStatApproved) << "node 2's vote was lost";
      if (early == SVote::kSuppVoteReject)
        EXPECT_TRUE(p->GetState() & SVProtocol::kPrStatRejected);
      else
        EXPECT_EQ(phase + 1, p->GetThisPhase());
    }
}

namespace {

// A member's copy of a state change after each kind of later broadcast: it
// keeps the proposal marked new only while the leader's copy does, which a
// broadcast tells by carrying the value, except a rejection that providers
// below the reject level keep from carrying it.
TEST_F(ProtocolTest, AMembersCopyMarksTheProposalNewOnlyWhileTheLeadersDoes) {
  struct Case {
    int state;
    std::uint8_t clientLevel;
    bool carried;
    bool stillNew;
  };
  const int post = SVProtocol::kPrStatExecutingPostBroadcast;
  const Case cases[] = {
      {post | SVProtocol::kPrStatContinuing, 15, false, false},
      {post | SVProtocol::kPrStatContinuing, 15, true, true},
      {post | SVProtocol::kPrStatApproved, 15, false, false},
      {post | SVProtocol::kPrStatRejected, 15, false, false},
      {post | SVProtocol::kPrStatRejected, 4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << c.state << " level " << std::dec
                                    << int(c.clientLevel) << " carried " << c.carried);
    LocalGroup member("g", gkFALSE);
    new SProvider(2, 1, 101, &member, gkFALSE, gkFALSE, c.clientLevel, 15);
    grptest::TestState copy(member.GetGroupProtocolToken(), 2, 0, new SStateValue("v"));
    copy.SetGroup(&member);
    copy.SetState(c.state);
    copy.FollowBroadcastStateValue(c.carried ? gkTRUE : gkFALSE);
    EXPECT_EQ(c.stillNew, copy.newStateValue != gkFALSE);
    EXPECT_TRUE(copy.haveStateValue);  // the proposal stays to be stored
    member.DropAllProvidersForTest();
  }
}

// At the phase bound the leader's copy keeps the proposal as its rejection
// broadcast leaves the members' copies: with a provider below the level that
// takes values on rejection, the last phase's value is not taken.
TEST_F(ProtocolTest, ALeaderRejectingAtThePhaseBoundTakesTheValueOnlyWhenItsBroadcastCarriesIt) {
  struct Case {
    std::uint8_t clientLevel;
    const char* kept;
  };
  const Case cases[] = {{4, "w"}, {15, "x"}};
  ::setenv("COHORTD_MAX_PROTOCOL_PHASES", "2", 1);
  ResetProtocolSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.clientLevel));
    Leader l;
    new SProvider(2, 1, 101, &l.gl, gkFALSE, gkFALSE, c.clientLevel, 15);
    SVProtocol* p = l.running();
    auto voteWith = [&](NodeNum node, const char* value) {
      SVote v(p->GetProtocolToken(), SVote::kSuppVoteContinue, SVote::kSuppVoteNoneGiven, 1, 1, value, 0,
              nullptr);
      p->RegisterVoteValue(v, node);
    };
    voteWith(2, "w");
    voteWith(3, "w");
    ASSERT_EQ(2, p->GetThisPhase());
    ASSERT_TRUE(p->newStateValue);
    l.nextPhase();
    voteWith(2, "x");
    voteWith(3, "x");
    ASSERT_TRUE(p->GetState() & SVProtocol::kPrStatRejected);
    EXPECT_TRUE(p->GetSummaryCode() & PEER_GRP_DEFAULT_REJECT);
    ASSERT_NE(nullptr, p->proposedStateValue);
    EXPECT_TRUE(*p->proposedStateValue == c.kept);
    EXPECT_TRUE(p->newStateValue);
    l.gl.DropAllProvidersForTest();
  }
  ::unsetenv("COHORTD_MAX_PROTOCOL_PHASES");
  ResetProtocolSettings();
}

}  // namespace
