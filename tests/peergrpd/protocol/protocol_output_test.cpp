// What the protocol base, its votes and its manager write into the trace, and how the
// manager's queues and its executing slot behave: the texts administrators
// read when they follow a group's protocols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_group.h"
#include "peergrpd/protocol/protocol_queue.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "test_protocols.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::LocalGroup;

namespace {

class ProtocolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    grptest::RegisterTestProtocols();
    grptest::SetMyNode(1);
  }
  // The trace lines written so far that contain needle.
  std::vector<std::string> Lines(const std::string& needle) const {
    std::vector<std::string> found;
    for (const std::string& l : rt_test::ReadLines(log.shortLog()))
      if (l.find(needle) != std::string::npos) found.push_back(l);
    return found;
  }
  // One trace line at level 16: marker, then what write puts on it.
  template <typename Write>
  std::string Traced(const char* marker, Write write) {
    GS_TRACE(TRACE_FYI) << marker;
    write(_traceStream);
    _traceStream << endl;
    auto lines = Lines(marker);
    if (lines.empty()) return "";
    const std::string& l = lines.back();
    return l.substr(l.find(marker) + std::string(marker).size());
  }
  rt_test::LogDir log;
};

// A protocol with no group: the wild-card token and nothing else set.
grptest::TestState* Bare() {
  return new grptest::TestState(SVProtocol::fkWildCardProtocolToken(), SVProtocol::kSuppNoPhases, 0,
                                new SStateValue("v"));
}

}  // namespace

TEST_F(ProtocolOutputTest, TypesErrorsAndTheStateWordPrintByName) {
  using P = SVProtocol;
  struct TypeCase {
    int type;
    const char* text;
  };
  const TypeCase types[] = {{P::kProtJoin, "Join"},
                            {P::kProtGroupAttributesChange, "ChangeAttributes"},
                            {P::kProtResponsiveness, "NonResponsiveness"},
                            {P::kProtJoinCases, "Unknown protocol type[8]!"},
                            {P::kProtFirstProtocolType, "Unknown protocol type[-1]!"},
                            {P::kProtLastProtocolType, "Unknown protocol type[22]!"}};
  for (const TypeCase& c : types)
    EXPECT_STREQ(c.text, P::GetProtocolTypeStr(static_cast<P::ESVProtocolType>(c.type))) << c.type;

  struct ErrorCase {
    int error;
    const char* text;
  };
  // 0x1e and -1 are codes no daemon sets; a peer's join refusal can carry them.
  const ErrorCase errors[] = {{P::kProtErrNoError, "No error"},
                              {P::kProtErrOldSequence, "Outdated sequence number"},
                              {P::kProtErrBackLevelProviders, "Backlevel providers for protocol"},
                              {0x1e, "Unknown error code[1e]!"},
                              {-1, "Unknown error code[ffffffff]!"}};
  for (const ErrorCase& c : errors)
    EXPECT_STREQ(c.text, P::GetProtocolErrorStr(static_cast<P::ESVProtocolErrors>(c.error))) << c.error;

  struct StateCase {
    int state;
    P::ESVProtocolErrors error;
    const char* text;
  };
  const StateCase states[] = {
      {P::kPrStatExecuting | P::kPrStatContinuing | P::kPrStatExecutingPostBroadcast, P::kProtErrNoError,
       " state[Executing+ExecutingPostBroadcast+Continuing]"},
      {P::kPrStatWaitingForMaster, P::kProtErrNoError, " state[]"},
      {P::kPrStatRejected | P::kPrStatInError, P::kProtErrOldSequence,
       " state[Rejected+InError [Outdated sequence number]]"},
  };
  for (const StateCase& c : states) {
    grptest::TestState* p = Bare();
    p->SetState(c.state);
    p->errorCondition = c.error;
    EXPECT_EQ(c.text, Traced("state:", [p](TraceStream& ts) { p->WriteProtocolState(ts); }));
    delete p;
  }
}

TEST_F(ProtocolOutputTest, DataShowUnsetPhasesAndTheTokensLevelAsSigned) {
  grptest::TestState* p = Bare();
  EXPECT_EQ("ProtocolToken[65000/-17973521]", Traced("token:", [p](TraceStream& ts) { ts << p->GetProtocolToken(); }));
  GS_TRACE(TRACE_FYI);
  p->WriteData(_traceStream);
  _traceStream << endl;
  EXPECT_EQ(1u, Lines("Number phases[65535] this phase[1]").size());
  EXPECT_EQ(1u, Lines("Proposed Group state value:").size());
  delete p;
}

TEST_F(ProtocolOutputTest, OnlyTheLeaderWritesGlobalVotingData) {
  for (Boolean leader : {gkFALSE, gkTRUE}) {
    LocalGroup g("g", leader);
    auto* p = new grptest::TestState(&g);
    std::string global = Traced("global:", [p](TraceStream& ts) { p->WriteCanonicalGlobalVotingData(1, ts); });
    if (leader)
      EXPECT_EQ("Global voting data:", global);
    else
      EXPECT_EQ("", global);
    g.ProtocolManager()->ClearExecutingProtocol();
  }
}

// A queue grown while its oldest entry sits mid-array comes out in order from
// slot 0, and says so in the trace.
// A vote's dump has a level of its own (0x4000): a trace that takes the
// detail without the lines of 0x1000 still shows each vote made and ended.
TEST_F(ProtocolOutputTest, VotesAreDumpedAtTheirLevelWithoutTheLinesAboveThem) {
  TraceLevel saved = _traceStream.GetGlobalTraceLevel();
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_DEBUG3));
  { SVote vote; }
  _traceStream.SetGlobalTraceLevel(saved);
  EXPECT_TRUE(Lines("Constructed an empty Vote.").empty());
  EXPECT_EQ(Lines("SVote:").size(), 2u) << "the vote made and the vote ended were not dumped";
}

TEST_F(ProtocolOutputTest, AQueueGrowsWhenFullAndKeepsItsOrder) {
  std::vector<SVProtocol*> ps;
  for (int i = 0; i < 6; ++i) ps.push_back(Bare());
  SProtocolQueue q("join", 4);
  for (int i = 0; i < 3; ++i) q.Add(ps[i], 4, nullptr);
  EXPECT_EQ(ps[0], q.Take());
  EXPECT_EQ(ps[1], q.Take());
  for (int i = 3; i < 6; ++i) q.Add(ps[i], 4, nullptr);
  EXPECT_EQ(8, q.slots);
  EXPECT_EQ(0, q.ptr);
  EXPECT_EQ(4, q.free);
  EXPECT_EQ(ps[2], q.protocols[0]);
  EXPECT_EQ(1u, Lines("Expanding [join] queue from [4] to [8] slots.").size());
  for (int i = 2; i < 6; ++i) EXPECT_EQ(ps[i], q.Take());
  EXPECT_EQ(nullptr, q.Take());
  EXPECT_EQ(nullptr, q.Peek());
  for (SVProtocol* p : ps) delete p;
}

TEST_F(ProtocolOutputTest, AManagerDeletesWhatItHoldsAndCountsEachQueue) {
  int before = SVProtocol::numberOfSVProtocolsDestructed;
  {
    SProtocolMgr m(nullptr, 0);
    EXPECT_EQ(32, m.unsent.slots);
    for (int i = 0; i < 2; ++i) m.unsent.Add(Bare(), m.protocolArraySlots, &m);
    for (int i = 0; i < 3; ++i) m.join.Add(Bare(), m.protocolArraySlots, &m);
    m.transientProtocol = Bare();
  }
  EXPECT_EQ(before + 6, SVProtocol::numberOfSVProtocolsDestructed);
  const std::pair<int, const char*> counts[] = {{2, "unsent"}, {0, "sent"},      {0, "failure"},
                                                {3, "join"},   {0, "subscribe"}, {0, "announce"}};
  for (const auto& [n, queue] : counts)
    EXPECT_EQ(1u, Lines("Deleted " + std::to_string(n) + " " + queue + " protocols from the protocol manager.").size())
        << queue;
}

// The leader starts only a protocol that is still valid; an invalid one goes
// and leaves the group idle. A step that completes the protocol ends it.
TEST_F(ProtocolOutputTest, TheExecutingSlotEndsWhatCompletesAndRefusesWhatIsInvalid) {
  LocalGroup gl("g", gkTRUE);
  SProtocolMgr* m = gl.ProtocolManager();
  grptest::TestState* stale = Bare();
  stale->SetGroup(&gl);
  stale->SetErrorCondition(SVProtocol::kProtErrOldSequence);
  int dropped = gl.numberDroppedProtocols;
  m->ExecuteThisProtocol(stale);
  EXPECT_EQ(nullptr, m->GetCurrentProtocol());
  EXPECT_TRUE(gl.groupState & SGroup::kGroupIdle);
  EXPECT_EQ(dropped + 1, gl.numberDroppedProtocols);

  LocalGroup member("h", gkFALSE);
  auto* copy = new grptest::TestState(&member);
  EXPECT_FALSE(member.groupState & SGroup::kGroupIdle);
  copy->OrState(SVProtocol::kPrStatCompleted);
  member.ProtocolManager()->ExecuteCurrent();
  EXPECT_EQ(nullptr, member.GetCurrentProtocol());
  EXPECT_TRUE(member.groupState & SGroup::kGroupIdle);
}
