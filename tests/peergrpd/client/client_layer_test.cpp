// The client layer in one process, over socket pairs and the real dispatch
// loop: framing of requests however the stream cuts them, a client that
// stops reading is dropped at the output bound instead of holding the
// daemon, queued output resumes where it stopped and never overtakes, a
// failure reported twice queues one job and a client deleted by another
// path takes its pending jobs with it; the registry's growth and the serial
// seed; the effective responsiveness settings; the protocol notice's field
// bookkeeping.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "peergrpd/client/client_notice.h"
#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/heartbeat/pm_config_tables.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/protocol_notices.h"
#include "peergrpd/client/responsiveness.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/supp_socket.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/values/st_supp_names.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "raw_client.h"
#include "runtime_test_support.h"

namespace {

// Records what the socket hands its owner.
class Owner : public SuppSocketOwner {
 public:
  bool HandleSocketFailure(int) override { return failures++ > 0; }
  void RequestArrived(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body) override {
    requests.push_back({hdr, std::move(body)});
  }
  TraceStream& WriteId(TraceStream& ts) const override { return ts; }
  int failures = 0;
  std::vector<std::pair<cohort_msg_hdr, std::vector<std::uint8_t>>> requests;
};

struct Pair {
  Pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
  }
  ~Pair() {
    if (fd[1] >= 0) ::close(fd[1]);
  }
  int fd[2] = {-1, -1};
};

class ClientLayer : public ::testing::Test {
 protected:
  void SetUp() override { rt_test::EnsureDispatcher(); }
  void Pass() { DispatchControl::gDispatchControl->RunOnePass(0); }
  // Drains every due job.
  void Jobs() { DelayedJob::dispatchAll(); }
};

TEST_F(ClientLayer, RequestsAreFramedHoweverTheStreamIsCut) {
  Pair p;
  Owner owner;
  SSuppSocket s(p.fd[0], &owner);
  cohort_init_msg init;
  init.cwd = "/tmp";
  cohort_vote_msg vote;
  vote.vote_value = 1;
  std::vector<std::uint8_t> stream = encode_request(CohortRequest{init}, pgwire::kHostOrder);
  auto v = encode_request(CohortRequest{vote}, pgwire::kHostOrder);
  stream.insert(stream.end(), v.begin(), v.end());
  // One byte, two bytes, then the rest in pieces of five.
  std::vector<std::size_t> cuts = {1, 2};
  for (std::size_t at = 3; at < stream.size(); at += 5) cuts.push_back(std::min<std::size_t>(5, stream.size() - at));
  std::size_t at = 0;
  for (std::size_t n : cuts) {
    ASSERT_EQ(::write(p.fd[1], stream.data() + at, n), static_cast<ssize_t>(n));
    at += n;
    for (int i = 0; i < 3; ++i) s.HandleInput();
  }
  for (int i = 0; i < 5; ++i) s.HandleInput();
  ASSERT_EQ(owner.requests.size(), 2u);
  EXPECT_EQ(owner.requests[0].first.type, COHORT_INIT_MSG);
  EXPECT_EQ(owner.requests[1].first.type, COHORT_VOTE_MSG);
  EXPECT_EQ(owner.requests[1].second, encode_request_body(CohortRequest{vote}, pgwire::kHostOrder));
  EXPECT_EQ(owner.failures, 0);

  // Many requests in one read are all handed over by one call, in order,
  // and a request cut at the end of the read is finished by the next.
  Pair q;
  Owner many;
  SSuppSocket t(q.fd[0], &many);
  std::vector<std::uint8_t> burst = encode_request(CohortRequest{init}, pgwire::kHostOrder);
  for (int i = 0; i < 50; ++i) {
    vote.vote_value = i;
    auto b = encode_request(CohortRequest{vote}, pgwire::kHostOrder);
    burst.insert(burst.end(), b.begin(), b.end());
  }
  ASSERT_EQ(::write(q.fd[1], burst.data(), burst.size() - 3), static_cast<ssize_t>(burst.size() - 3));
  t.HandleInput();
  ASSERT_EQ(many.requests.size(), 50u) << "one read did not hand over every request it completed";
  ASSERT_EQ(::write(q.fd[1], burst.data() + burst.size() - 3, 3), 3);
  t.HandleInput();
  ASSERT_EQ(many.requests.size(), 51u);
  for (int i = 0; i < 50; ++i) {
    vote.vote_value = i;
    EXPECT_EQ(many.requests[static_cast<std::size_t>(i) + 1].second,
              encode_request_body(CohortRequest{vote}, pgwire::kHostOrder))
        << "request " << i;
  }
}

// Notifications of one pass go out together, in order, before the loop
// waits; output queued before a connection is deleted still goes out.
TEST_F(ClientLayer, NotificationsOfAPassGoOutTogetherBeforeTheWait) {
  Pair p;
  Owner owner;
  auto s = std::make_unique<SSuppSocket>(p.fd[0], &owner);
  std::vector<std::uint8_t> expect;
  for (int m = 0; m < 30; ++m) {
    std::vector<std::uint8_t> msg(40 + m, static_cast<std::uint8_t>(m));
    EXPECT_EQ(s->SendBytes(msg.data(), static_cast<int>(msg.size())), static_cast<int>(msg.size()));
    expect.insert(expect.end(), msg.begin(), msg.end());
  }
  std::uint8_t buf[8192];
  EXPECT_LT(::recv(p.fd[1], buf, sizeof buf, MSG_DONTWAIT), 0) << "a notice was written before the pass ended";
  Pass();
  ssize_t n = ::recv(p.fd[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_EQ(n, static_cast<ssize_t>(expect.size())) << "the pass's notices did not all go out";
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + n), expect);
  EXPECT_EQ(s->QueuedMessages(), 0);
  EXPECT_EQ(s->QueuedBytes(), 0u);

  std::uint8_t last[5] = {9, 8, 7, 6, 5};
  s->SendBytes(last, 5);
  s.reset();
  n = ::recv(p.fd[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_EQ(n, 5) << "output queued before the end was lost";
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), std::vector<std::uint8_t>(last, last + 5));
  EXPECT_EQ(owner.failures, 0);
}

TEST_F(ClientLayer, AClientThatStopsReadingIsDroppedAtTheBoundInOrder) {
  Pair p;
  Owner owner;
  auto s = std::make_unique<SSuppSocket>(p.fd[0], &owner);
  // Output the peer does not read queues up, in order, until the bound.
  std::vector<std::uint8_t> chunk(60000);
  int sent = 0;
  while (!s->Stopped() && sent < 10000) {
    chunk[0] = static_cast<std::uint8_t>(sent);
    s->SendBytes(chunk.data(), static_cast<int>(chunk.size()));
    ++sent;
  }
  ASSERT_TRUE(s->Stopped()) << "a peer that never reads held " << s->QueuedBytes() << " bytes";
  EXPECT_LE(s->QueuedBytes(), supp_limits::kMaxQueuedOutputBytes);
  EXPECT_EQ(owner.failures, 1);
  EXPECT_EQ(s->SendBytes(chunk.data(), 10), SSuppSocket::kPermError);
}

// Clients of one user that stop reading hold at most the user's share of
// output together; root's clients only their own bound each, and what a
// connection held goes back to its user when it ends.
TEST_F(ClientLayer, AUsersClientsTogetherQueueNoMoreThanItsShare) {
  user_shares::Reset();
  std::vector<std::uint8_t> chunk(60000);
  struct Conn {
    Pair pair;
    Owner owner;
    std::unique_ptr<SSuppSocket> sock;
  };
  auto fill = [&](uid_t uid, int count) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<Conn>();
      c->sock = std::make_unique<SSuppSocket>(c->pair.fd[0], &c->owner, uid);
      for (int m = 0; m < 400 && !c->sock->Stopped(); ++m) c->sock->SendBytes(chunk.data(), static_cast<int>(chunk.size()));
      conns.push_back(std::move(c));
    }
    return conns;
  };
  {
    auto conns = fill(4711, 6);
    std::size_t held = 0;
    int stopped = 0;
    for (auto& c : conns) {
      if (c->sock->Stopped()) ++stopped;
      held += c->sock->QueuedBytes();
    }
    EXPECT_LE(held, user_shares::kMaxQueuedOutputBytesPerUser);
    EXPECT_GE(stopped, 2) << "six clients of one user each held " << supp_limits::kMaxQueuedOutputBytes;
    ASSERT_TRUE(user_shares::Find(4711));
    EXPECT_EQ(user_shares::Find(4711)->queuedOutputBytes, held);
  }
  EXPECT_EQ(user_shares::Find(4711)->queuedOutputBytes, 0u) << "ended connections still count";
  auto roots = fill(0, 5);
  std::size_t held = 0;
  for (auto& c : roots) held += c->sock->QueuedBytes();
  EXPECT_GT(held, user_shares::kMaxQueuedOutputBytesPerUser) << "root's clients were held to a user's share";
  for (auto& c : roots) EXPECT_EQ(c->owner.failures, 1) << "each root client ends at its own bound only";
}

TEST_F(ClientLayer, QueuedOutputResumesAtItsFirstUnwrittenByte) {
  Pair p;
  Owner owner;
  SSuppSocket s(p.fd[0], &owner);
  std::vector<std::uint8_t> expect;
  for (int m = 0; m < 40; ++m) {
    std::vector<std::uint8_t> msg(20000, static_cast<std::uint8_t>(m));
    s.SendBytes(msg.data(), static_cast<int>(msg.size()));
    expect.insert(expect.end(), msg.begin(), msg.end());
  }
  EXPECT_GT(s.QueuedMessages(), 0) << "the socket took everything at once; the test shows nothing";
  std::vector<std::uint8_t> got;
  std::uint8_t buf[7777];
  for (int round = 0; round < 2000 && got.size() < expect.size(); ++round) {
    ssize_t n = ::read(p.fd[1], buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
    if (s.QueuedMessages() > 0) s.HandleOutput();
  }
  EXPECT_EQ(got, expect) << "queued notifications were cut, doubled or reordered";
  EXPECT_FALSE(s.RegisteredForWrite()) << "an empty queue still asks for write events";
}

// How a connection ended is in the log an administrator reads: a client gone
// between requests or inside a header, inside a body, and a header that
// announces no body (the stream cannot be framed after it).
TEST_F(ClientLayer, TheLogSaysHowEachConnectionEnded) {
  rt_test::LogDir logs;
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* line;
  };
  // Type 1 (init) with 48 body bytes announced, in the 4-byte first header.
  std::vector<std::uint8_t> initHdr = {0, 0, 48, 0};
  std::uint16_t one = COHORT_INIT_MSG, len48 = 48, len0 = 0;
  std::memcpy(initHdr.data(), &one, 2);
  std::memcpy(initHdr.data() + 2, &len48, 2);
  std::vector<std::uint8_t> partBody = initHdr;
  partBody.resize(initHdr.size() + 10, 7);
  std::vector<std::uint8_t> empty = initHdr;
  std::memcpy(empty.data() + 2, &len0, 2);
  std::vector<Case> cases = {
      {{}, "reading supplicant message header on fd["},
      {{initHdr[0], initHdr[1]}, "reading supplicant message header on fd["},
      {partBody, "Fatal error reading supplicant message body."},
      {empty, ") was already detected...no more input message"},
  };
  for (const Case& c : cases) {
    Pair p;
    Owner owner;
    SSuppSocket s(p.fd[0], &owner);
    if (!c.bytes.empty()) {
      ASSERT_EQ(::write(p.fd[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    }
    ::close(p.fd[1]);
    p.fd[1] = -1;
    for (int i = 0; i < 3 && !s.Stopped(); ++i) s.HandleInput();
    EXPECT_TRUE(s.Stopped());
    EXPECT_EQ(owner.failures, 1);
    EXPECT_TRUE(owner.requests.empty()) << "a request cut short was handed on";
    std::string fd = std::to_string(p.fd[0]);
    auto lines = rt_test::ReadLines(logs.shortLog());
    std::string want = c.line;
    if (want.back() == '[') want += fd + "]. SockError=0 Len=-3";
    if (want[0] == ')') want = "Disconnection fd=" + fd + want;
    EXPECT_EQ(rt_test::CountContaining(lines, want), 1) << want << "\n" << logs.ShortText();
    std::ofstream(logs.shortLog(), std::ios::trunc).flush();
  }
}

TEST_F(ClientLayer, FailureReportedTwiceQueuesOneJobAndADeletedClientTakesItsJobs) {
  SSuppControl* control = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl : new SSuppControl();
  SSuppControl::gSSuppControl = control;
  Pair p;
  auto* c = new SLocalSupplicant(p.fd[0], ::geteuid(), ::getegid(), ::getpid(), 1);
  ASSERT_EQ(control->FindSupplicant(p.fd[0]), c);
  EXPECT_FALSE(c->HandleSocketFailure(p.fd[0]));
  EXPECT_TRUE(c->HandleSocketFailure(p.fd[0]));
  // A request job of the client is pending too, as after a refused init.
  c->RequestArrived(cohort_msg_hdr{COHORT_GOODBYE_MSG, 4}, {0, 0, 0, 0});
  std::size_t high = DelayedJob::HighQueue().size(), low = DelayedJob::LowQueue().size();
  delete c;
  EXPECT_EQ(control->FindSupplicant(p.fd[0]), nullptr);
  EXPECT_EQ(DelayedJob::LowQueue().size() + DelayedJob::HighQueue().size() + 1, low + high)
      << "the failure job outlived its client";
  Jobs();  // the orphaned request job runs and does nothing
}

namespace {
// A member that records what its client's failure paths tell it.
class RecordingMember : public SVSuppMember {
 public:
  RecordingMember(int token, SLocalSupplicant* sup, MemberType kind)
      : SVSuppMember(token, nullptr, gMyNodeId.nodeNum, sup, kind, nullptr, nullptr) {}
  void SupplicantFailed(Boolean byebye) override {
    told.push_back(byebye);
    supplicant = nullptr;
  }
  Boolean NodeFailed(Boolean, Boolean) override { return gkFALSE; }
  void SendMessage(SSuppNotice*) override {}
  TraceStream& WriteId(TraceStream& ts) override { return ts << "[recording member]"; }
  std::vector<Boolean> told;
};
}  // namespace

// A goodbye ends the provider it was said for: when that provider leaves its
// slot before the goodbye job runs, the member that takes the slot next (a
// subscriber of the same client here) is not told goodbye.
TEST_F(ClientLayer, AGoodbyeEndsOnlyTheProviderItWasSaidFor) {
  SSuppControl* control = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl : new SSuppControl();
  SSuppControl::gSSuppControl = control;
  Pair p;
  auto* c = new SLocalSupplicant(p.fd[0], ::geteuid(), ::getegid(), ::getpid(), 1);
  c->HandleInitMessage(::getpid(), nullptr, ::geteuid(), ::getegid(), 15, new STSuppNames("/tmp"), 0);
  ASSERT_TRUE(c->CheckMemberSlot(3));
  auto* leaver = new RecordingMember(3, c, gkProviderMember);
  ASSERT_TRUE(c->CheckMemberSlot(4));
  auto* stays = new RecordingMember(4, c, gkProviderMember);
  c->HandleGoodbyeMessage(3);
  c->HandleGoodbyeMessage(4);
  // Provider 3 leaves by other means (its leave protocol ended) and a
  // subscription takes its token before the goodbye jobs run.
  c->RemoveMember(3);
  ASSERT_TRUE(c->CheckMemberSlot(3));
  auto* next = new RecordingMember(3, c, gkSubscriberMember);
  Jobs();
  EXPECT_TRUE(leaver->told.empty());
  EXPECT_TRUE(next->told.empty()) << "the new member was told the old provider's goodbye";
  EXPECT_EQ(next, c->MemberAt(3));
  EXPECT_EQ((std::vector<Boolean>{gkTRUE}), stays->told);
  EXPECT_EQ(nullptr, c->MemberAt(4));
  c->RemoveMember(3);
  delete next;
  delete leaver;
  delete stays;
  delete c;
  Jobs();
}

TEST_F(ClientLayer, RegistryGrowsByDescriptorAndRefusesATakenSlot) {
  SSuppControl* control = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl : new SSuppControl();
  SSuppControl::gSSuppControl = control;
  Pair p;
  auto* c = new SLocalSupplicant(p.fd[0], 0, 0, 1, 1);
  int conflicts = control->HashConflicts();
  EXPECT_EQ(control->InsertSupplicant(c, p.fd[0]), -1);
  EXPECT_EQ(control->HashConflicts(), conflicts + 1);
  int slots = control->getSuppArraySlots();
  control->RemoveSupplicant(c);
  int count = control->InsertSupplicant(c, slots + 136);
  EXPECT_EQ(count, control->ConnectedCount());
  EXPECT_EQ(control->getSuppArraySlots(), slots + 136 + 64);
  control->RemoveSupplicant(slots + 136);
  control->InsertSupplicant(c, p.fd[0]);
  delete c;
}

TEST_F(ClientLayer, SerialSeedIsIncarnationTimesNodePlusOneAndEven) {
  struct Case {
    std::uint16_t node, incarnation, seed;
  } cases[] = {{3, 5, 20}, {2, 3, 10}, {2, 40000, 54464}, {7, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(SSuppControl::SerialSeed(c.node, c.incarnation), c.seed) << c.node << "." << c.incarnation;
}

TEST_F(ClientLayer, ResponsivenessKeepsOnlyTheActionsAClientMayAskFor) {
  SSuppControl* control = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl : new SSuppControl();
  SSuppControl::gSSuppControl = control;
  Pair p;
  auto* c = new SLocalSupplicant(p.fd[0], 1000, 1000, 1, 1);
  struct Case {
    std::uint32_t asked, kept;
    std::uint32_t interval;
  } cases[] = {
      {PEER_GRP_PING_RESPONSIVENESS, PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_ANNOUNCEMENT_WHEN_SLOW, 5},
      {PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW,
       PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_ANNOUNCEMENT_WHEN_SLOW, 5},
      {PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_EXEC_SCRIPT_WHEN_SLOW | PEER_GRP_KEEP_CHECK_RESPONSIVENESS,
       PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_KEEP_CHECK_RESPONSIVENESS, 5},
      {PEER_GRP_COUNTER_RESPONSIVENESS, PEER_GRP_COUNTER_RESPONSIVENESS | PEER_GRP_ANNOUNCEMENT_WHEN_SLOW, 0},
  };
  for (const Case& k : cases) {
    peer_grp_responsiveness_transfer_t t;
    t.gs_responsiveness_type = k.asked;
    t.gs_responsiveness_interval = 5;
    t.gs_responsiveness_response_time_limit = 2;
    SResponsiveness r(c, t);
    EXPECT_EQ(r.Settings().gs_responsiveness_type, k.kept) << std::hex << k.asked;
    EXPECT_EQ(r.getInterval(), k.interval) << std::hex << k.asked << ": only pings are checked";
  }
  delete c;
}

// Bytes waiting at the client's end of the pair (drained), after what the
// loop writes before it waits.
std::size_t drained(int fd) {
  SSuppSocket::FlushAll();
  std::size_t total = 0;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) total += static_cast<std::size_t>(n);
  return total;
}

// One check after another: a ping goes out only to a client that is not
// busy (or asked to be checked anyway), an answer counts only with the
// current token, a missed deadline counts as bad and late, and the next
// check is due after the interval the client asked for, however long.
TEST_F(ClientLayer, PingsCountAnswersWithTheCurrentTokenAndComeAfterTheInterval) {
  SSuppControl* control = SSuppControl::gSSuppControl ? SSuppControl::gSSuppControl : new SSuppControl();
  SSuppControl::gSSuppControl = control;
  Pair p;
  auto* c = new SLocalSupplicant(p.fd[0], 1000, 1000, 1, 1);
  peer_grp_responsiveness_transfer_t t;
  t.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS;
  t.gs_responsiveness_interval = 5;
  t.gs_responsiveness_response_time_limit = 2;
  c->HandleChangeResponsivenessMessage(t);
  SResponsiveness& r = *c->Responsiveness();

  r.DoResponsivenessCheck();
  EXPECT_GT(drained(p.fd[1]), 0u) << "no ping was sent";
  ASSERT_TRUE(r.CheckPending());
  SProtocolToken asked = r.CurrentToken();
  SProtocolToken stale = asked;
  stale.Increment(1, 1);
  r.HandleResponsivenessMessage(stale, 1, false);
  EXPECT_EQ(r.ChecksDone(), 0) << "an answer with another token counted";
  r.HandleResponsivenessMessage(asked, 1, false);
  EXPECT_EQ(r.ChecksDone(), 1);
  EXPECT_EQ(r.ResponseGood(), 1);
  EXPECT_FALSE(r.CheckPending());
  r.HandleResponsivenessMessage(asked, 1, false);
  EXPECT_EQ(r.ChecksDone(), 1) << "the same answer twice counted twice";

  // Unanswered: the deadline makes it bad and late, and the result changes.
  r.DoResponsivenessCheck();
  drained(p.fd[1]);
  ASSERT_TRUE(r.CheckPending());
  r.Deadline()->reschedule(0, 0);
  Jobs();
  EXPECT_FALSE(r.CheckPending());
  EXPECT_EQ(r.ResponseBad(), 1);
  EXPECT_EQ(r.ResponseLate(), 1);
  EXPECT_EQ(r.LastResponse(), 0);

  // Busy with a vote: the check is skipped and counts as good, unless the
  // client asked to be checked anyway.
  c->StartActiveProtocol();
  r.DoResponsivenessCheck();
  EXPECT_EQ(drained(p.fd[1]), 0u) << "a busy client was pinged";
  EXPECT_EQ(r.ChecksBypassed(), 1);
  EXPECT_EQ(r.ResponseGood(), 2);
  t.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_KEEP_CHECK_RESPONSIVENESS;
  c->HandleChangeResponsivenessMessage(t);
  r.DoResponsivenessCheck();
  EXPECT_GT(drained(p.fd[1]), 0u) << "a client that asked to be checked while busy was not";
  r.HandleResponsivenessMessage(r.CurrentToken(), 1, false);
  c->EndActiveProtocol();

  // The next check is due no sooner than the interval, also for intervals
  // beyond what the timer's clock can count.
  for (std::uint32_t interval : {5u, 0x7FFFFFFFu, 0xF0000000u, 0xFFFFFFFFu}) {
    t.gs_responsiveness_interval = interval;
    c->HandleChangeResponsivenessMessage(t);
    ASSERT_NE(r.Timer(), nullptr);
    EXPECT_FALSE(r.Timer()->DueTime() < DelayedJob::getCurrentTime() + TimeClass(4, 0))
        << "a check asked for every " << interval << " s is due at once";
  }
  delete c;
}

// A protocol with no group: its fillers write nothing but counts.
class BareProtocol : public SVProtocol {
 public:
  BareProtocol() : SVProtocol(kProtJoin, nullptr, nullptr, nullptr) {}
  int ProtocolNotificationType() override { return SSuppNotice::kSReqTypeJoin; }
  void* FillChangingProviders(int, int, void* addr, int) override {
    std::uint32_t one = 1;
    std::memcpy(addr, &one, 4);
    return static_cast<char*>(addr) + 8;
  }
};

TEST_F(ClientLayer, ProtocolNoticeFieldsAndCachedFieldsFollowTheCounts) {
  BareProtocol p;
  ProtocolNoticeLayout l;
  l.fieldsPresent = 0x1F;
  l.changingProvsCount = 1;
  std::unique_ptr<SSuppNotice> n(CreateProtocolNotification(&p, SSuppNotice::kSNoTypeApproved, SSuppNotice::kSReqTypeJoin, l));
  auto& pn = std::get<ProtocolNotification>(static_cast<SClientNotice*>(n.get())->Content());
  EXPECT_EQ(pn.fields_given(), 0x1Fu);
  EXPECT_EQ(pn.use_cached_fields, kCohortAllCachedFields & ~0xCDFu) << std::hex << pn.use_cached_fields;
  l.changingProvsCount = 0;
  std::unique_ptr<SSuppNotice> m(CreateProtocolNotification(&p, SSuppNotice::kSNoTypeApproved, SSuppNotice::kSReqTypeJoin, l));
  EXPECT_EQ(std::get<ProtocolNotification>(static_cast<SClientNotice*>(m.get())->Content()).use_cached_fields,
            kCohortAllCachedFields & ~0xCFFu);
  // Every recipient sees its own token, and a join's proposer is the recipient.
  SProviderId me(4, 9, 0);
  l.fieldsPresent |= 0x4;
  std::unique_ptr<SSuppNotice> j(CreateProtocolNotification(&p, SSuppNotice::kSNoTypeApproved, SSuppNotice::kSReqTypeJoin, l));
  j->StoreMemberToken(6, &me);
  auto& jn = std::get<ProtocolNotification>(static_cast<SClientNotice*>(j.get())->Content());
  EXPECT_EQ(jn.provider_token, 6);
  EXPECT_EQ(jn.proposing_provider->_gs_node_number, 4);
  EXPECT_EQ(jn.proposing_provider->_gs_instance_number, 9);
}

// The request type a notification reports: the internal request as it is,
// anything the client library does not know as the merge value.
TEST_F(ClientLayer, NotificationsReportTheInternalRequestAndAnUnknownOneAsMerge) {
  struct Case {
    int internal;
    std::int32_t wire;
  };
  const Case cases[] = {
      {SSuppNotice::kSReqTypeJoin, PEER_GRP_JOIN},
      {SSuppNotice::kSReqTypeAttrChange, PEER_GRP_GROUP_ATTRIBUTE_CHANGE},
      {SSuppNotice::kSReqTypeInternalReq, PEER_GRP_INTERNAL_REQUEST},
      {12, PEER_GRP_MERGE},
      {-1, PEER_GRP_MERGE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wire, WireRequestType(c.internal)) << c.internal;
}

TEST_F(ClientLayer, EachRecipientsBytesCarryItsOwnTokenAndProposer) {
  // The bytes are built once and then handed to one member after another;
  // each time they must be those of the notice as that member sees it.
  BareProtocol p;
  ProtocolNoticeLayout l;
  l.fieldsPresent = 0x1F;
  l.changingProvsCount = 1;
  struct Recipient {
    int token;
    SProviderId id;
  };
  const Recipient recipients[] = {{3, SProviderId(1, 2, 0)}, {8, SProviderId(5, 6, 0)}, {8, SProviderId(5, 6, 0)}};
  for (auto request : {SSuppNotice::kSReqTypeJoin, SSuppNotice::kSReqTypeLeave}) {
    std::unique_ptr<SSuppNotice> n(CreateProtocolNotification(&p, SSuppNotice::kSNoTypeNPhase, request, l));
    auto* notice = static_cast<SClientNotice*>(n.get());
    ASSERT_GT(notice->GetMessageLength(), 0);
    for (const auto& r : recipients) {
      notice->StoreMemberToken(r.token, &r.id);
      std::vector<std::uint8_t> sent(notice->GetMessageAddress(),
                                     notice->GetMessageAddress() + notice->GetMessageLength());
      EXPECT_EQ(sent, encode_notification(notice->Content(), pgwire::kHostOrder)) << "token " << r.token;
      EXPECT_EQ(std::get<ProtocolNotification>(notice->Content()).provider_token, r.token);
    }
  }
  // An announcement takes the token the same way.
  SClientNotice a(SSuppNotice::kSNoTypeAnnouncement, SSuppNotice::kSReqTypeJoin);
  a.SetContent(AnnouncementNotification{1, 0, {{11, 2}}});
  ASSERT_GT(a.GetMessageLength(), 0);
  a.StoreMemberToken(9, nullptr);
  std::vector<std::uint8_t> sent(a.GetMessageAddress(), a.GetMessageAddress() + a.GetMessageLength());
  EXPECT_EQ(sent, encode_notification(AnnouncementNotification{9, 0, {{11, 2}}}, pgwire::kHostOrder));
}

}  // namespace

namespace {

// The domain master is recognised from the kernel's user id and the program
// name of the kernel's pid, in a peer domain above version 2.3.0.9 only.
TEST(DomainMaster, RuleTakesRootTheNameAndAVersionAbove2309) {
  rt_test::TempDir dir;
  ::setenv("KZ_SR_FS_HOME", dir.path().c_str(), 1);
  ::setenv("HA_DOMAIN_TYPE", "CLUSTER", 1);
  std::string saved = DOMAIN_MASTER_PROG_NAME;
  struct Case {
    const char* version;
    unsigned uid;
    const char* name;
    const char* masterName;
    bool master;
  } cases[] = {
      {"2.3.0.10", 0, "domainmgrd", "domainmgrd", true},
      {"2.3.0.9", 0, "domainmgrd", "domainmgrd", false},
      {"2.3.0.10", 1000, "domainmgrd", "domainmgrd", false},
      {"2.3.0.10", 0, "", "domainmgrd", false},
      {"2.3.0.10", 0, "otherd", "otherd", true},
      {"2.3.0.10", 0, "domainmgrd", "otherd", false},
  };
  for (const Case& c : cases) {
    ::setenv("KPD_ACTIVE_NORQ_VERSION", c.version, 1);
    ASSERT_TRUE(gDomainInfo.SetDomain()) << c.version;
    DOMAIN_MASTER_PROG_NAME = c.masterName;
    EXPECT_EQ(IsDomainMasterClient(c.uid, c.name), c.master)
        << c.version << " uid " << c.uid << " '" << c.name << "' master name " << c.masterName;
  }
  DOMAIN_MASTER_PROG_NAME = saved;
  for (const char* v : {"HA_DOMAIN_TYPE", "KPD_ACTIVE_NORQ_VERSION"}) ::unsetenv(v);
}

}  // namespace

namespace {

// Adapter information goes to a client in packages: the first carries the network
// names and types, the later ones the adapter records; one numbered below 1 carries
// neither.
TEST(AdapterInfoPackages, OnlyTheFirstPackageCarriesTheNetworkNames) {
  PMResetConfigTablesForTests();
  update_network_name_table("ip_net_0");
  update_network_type_table("ether");
  for (int package : {-1, 0, 1, 2}) {
    std::unique_ptr<SClientNotice> n(CreateAdapterInfoNotification(3, package, 0, 4));
    const auto& a = std::get<AdapterInfoNotification>(n->Content());
    if (package == 1) {
      ASSERT_FALSE(a.network_names.empty()) << "package 1 carries no network names";
      EXPECT_EQ(a.network_names[0], "ip_net_0");
      EXPECT_EQ(a.network_types[0], "ether");
    } else {
      EXPECT_TRUE(a.network_names.empty()) << "package " << package << " carries network names";
      EXPECT_TRUE(a.network_types.empty()) << "package " << package << " carries network types";
    }
    if (package < 1) {
      EXPECT_TRUE(a.entries.empty()) << "package " << package << " carries adapter records";
    }
  }
  PMResetConfigTablesForTests();
}

// Every package names the configured nodes the name server counts, also at
// code levels that keep no table of their numbers.
TEST(AdapterInfoPackages, EveryPackageCarriesTheNameServersConfiguredNodeCount) {
  PMResetConfigTablesForTests();
  gNS.NewNumberOfConfiguredNodes(5);
  for (int package : {1, 2}) {
    std::unique_ptr<SClientNotice> n(CreateAdapterInfoNotification(2, package, 0, 0));
    EXPECT_EQ(std::get<AdapterInfoNotification>(n->Content()).number_of_configured_nodes, 5)
        << "package " << package << " counts the node table, which this code level does not keep";
  }
  gNS.NewNumberOfConfiguredNodes(0);
}

}  // namespace
