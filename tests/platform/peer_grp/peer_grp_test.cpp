// Guards libpeer_grp against a scripted group daemon on a socket of the
// test's own: the init handshake and its failures, joining and voting with
// the protocol tokens the daemon expects, the fields taken from the cached
// notification, the checks made before anything is sent, responsiveness
// answers, subscriptions and their acknowledgements, a daemon that goes away
// or sends frames it should not, and dispatch from several threads.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer_grp/peer_grp.h"
#include "proto/peer_grp/frame_header.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/platform/peer_grp/fake_group_daemon.h"
#include "tests/platform/peer_grp/seen_notification.h"

namespace {

using namespace std::chrono_literals;

// Guards g_seen only. The library's callbacks are plain functions with no fixture to write to, so
// their results go into globals, and callbacks may run on several dispatching threads at once. The
// values below are atomics and need no lock.
std::mutex g_mu;
// One entry per callback run, in the order the callbacks finished. Tests index into it, so that
// order matters. SetUp empties it.
std::vector<Seen> g_seen;
// What on_ping returns, read anew at each ping, so a test can change it between deliveries.
std::atomic<int> g_ping_answer{PEER_GRP_CALLBACK_OK};
std::atomic<int> g_vote_on_nphase{0};  // vote value the n-phase callback casts, 0 for none
// Result of the vote cast inside on_protocol. SetUp puts it back to -1, so a test that then reads
// PEER_GRP_OK knows the callback ran and voted.
std::atomic<int> g_vote_rc{-1};

void record(Seen s) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_seen.push_back(std::move(s));
}

// Serves as the n-phase, approved and rejected callback alike. The vote is cast from inside the
// callback, which checks that the library can be called again while it is delivering. The entry is
// recorded last, so once it shows in g_seen the vote result is already set.
void on_protocol(const peer_grp_protocol_notification_t* n) {
  Seen s = seen_of(*n);
  if (n->gs_notification_type == PEER_GRP_N_PHASE_NOTIFICATION && g_vote_on_nphase)
    g_vote_rc = peer_grp_vote(n->gs_provider_token, g_vote_on_nphase, nullptr, nullptr, 0);
  record(std::move(s));
}

void on_announcement(const peer_grp_announcement_notification_t* n) { record(seen_of(*n)); }
void on_subscription(const peer_grp_subscription_notification_t* n) { record(seen_of(*n)); }
void on_error(const peer_grp_delayed_error_notification_t* n) { record(seen_of(*n)); }

// Fills the record by hand: the event type goes into bits, the field the other tests read for
// announcement and subscription flags.
void on_domain(const peer_grp_domain_control_notification_t* n) {
  Seen s;
  s.kind = "domain";
  s.bits = static_cast<std::uint32_t>(n->gs_domain_event_type);
  s.quick_version = n->gs_version.quick_version;
  record(std::move(s));
}

// Runs only when setup() was asked for a ping callback. The return value is what the library sends
// to the daemon as responsive_rc.
int on_ping(const peer_grp_responsiveness_notification_t*) {
  Seen s;
  s.kind = "ping";
  record(std::move(s));
  return g_ping_answer;
}

// Returns a copy taken under the lock, so a test can walk it while other threads still record. Two
// calls give two different vectors: copy an element out, as in "Seen s = seen().back()", and do
// not keep a reference into the result.
std::vector<Seen> seen() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_seen;
}

// With ms = 0 this only asks about the present state, otherwise it waits at most that long.
// Several callers ignore the result and use it purely as a bounded wait. A closed peer counts as
// readable too, because poll reports a hang-up even when only POLLIN is asked for.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

cohort_protocol_token token_of(std::uint32_t seq, std::int32_t level = 1) { return {seq, level}; }

// The library's session belongs to the process, not to this object, so each test must start
// without one and end by giving it up. The helpers below keep the fake's queue of received
// requests in step: whatever they cause to be sent they also consume, so a test sees only its own
// requests.
class PeerGrpLibrary : public ::testing::Test {
 protected:
  // Both variables are set again for every test because the set-up failure test overwrites them
  // and the environment outlives a fixture. The fake is created here, before any test calls
  // peer_grp_setup, since that call connects to the socket.
  void SetUp() override {
    sock_ = dir_.file("grp.sock");
    setenv("COHORTD_SUPP_SOCK", sock_.c_str(), 1);
    setenv("PEER_GRP_CLIENT_TIMEOUT", "2", 1);
    daemon_ = std::make_unique<FakeGroupDaemon>(sock_);
    // The globals still hold what the previous test left, so they are put back before the first
    // callback can run.
    std::lock_guard<std::mutex> lk(g_mu);
    g_seen.clear();
    g_ping_answer = PEER_GRP_CALLBACK_OK;
    g_vote_on_nphase = 0;
    g_vote_rc = -1;
  }
  void TearDown() override {
    // Ends the session while the fake is still there, then removes the fake. Some tests never set
    // the library up and others have already quit, so this call must also do no harm without a
    // session.
    peer_grp_quit();
    daemon_.reset();
  }

  // 15 is the interface version and 8 the number of arguments that follow it: descriptor, socket
  // control, responsiveness, a null, the ping callback, the error callback, another null and the
  // domain callback. Changing the argument list means changing the count. On success fd_ holds the
  // descriptor the tests poll.
  int setup(bool with_ping_cb = false, std::uint32_t sock_ctrl = 0) {
    peer_grp_responsiveness_t r;
    r.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS;
    r.gs_responsiveness_interval = 120;
    r.gs_responsiveness_response_time_limit = 120;
    return peer_grp_setup(15, 8, &fd_, sock_ctrl, &r, nullptr, with_ping_cb ? on_ping : nullptr, on_error, nullptr,
                          on_domain);
  }

  // Joins group and consumes the join request; the membership's provider is
  // instance 11 on node 1 (the fake's node number).
  peer_grp_token_t join(const char* group = "tav_peers", void* context = nullptr, int phases = PEER_GRP_N_PHASE) {
    // attrs_ is shared by all joins of a test, so each join overwrites the group name of the one
    // before.
    attrs_.gs_sizeof_group_attributes = 44;
    attrs_.gs_batch_control = PEER_GRP_BATCH_BOTH;
    attrs_.gs_num_phases = static_cast<std::uint16_t>(phases);
    attrs_.gs_source_reflection_num_phases = 1;
    attrs_.gs_group_default_vote = PEER_GRP_VOTE_REJECT;
    attrs_.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
    attrs_.gs_time_limit = 60;
    attrs_.gs_source_reflection_time_limit = 30;
    attrs_.gs_group_name = group;
    peer_grp_join_request_t req;
    req.gs_group_attributes = &attrs_;
    req.gs_provider_instance = 11;
    req.gs_provider_local_name = group;
    req.gs_n_phase_protocol_callback = on_protocol;
    req.gs_protocol_approved_callback = on_protocol;
    req.gs_protocol_rejected_callback = on_protocol;
    req.gs_announcement_callback = on_announcement;
    req.gs_context = context;
    // The checks below are EXPECT and not ASSERT because ASSERT returns without a value and cannot
    // be used in a function that returns one. A failed join therefore still hands a token back,
    // and the test goes on.
    peer_grp_token_t t = -1;
    EXPECT_EQ(peer_grp_join(&t, &req), PEER_GRP_OK);
    EXPECT_TRUE(daemon_->next<cohort_join_msg>().has_value());
    return t;
  }

  // The counterpart of join() for subscribers. It too consumes the request, so that a later
  // quiet_for or next on the fake does not meet it.
  peer_grp_token_t subscribe(const char* group, std::uint32_t ctrl, void* context = nullptr) {
    peer_grp_subscribe_request_t req;
    req.gs_subscription_control = ctrl;
    req.gs_group_name = group;
    req.gs_subscription_callback = on_subscription;
    req.gs_context = context;
    peer_grp_token_t t = -1;
    EXPECT_EQ(peer_grp_subscribe(&t, &req), PEER_GRP_OK);
    EXPECT_TRUE(daemon_->next<cohort_subscribe_msg>().has_value());
    return t;
  }

  // Sends n and dispatches until it has been delivered.
  void deliver(const PeerGrpNotification& n) {
    // The count is taken before sending, and any growth ends the wait. If a test has left an
    // earlier notification undelivered, that one satisfies the loop as well, so such leftovers
    // must be dispatched first.
    std::size_t before = seen().size();
    daemon_->send(n);
    // At most 200 rounds of 20 ms, about 4 s, before the test is failed. Notifications that reach
    // no callback do not end the loop, so deliver() cannot be used for them. An ASSERT here leaves
    // only this helper, not the calling test.
    for (int i = 0; i < 200 && seen().size() == before; ++i) {
      readable(fd_, 20);
      ASSERT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
    }
    ASSERT_GT(seen().size(), before) << "notification not delivered";
  }

  // Joins and brings the join to approval, as the daemon does for a first member.
  peer_grp_token_t joined(const char* group = "tav_peers") {
    // The approval comes without an n-phase notification before it and names the changing
    // providers itself. It leaves one "approved" entry in g_seen, which is why tests take their
    // starting count after calling this.
    peer_grp_token_t t = join(group);
    ProtocolNotification ok;
    ok.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
    ok.provider_token = t;
    ok.protocol_type = PEER_GRP_JOIN;
    ok.protocol_token = token_of(1);
    ok.current_providers = std::vector<peer_grp_provider_t>{self_};
    ok.changing_providers = std::vector<peer_grp_provider_t>{self_};
    deliver(ok);
    return t;
  }

  // The smallest n-phase notification: every field not set here stays absent, and callers add what
  // their case is about. The phase info {2, 1} stands for the first phase; the test of cached
  // fields sends {2, 2} for the second.
  static ProtocolNotification nphase(peer_grp_token_t t, std::int32_t protocol, cohort_protocol_token tok) {
    ProtocolNotification n;
    n.notification_type = PEER_GRP_N_PHASE_NOTIFICATION;
    n.provider_token = t;
    n.protocol_type = protocol;
    n.protocol_token = tok;
    n.phase_info = peer_grp_phase_info_t{2, 1};
    return n;
  }

  // Declared ahead of daemon_ and so destroyed after it: the directory holding the socket outlives
  // the daemon that listens there.
  kz::test::TempDir dir_;
  std::string sock_;
  std::unique_ptr<FakeGroupDaemon> daemon_;
  int fd_ = -1;
  peer_grp_group_attributes_t attrs_;
  // Must agree with the instance number in join() and the node number in the fake's reply. A test
  // that changes the node number, as the first one below does, cannot use it.
  const peer_grp_provider_t self_{11, 1};
};

// --- Set-up ---------------------------------------------------------------------

TEST_F(PeerGrpLibrary, SetupSendsTheKernelsIdentityAndKeepsTheDaemonsAnswer) {
  // Set before setup(), because the reply is sent while peer_grp_setup is still running.
  daemon_->init_reply().node_number = 7;
  daemon_->init_reply().master_delegated = 1;
  daemon_->init_reply().master_prog_name = "domainmgrd";
  ASSERT_EQ(setup(false, PEER_GRP_ENABLE_DOMAIN_EVENT), PEER_GRP_OK);
  auto init = daemon_->next<cohort_init_msg>();
  ASSERT_TRUE(init);
  EXPECT_EQ(init->pid, ::getpid());
  // The process is checked twice, once as the init message states it and once as the fake reports
  // it for the connection. The user id gets the same double check below.
  EXPECT_EQ(daemon_->client_pid(), ::getpid());
  EXPECT_EQ(init->supp_euid, ::geteuid());
  EXPECT_EQ(init->supp_egid, ::getegid());
  EXPECT_EQ(daemon_->client_uid(), ::geteuid());
  EXPECT_EQ(daemon_->client_bound_path(), "") << "the library binds no socket file for its identity";
  EXPECT_EQ(init->supp_version, kPeerGrpClientLevel);
  EXPECT_EQ(init->sock_ctrl, PEER_GRP_ENABLE_DOMAIN_EVENT);
  EXPECT_EQ(init->responsiveness.gs_responsiveness_type, PEER_GRP_PING_RESPONSIVENESS);
  EXPECT_EQ(init->responsiveness.gs_responsiveness_interval, 120u);
  // setup() passes null for the script, and the daemon must read that as an empty string.
  EXPECT_TRUE(init->deactivate_script.empty());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(init->cwd, cwd);

  peer_grp_setup_info_t info;
  ASSERT_EQ(peer_grp_get_setup_info(&info), PEER_GRP_OK);
  EXPECT_EQ(info.gs_node_number, 7);
  EXPECT_EQ(info.gs_master_delegated, 1);
  EXPECT_STREQ(info.gs_master_prog_name, "domainmgrd");
  peer_grp_norq_version_t v;
  ASSERT_EQ(peer_grp_get_norq_active_version(&v), PEER_GRP_OK);
  EXPECT_EQ(v.quick_version, 0x02040100u);

  int again = -1;
  // A second setup is refused while a session exists; only peer_grp_quit makes room for a new one.
  EXPECT_EQ(peer_grp_setup(15, 8, &again, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), PEER_GRP_EXISTS);
}

// Each row spoils one thing and expects its own return code. Every row after the first also runs
// on what the failed attempt before it left, so a descriptor or half-made session that survived a
// failure would show up here.
TEST_F(PeerGrpLibrary, SetupRefusesWhatItCannotWorkWith) {
  // arrange runs just before the call and changes the environment or the fake; version and nargs
  // are the first two arguments of peer_grp_setup.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int version, nargs;
    int want;
  };
  // A path in the test's own directory that nobody binds. It is captured by reference and must
  // live as long as the table.
  const std::string missing = dir_.file("nobody.sock");
  const Case cases[] = {
      {"interface version 16", [] {}, 16, 8, PEER_GRP_BAD_PARAMETER},
      {"seven further arguments", [] {}, 15, 7, PEER_GRP_BAD_PARAMETER},
      {"no daemon listening", [&] { setenv("COHORTD_SUPP_SOCK", missing.c_str(), 1); }, 15, 8,
       PEER_GRP_CONNECT_FAILED},
      {"a path longer than a socket address", [] { setenv("COHORTD_SUPP_SOCK", std::string(200, 'p').c_str(), 1); },
       15, 8, PEER_GRP_SOCK_INIT_FAILED},
      {"the daemon refuses the client", [&] { daemon_->on_init(FakeGroupDaemon::OnInit::kClose); }, 15, 8,
       PEER_GRP_CONNECT_FAILED},
      {"the daemon never answers", [&] { daemon_->on_init(FakeGroupDaemon::OnInit::kSilent); }, 15, 8,
       PEER_GRP_SOCK_INIT_FAILED},
      {"the daemon announces an oversized frame", [&] { daemon_->on_init(FakeGroupDaemon::OnInit::kOversize); }, 15,
       8, PEER_GRP_SOCK_INIT_FAILED},
  };
  // The row with the silent daemon has to sit out the timeout, so a lower value shortens the test.
  setenv("PEER_GRP_CLIENT_TIMEOUT", "1", 1);
  for (const auto& c : cases) {
    // Undoes what the row before arranged. Without this the missing socket path, for example,
    // would also decide the result of all rows after it.
    setenv("COHORTD_SUPP_SOCK", sock_.c_str(), 1);
    daemon_->on_init(FakeGroupDaemon::OnInit::kReply);
    c.arrange();
    int fd = -1;
    EXPECT_EQ(peer_grp_setup(c.version, c.nargs, &fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), c.want)
        << c.what;
    // A failed setup leaves nothing behind: the next one may succeed.
    EXPECT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), PEER_GRP_NO_INIT) << c.what;
  }
  // The last row leaves the fake announcing oversized frames, so both settings are restored before
  // the attempt that has to succeed.
  setenv("COHORTD_SUPP_SOCK", sock_.c_str(), 1);
  daemon_->on_init(FakeGroupDaemon::OnInit::kReply);
  EXPECT_EQ(setup(), PEER_GRP_OK);
}

// A notification that overtakes the init answer has to be kept, and the caller, who knows only the
// descriptor, has to learn that it is waiting. A client that polls before dispatching would
// otherwise sleep on an event the library already holds.
TEST_F(PeerGrpLibrary, NotificationsBeforeTheInitAnswerWaitBehindAReadableDescriptor) {
  DomainEventNotification version;
  version.domain_event_type = PEER_GRP_DOMAIN_VERSION;
  version.version = peer_grp_version_from_quick(0x02050000);
  daemon_->before_reply({version});
  ASSERT_EQ(setup(), PEER_GRP_OK);
  // The event was read with the answer: the socket is empty, the descriptor is not.
  EXPECT_TRUE(readable(fd_, 0));
  peer_grp_norq_version_t v;
  ASSERT_EQ(peer_grp_get_norq_active_version(&v), PEER_GRP_OK);
  EXPECT_EQ(v.quick_version, 0x02040100u) << "the init answer came later and holds";
  ASSERT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].kind, "domain");
  EXPECT_EQ(seen()[0].quick_version, 0x02050000u);
  // Once the queue is empty the descriptor must fall quiet again, or a poll loop would spin.
  EXPECT_FALSE(readable(fd_, 0));

  // A later version event replaces the active version.
  version.version = peer_grp_version_from_quick(0x02060000);
  deliver(version);
  ASSERT_EQ(peer_grp_get_norq_active_version(&v), PEER_GRP_OK);
  EXPECT_EQ(v.quick_version, 0x02060000u);
}

// --- Joining and voting -----------------------------------------------------------

TEST_F(PeerGrpLibrary, JoinVoteAndApprovalCarryTheDaemonsTokens) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  // Only its address matters: the library must hand the same pointer back with each notification
  // of this membership.
  int ctx = 0;
  peer_grp_token_t t = join("tav_peers", &ctx);
  // The join request as the daemon reads it.
  EXPECT_GE(t, 0);

  // Has to be set before deliver(), since the vote is cast inside the callback that deliver()
  // triggers.
  g_vote_on_nphase = PEER_GRP_VOTE_APPROVE;
  ProtocolNotification n = nphase(t, PEER_GRP_JOIN, token_of(0x42, 3));
  n.proposing_provider = self_;
  // Present but empty, which is not the same as absent. The state value below is likewise present
  // with no bytes, and has_state is expected to be true for it after the approval.
  n.current_providers = std::vector<peer_grp_provider_t>{};
  n.changing_providers = std::vector<peer_grp_provider_t>{self_};
  n.current_state = std::string("");
  deliver(n);
  EXPECT_EQ(g_vote_rc, PEER_GRP_OK);
  auto vote = daemon_->next<cohort_vote_msg>();
  ASSERT_TRUE(vote);
  EXPECT_EQ(vote->hdr.provider_token, t);
  EXPECT_EQ(vote->hdr.protocol_token, token_of(0x42, 3)) << "the vote names the n-phase protocol";
  EXPECT_EQ(vote->hdr.provider, self_);
  EXPECT_EQ(vote->vote_value, PEER_GRP_VOTE_APPROVE);
  EXPECT_EQ(peer_grp_vote(t, PEER_GRP_VOTE_APPROVE, nullptr, nullptr, 0), PEER_GRP_VOTE_NOT_EXPECTED)
      << "one vote per phase";

  // The approval names only the current providers and takes the changing
  // ones from the n-phase notification.
  ProtocolNotification ok;
  ok.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
  ok.provider_token = t;
  ok.protocol_type = PEER_GRP_JOIN;
  ok.protocol_token = token_of(0x42, 4);
  ok.current_providers = std::vector<peer_grp_provider_t>{self_};
  // Starts from all fields and clears the bits of the two this approval carries itself. For the
  // rest, changing providers and state value among them, the library must go to what it kept from
  // the n-phase notification.
  ok.use_cached_fields = kCohortAllCachedFields & ~(COHORT_PROTOCOL_TOKEN_FIELD | COHORT_CURRENT_PROVIDERS_FIELD);
  deliver(ok);
  Seen s = seen().back();
  EXPECT_EQ(s.kind, "approved");
  EXPECT_EQ(s.context, &ctx);
  ASSERT_TRUE(s.has_changing) << "changing providers filled from the cached n-phase notification";
  ASSERT_EQ(s.changing.size(), 1u);
  EXPECT_EQ(s.changing[0], self_);
  EXPECT_TRUE(s.has_state);

  // Proposals now carry the approval's token.
  peer_grp_state_change_request_t req;
  req.gs_num_phases = PEER_GRP_N_PHASE;
  req.gs_time_limit = 60;
  // A length and a pointer; the terminating zero of the literal is not counted, so five bytes
  // travel.
  req.gs_new_state_value = {5, "12345"};
  ASSERT_EQ(peer_grp_change_state_value(t, &req), PEER_GRP_OK);
  auto st = daemon_->next<cohort_state_msg>();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->hdr.protocol_token, token_of(0x42, 4));
  EXPECT_EQ(st->value, "12345");
  EXPECT_EQ(st->num_phases, static_cast<std::uint32_t>(PEER_GRP_N_PHASE));
}

// Checks both ends of the cache's life: it serves later phases of the same protocol, and it is
// dropped when another protocol starts or the present one finishes.
TEST_F(PeerGrpLibrary, CachedFieldsCarryAcrossPhasesButNotIntoTheNextProtocol) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t t = joined();
  ProtocolNotification first = nphase(t, PEER_GRP_STATE_VALUE_CHANGE, token_of(5));
  // A provider other than self_, because joined() has already delivered self_ as changing. Finding
  // {3, 3} later shows that the value came from phase 1 and not from the join.
  first.changing_providers = std::vector<peer_grp_provider_t>{{3, 3}};
  deliver(first);
  ProtocolNotification phase2 = nphase(t, PEER_GRP_STATE_VALUE_CHANGE, token_of(5));
  phase2.phase_info = peer_grp_phase_info_t{2, 2};
  phase2.use_cached_fields = kCohortAllCachedFields & ~(COHORT_PROTOCOL_TOKEN_FIELD | COHORT_PHASE_INFO_FIELD);
  deliver(phase2);
  ASSERT_TRUE(seen().back().has_changing) << "phase 2 takes the changing providers of phase 1";
  EXPECT_EQ(seen().back().changing.at(0), (peer_grp_provider_t{3, 3}));

  // A notification of another protocol must not inherit them.
  ProtocolNotification other = nphase(t, PEER_GRP_STATE_VALUE_CHANGE, token_of(6));
  other.use_cached_fields = kCohortAllCachedFields & ~COHORT_PROTOCOL_TOKEN_FIELD;
  deliver(other);
  EXPECT_FALSE(seen().back().has_changing);

  // Nor does the next protocol after a final notification.
  ProtocolNotification rejected;
  rejected.notification_type = PEER_GRP_REJECTED_NOTIFICATION;
  rejected.provider_token = t;
  rejected.protocol_type = PEER_GRP_STATE_VALUE_CHANGE;
  rejected.protocol_token = token_of(6);
  rejected.changing_providers = std::vector<peer_grp_provider_t>{{4, 4}};
  deliver(rejected);
  // Uses token 6 again, the one just rejected. The token alone would still match, so {4, 4} stays
  // out only if the final notification emptied the cache.
  ProtocolNotification next = nphase(t, PEER_GRP_STATE_VALUE_CHANGE, token_of(6));
  next.use_cached_fields = kCohortAllCachedFields & ~COHORT_PROTOCOL_TOKEN_FIELD;
  deliver(next);
  EXPECT_FALSE(seen().back().has_changing);
}

// Sets up a membership in each state that matters, one still joining, one subscribed and one
// approved, then tries calls the library must turn down by itself. The rows call through
// references to the locals here, so these have to stay alive until the loop has run.
TEST_F(PeerGrpLibrary, RequestsTheLibraryRefusesAreNeverSent) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t joining = join("g1");
  peer_grp_token_t sub = subscribe("g2", PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP);
  peer_grp_token_t member = joined("g3");

  peer_grp_state_change_request_t state;
  // A well-formed request, so rows that use it fail because of the membership and not the
  // contents.
  state.gs_new_state_value = {3, "abc"};
  peer_grp_state_change_request_t big_state;
  // 257 here, 2049 and 33 below are one more than 256, 2048 and 32. The requests hold only a
  // pointer to the bytes, which is why each string is a named local and not a temporary.
  std::string s257(257, 's');
  big_state.gs_new_state_value = {257, s257.c_str()};
  peer_grp_message_request_t big_msg;
  std::string m2049(2049, 'm');
  big_msg.gs_message = {2049, m2049.c_str()};
  peer_grp_state_change_request_t three_phases;
  three_phases.gs_num_phases = 3;
  std::string v300(300, 'v');
  peer_grp_state_t s300{300, v300.c_str()};
  // Claims four bytes but points at none, so a library that trusted the length would read through
  // null.
  peer_grp_state_t null_bytes{4, nullptr};
  peer_grp_group_attributes_t long_name;
  // One phase, a count that is accepted elsewhere, so that the name is what the join is refused
  // for.
  long_name.gs_num_phases = 1;
  std::string n33(33, 'g');
  long_name.gs_group_name = n33.c_str();
  peer_grp_join_request_t long_join;
  long_join.gs_group_attributes = &long_name;
  peer_grp_token_t unused;

  struct Case {
    const char* what;
    std::function<int()> call;
    int want;
  };
  const Case cases[] = {
      {"proposal from a provider whose join is not approved", [&] { return peer_grp_change_state_value(joining, &state); },
       PEER_GRP_NOT_A_MEMBER},
      {"proposal from a subscriber", [&] { return peer_grp_change_state_value(sub, &state); }, PEER_GRP_BAD_MEMBER_TOKEN},
      {"proposal for no membership", [&] { return peer_grp_change_state_value(99, &state); }, PEER_GRP_BAD_MEMBER_TOKEN},
      {"negative token", [&] { return peer_grp_goodbye(-1); }, PEER_GRP_BAD_MEMBER_TOKEN},
      {"unsubscribe of a provider", [&] { return peer_grp_unsubscribe(member); }, PEER_GRP_BAD_MEMBER_TOKEN},
      {"vote with nothing to vote on", [&] { return peer_grp_vote(member, PEER_GRP_VOTE_APPROVE, nullptr, nullptr, 0); },
       PEER_GRP_VOTE_NOT_EXPECTED},
      {"null vote", [&] { return peer_grp_vote(member, PEER_GRP_NULL_VOTE, nullptr, nullptr, 0); },
       PEER_GRP_VOTE_VALUE_NOT_ALLOWED},
      {"switch vote", [&] { return peer_grp_vote(member, PEER_GRP_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA, nullptr, nullptr, 0); },
       PEER_GRP_VOTE_VALUE_NOT_ALLOWED},
      {"default vote 7", [&] { return peer_grp_vote(member, PEER_GRP_VOTE_APPROVE, nullptr, nullptr, 7); },
       PEER_GRP_VOTE_VALUE_NOT_ALLOWED},
      {"vote with a 300-byte state value", [&] { return peer_grp_vote(member, PEER_GRP_VOTE_APPROVE, &s300, nullptr, 0); },
       PEER_GRP_BAD_PARAMETER},
      {"state value of 257 bytes", [&] { return peer_grp_change_state_value(member, &big_state); }, PEER_GRP_BAD_PARAMETER},
      {"state value with no bytes", [&] {
         peer_grp_state_change_request_t r;
         r.gs_new_state_value = null_bytes;
         return peer_grp_change_state_value(member, &r);
       },
       PEER_GRP_BAD_PARAMETER},
      {"provider message of 2049 bytes", [&] { return peer_grp_send_message(member, &big_msg); }, PEER_GRP_BAD_PARAMETER},
      {"three phases", [&] { return peer_grp_change_state_value(member, &three_phases); }, PEER_GRP_BAD_PARAMETER},
      {"group name of 33 bytes", [&] { return peer_grp_join(&unused, &long_join); }, PEER_GRP_NAME_TOO_LONG},
      {"join without attributes", [&] {
         peer_grp_join_request_t r;
         return peer_grp_join(&unused, &r);
       },
       PEER_GRP_BAD_PARAMETER},
      {"subscribe without a group", [&] {
         peer_grp_subscribe_request_t r;
         return peer_grp_subscribe(&unused, &r);
       },
       PEER_GRP_BAD_PARAMETER},
      {"expel list without providers", [&] {
         peer_grp_expel_request_t r;
         r.gs_expel_list.gs_count = 2;
         return peer_grp_expel(member, &r);
       },
       PEER_GRP_BAD_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  // This proves something only because join() and subscribe() already took their own requests from
  // the fake; one left over would break the silence.
  EXPECT_TRUE(daemon_->quiet_for(200ms)) << "a refused request reached the daemon";

  // While an n-phase protocol runs, a proposal would collide.
  deliver(nphase(member, PEER_GRP_PROVIDER_MESSAGE, token_of(9)));
  EXPECT_EQ(peer_grp_change_state_value(member, &state), PEER_GRP_COLLIDE);
  // Vote and default differ, reject against approve, so the check below shows that the default
  // arrived in its own field.
  EXPECT_EQ(peer_grp_vote(member, PEER_GRP_VOTE_REJECT, nullptr, nullptr, PEER_GRP_VOTE_APPROVE), PEER_GRP_OK);
  auto v = daemon_->next<cohort_vote_msg>();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->default_vote_value, PEER_GRP_VOTE_APPROVE);
}

// The first provider of a group hears of its join only by the approval,
// which names no changing providers when the join ran in two phases: the
// provider is a member, and its proposals go to the daemon.
TEST_F(PeerGrpLibrary, AJoinApprovedWithoutItsFirstPhaseMakesAMember) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t t = join("g1");
  peer_grp_state_change_request_t state;
  state.gs_new_state_value = {3, "abc"};
  // The same call is made before and after the approval, so the change from refusal to success can
  // come only from the approval.
  ASSERT_EQ(peer_grp_change_state_value(t, &state), PEER_GRP_NOT_A_MEMBER);
  ProtocolNotification ok;
  ok.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
  ok.provider_token = t;
  ok.protocol_type = PEER_GRP_JOIN;
  ok.protocol_token = token_of(1);
  // Points at cached fields although no n-phase notification ever filled the cache. The library
  // must accept that the providers are unknown and still count the join as approved.
  ok.use_cached_fields = COHORT_CHANGING_PROVIDERS_FIELD | COHORT_CURRENT_PROVIDERS_FIELD;
  deliver(ok);
  EXPECT_EQ(peer_grp_change_state_value(t, &state), PEER_GRP_OK);
  EXPECT_TRUE(daemon_->next<cohort_state_msg>().has_value());
}

TEST_F(PeerGrpLibrary, ARefusedJoinEndsTheMembershipAndItsTokenRestsBeforeReuse) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  int ctx = 0;
  peer_grp_token_t t = join("tav_peers", &ctx);
  DelayedErrorNotification dup{t, PEER_GRP_JOIN, PEER_GRP_DUPLICATE_INSTANCE_NUMBER, "the request", {}};
  deliver(dup);
  Seen s = seen().back();
  EXPECT_EQ(s.kind, "error");
  EXPECT_EQ(s.rc, PEER_GRP_DUPLICATE_INSTANCE_NUMBER);
  EXPECT_EQ(s.context, &ctx);
  peer_grp_provider_t p;
  // Asking for the provider id is how these tests find out whether a membership still exists: a
  // token that has ended gives PEER_GRP_BAD_MEMBER_TOKEN.
  EXPECT_EQ(peer_grp_get_provider_id(t, &p), PEER_GRP_BAD_MEMBER_TOKEN);

  // A late notification for the ended membership reaches no one.
  daemon_->send(nphase(t, PEER_GRP_JOIN, token_of(1)));
  readable(fd_, 1000);
  ASSERT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  EXPECT_EQ(seen().size(), 1u);
  peer_grp_statistics_t stats;
  peer_grp_get_statistics(&stats);
  EXPECT_EQ(stats.gs_notifications_unrouted, 1u);

  // The freed token is not handed out again at once.
  for (int i = 0; i < 8; ++i) EXPECT_NE(join("again"), t);
}

// Three memberships, each ended in a different way: by its own leave, by an approved expulsion and
// by goodbye. Whether a leave or expulsion ends one depends on the changing providers naming this
// very provider.
TEST_F(PeerGrpLibrary, LeavesAndExpulsionsEndTheMembershipsTheyName) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t a = joined("ga");
  peer_grp_token_t b = joined("gb");
  peer_grp_token_t c = joined("gc");
  peer_grp_provider_t other{12, 2};

  // Another provider's leave leaves this membership alone.
  ProtocolNotification leave = nphase(a, PEER_GRP_LEAVE, token_of(3));
  leave.changing_providers = std::vector<peer_grp_provider_t>{other};
  deliver(leave);
  peer_grp_provider_t p;
  EXPECT_EQ(peer_grp_get_provider_id(a, &p), PEER_GRP_OK);
  // Its own n-phase leave: it is out after the first notification.
  leave.changing_providers = std::vector<peer_grp_provider_t>{self_};
  // A new sequence number makes this a separate leave and not a further phase of the other
  // provider's.
  leave.protocol_token = token_of(4);
  deliver(leave);
  EXPECT_EQ(peer_grp_get_provider_id(a, &p), PEER_GRP_BAD_MEMBER_TOKEN);

  // A rejected expel of this provider keeps it, an approved one ends it.
  ProtocolNotification expel;
  expel.notification_type = PEER_GRP_REJECTED_NOTIFICATION;
  expel.provider_token = b;
  expel.protocol_type = PEER_GRP_EXPEL;
  expel.protocol_token = token_of(7);
  expel.changing_providers = std::vector<peer_grp_provider_t>{self_};
  deliver(expel);
  EXPECT_EQ(peer_grp_get_provider_id(b, &p), PEER_GRP_OK);
  // Everything but the notification type stays as it was in the rejected one, so the type alone
  // decides whether the membership ends.
  expel.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
  deliver(expel);
  EXPECT_EQ(peer_grp_get_provider_id(b, &p), PEER_GRP_BAD_MEMBER_TOKEN);

  // Goodbye ends it at once.
  EXPECT_EQ(peer_grp_goodbye(c), PEER_GRP_OK);
  EXPECT_TRUE(daemon_->next<cohort_goodbye_msg>().has_value());
  EXPECT_EQ(peer_grp_get_provider_id(c, &p), PEER_GRP_BAD_MEMBER_TOKEN);
}

// --- Responsiveness ---------------------------------------------------------------

TEST_F(PeerGrpLibrary, PingsAreAnsweredWithTheirOwnToken) {
  // Without a ping callback the library has to answer by itself. Nothing is recorded then, so the
  // test waits on the descriptor instead of using deliver().
  ASSERT_EQ(setup(), PEER_GRP_OK);
  daemon_->send(ResponsivenessNotification{{PEER_GRP_PING_RESPONSIVENESS, 120, 120, 0}, token_of(77, 77)});
  readable(fd_, 1000);
  ASSERT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  auto ack = daemon_->next<cohort_responsiveness_ack_msg>();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->protocol_token, token_of(77, 77));
  EXPECT_EQ(ack->responsive_rc, PEER_GRP_CALLBACK_OK);
  EXPECT_TRUE(seen().empty());
}

TEST_F(PeerGrpLibrary, APingCallbackRunsAheadOfWaitingNotificationsAndGivesTheAnswer) {
  ASSERT_EQ(setup(true), PEER_GRP_OK);
  peer_grp_token_t t = joined();
  // The opposite of the answer given without a callback, so the acknowledgement below shows that
  // the callback's return value was used.
  g_ping_answer = PEER_GRP_CALLBACK_NOT_OK;
  std::size_t before = seen().size();
  // The n-phase notification is sent first and the ping second, yet the ping has to be recorded
  // first: a slow queue of notifications must not delay the sign of life.
  daemon_->send(nphase(t, PEER_GRP_STATE_VALUE_CHANGE, token_of(8)));
  daemon_->send(ResponsivenessNotification{{PEER_GRP_PING_RESPONSIVENESS, 5, 5, 0}, token_of(2, 2)});
  // Both are in the socket before one dispatch reads them.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  auto all = seen();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before].kind, "ping");
  EXPECT_EQ(all[before + 1].kind, "n-phase");
  auto ack = daemon_->next<cohort_responsiveness_ack_msg>();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->responsive_rc, PEER_GRP_CALLBACK_NOT_OK);
  EXPECT_EQ(ack->protocol_token, token_of(2, 2));
}

// --- Subscriptions ----------------------------------------------------------------

TEST_F(PeerGrpLibrary, SubscriptionsDeliverMembershipAndAcknowledgeWhenAsked) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  int ctx = 0;
  peer_grp_token_t t = subscribe("allAdapterMembership", PEER_GRP_SUBSCRIBE_ALL_MEMBERSHIP | PEER_GRP_SUBSCRIBE_PERSISTENCE, &ctx);
  SubscriptionNotification n;
  n.subscriber_token = t;
  n.subscription_type = PEER_GRP_SUBSCRIPTION_MEMBERSHIP | PEER_GRP_SUBSCRIPTION_SPECIAL_DATA;
  n.group_protocol_token = token_of(4);
  n.ack_required = 1;
  n.current_state = std::string("abcde");
  n.current_providers = std::vector<peer_grp_provider_t>{{0, 1}, {0, 2}};
  n.special_data = peer_grp_special_data_transfer_t{1, PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY, 0};
  // Each address goes out as the four bytes it has in memory and is compared as the same number
  // afterwards, so the check holds on hosts of either byte order.
  std::uint32_t a1 = 0x0100000a, a2 = 0x0200000a;
  n.current_aliases = AliasBlock{PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY, 4,
                                 {std::string(reinterpret_cast<char*>(&a1), 4), std::string(reinterpret_cast<char*>(&a2), 4)}};
  deliver(n);
  Seen s = seen().back();
  EXPECT_EQ(s.kind, "subscription");
  EXPECT_EQ(s.context, &ctx);
  EXPECT_EQ(s.current.size(), 2u);
  EXPECT_EQ(s.state, "abcde");
  EXPECT_EQ(s.addresses, (std::vector<std::uint32_t>{a1, a2}));
  auto ack = daemon_->next<cohort_master_hostmbrship_ack_msg>();
  ASSERT_TRUE(ack) << "ack_required is answered after the callback";
  EXPECT_EQ(ack->subscriber_token, t);
  EXPECT_EQ(ack->group_protocol_token, token_of(4));

  // A persistent subscription survives a dissolve; a plain one ends with it.
  n.ack_required = 0;
  n.subscription_type = PEER_GRP_SUBSCRIPTION_DISSOLVED | PEER_GRP_SUBSCRIPTION_PERSISTENT;
  deliver(n);
  // Success shows that the token outlived the dissolve notification; for the plain subscription
  // below the same call is refused.
  EXPECT_EQ(peer_grp_unsubscribe(t), PEER_GRP_OK);
  EXPECT_TRUE(daemon_->next<cohort_unsubscribe_msg>().has_value());
  peer_grp_token_t plain = subscribe("HostMembership", PEER_GRP_SUBSCRIBE_DELTAS_ONLY);
  n.subscriber_token = plain;
  n.subscription_type = PEER_GRP_SUBSCRIPTION_DISSOLVED;
  deliver(n);
  EXPECT_EQ(peer_grp_unsubscribe(plain), PEER_GRP_BAD_MEMBER_TOKEN);
}

// --- A daemon that goes away or misbehaves --------------------------------------

TEST_F(PeerGrpLibrary, ALostConnectionTellsEveryMembershipThenDispatchSaysSo) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  int pctx = 0, sctx = 0;
  peer_grp_token_t prov = join("tav_peers", &pctx);
  peer_grp_token_t sub = subscribe("HostMembership", PEER_GRP_SUBSCRIBE_DELTAS_ONLY, &sctx);
  daemon_->close_client();
  ASSERT_TRUE(readable(fd_, 2000));
  // This one dispatch delivers a farewell to both memberships and then returns the loss, so a
  // client learns of it in its callbacks as well as from the return value.
  EXPECT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), PEER_GRP_DISPATCH_CONNECTION_LOST);
  auto all = seen();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "announcement");
  EXPECT_EQ(all[0].token, prov);
  EXPECT_EQ(all[0].context, &pctx);
  EXPECT_EQ(all[0].bits, PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY);
  // The library makes this notice up itself, as the daemon is gone, and it names just the
  // membership's own provider.
  ASSERT_EQ(all[0].current.size(), 1u);
  EXPECT_EQ(all[0].current[0], self_);
  EXPECT_EQ(all[1].kind, "subscription");
  EXPECT_EQ(all[1].token, sub);
  EXPECT_EQ(all[1].bits, PEER_GRP_SUBSCRIPTION_GS_HAS_DIED);

  // It stays lost: readable, dispatch says so, requests are refused.
  EXPECT_TRUE(readable(fd_, 0));
  // Blocking on purpose: on a lost connection it has to return at once, since no notification can
  // ever wake it.
  EXPECT_EQ(peer_grp_dispatch(PEER_GRP_BLOCKING), PEER_GRP_DISPATCH_CONNECTION_LOST);
  EXPECT_EQ(peer_grp_goodbye(prov), PEER_GRP_NO_INIT);
  peer_grp_responsiveness_t none;
  EXPECT_EQ(peer_grp_change_responsiveness(&none), PEER_GRP_NO_INIT);
  int fd = -1;
  // A lost session still occupies the library, so a new setup is refused until peer_grp_quit has
  // run.
  EXPECT_EQ(peer_grp_setup(15, 8, &fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), PEER_GRP_EXISTS);
  peer_grp_quit();
  EXPECT_EQ(setup(), PEER_GRP_OK) << "a new session after quit";
  // Two connections, from the first and the last setup; the refused one in between must not have
  // opened any.
  EXPECT_EQ(daemon_->connections(), 2);
}

// Two grades of bad input: a frame whose length can be trusted but whose contents cannot is
// skipped and counted, while a frame of impossible length ends the connection, because the start
// of the next frame can no longer be found.
TEST_F(PeerGrpLibrary, MalformedNotificationsAreDroppedAndOversizedFramesEndTheConnection) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t t = joined();
  std::size_t before = seen().size();
  // A protocol notification whose field runs past its body, then a good one.
  std::vector<std::uint8_t> bad = encode_notification(nphase(t, PEER_GRP_JOIN, token_of(2)), pgwire::kHostOrder);
  // Writes 1000 over the word 32 bytes into the body, far more than the body holds. The offset is
  // tied to how a protocol notification is laid out and has to move with it.
  pgwire::store_u32(bad.data() + kMsgHdrSize + 28 + 4, 1000, pgwire::kHostOrder);
  daemon_->send_raw(bad);
  // A body whose type word does not match its header.
  std::vector<std::uint8_t> mismatch = encode_notification(AnnouncementNotification{t, 0, {}}, pgwire::kHostOrder);
  // The first word of the body repeats the type from the header; here the header still says
  // announcement and the body says subscription.
  pgwire::store_u32(mismatch.data() + kMsgHdrSize, PEER_GRP_SUBSCRIPTION_NOTIFICATION, pgwire::kHostOrder);
  daemon_->send_raw(mismatch);
  // Waits past the two bad frames, as neither runs a callback. That exactly one entry is added
  // shows both were dropped and the stream stayed in step.
  deliver(AnnouncementNotification{t, PEER_GRP_TIME_LIMIT_EXCEEDED, {self_}});
  auto all = seen();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back().kind, "announcement");
  peer_grp_statistics_t stats;
  peer_grp_get_statistics(&stats);
  EXPECT_EQ(stats.gs_notifications_malformed, 2u);

  // A header that announces more than the library holds ends the connection.
  std::vector<std::uint8_t> huge(kMsgHdrSize);
  // Only the header is sent and no body follows, so the library must decide on the announced
  // length alone instead of waiting for the bytes.
  encode_msg_hdr({PEER_GRP_N_PHASE_NOTIFICATION, 0xFFFFFFF0}, pgwire::kHostOrder, huge.data());
  daemon_->send_raw(huge);
  int rc = 0;
  // Up to 100 rounds of 20 ms, about 2 s, because the first dispatches may come before the header
  // has arrived and return 0.
  for (int i = 0; i < 100 && rc == 0; ++i) {
    readable(fd_, 20);
    rc = peer_grp_dispatch(PEER_GRP_NONBLOCKING);
  }
  EXPECT_EQ(rc, PEER_GRP_DISPATCH_CONNECTION_LOST);
  EXPECT_EQ(seen().back().bits, PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY);
}

TEST_F(PeerGrpLibrary, AForkedChildLeavesItsParentsSessionAlone) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t t = joined();
  pid_t child = ::fork();
  // The child inherits the session's memory and its descriptor, but both belong to the parent. It
  // reports through its exit status and leaves by _exit, so neither the rest of the test nor
  // TearDown runs in it.
  if (child == 0) {
    bool none = peer_grp_dispatch(PEER_GRP_NONBLOCKING) == PEER_GRP_NO_INIT && peer_grp_goodbye(t) == PEER_GRP_NO_INIT;
    // Quitting in the child must not disturb the connection it shares with the parent; the two
    // checks after the wait cover that.
    peer_grp_quit();
    ::_exit(none ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child saw its parent's session";
  EXPECT_TRUE(daemon_->quiet_for(200ms)) << "the child spoke on its parent's connection";
  // The child is gone by now, and the parent's session must still receive.
  deliver(AnnouncementNotification{t, PEER_GRP_TIME_LIMIT_EXCEEDED, {self_}});
  EXPECT_EQ(seen().back().kind, "announcement");
}

// --- Dispatch ---------------------------------------------------------------------

TEST_F(PeerGrpLibrary, DispatchWithNothingToDoReturnsAtOnceAndQuitWakesABlockedOne) {
  EXPECT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), PEER_GRP_NO_INIT) << "not set up";
  ASSERT_EQ(setup(), PEER_GRP_OK);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_FALSE(readable(fd_, 0));

  std::atomic<int> result{-1};
  std::thread blocked([&] { result = peer_grp_dispatch(PEER_GRP_BLOCKING); });
  // Gives the thread time to enter the blocking dispatch. If it returned early, result would no
  // longer be -1.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(result, -1) << "a blocking dispatch waits for a notification";
  // Called while another thread is inside dispatch: quit has to wake that thread, or the join
  // below would hang.
  peer_grp_quit();
  blocked.join();
  EXPECT_EQ(result, PEER_GRP_NO_INIT);
}

// Three threads serve two memberships, so two of them can hold notifications of the same
// membership at once. The library must then still run those callbacks one after the other, in the
// order of sending.
TEST_F(PeerGrpLibrary, SeveralDispatchersDeliverEachNotificationOnceAndOneMembershipInOrder) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  peer_grp_token_t a = joined("ga");
  peer_grp_token_t b = joined("gb");
  std::size_t base = seen().size();
  constexpr int kEach = 60;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (!stop) peer_grp_dispatch(PEER_GRP_BLOCKING);
    });
  for (int i = 0; i < kEach; ++i) {
    // The loop index travels in the bits of the announcement, so that the order can be checked at
    // the receiving end.
    daemon_->send(AnnouncementNotification{a, static_cast<std::uint32_t>(i), {}});
    daemon_->send(AnnouncementNotification{b, static_cast<std::uint32_t>(i), {}});
  }
  // Bounds the wait, so a lost notification fails the count below instead of hanging the test.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen().size() < base + 2 * kEach && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Set before quitting: a dispatcher woken by peer_grp_quit then sees it and leaves its loop,
  // instead of calling dispatch again and again without a session.
  stop = true;
  peer_grp_quit();
  for (auto& th : threads) th.join();
  auto all = seen();
  ASSERT_EQ(all.size(), base + 2 * kEach);
  std::uint32_t next_a = 0, next_b = 0;
  for (std::size_t i = base; i < all.size(); ++i) {
    // Each membership has its own counter, as nothing is promised about the order between the two.
    // The entries a0, b0, a1 pass; a0, a2 fails, and so does a0 delivered twice.
    std::uint32_t& next = all[i].token == a ? next_a : next_b;
    EXPECT_EQ(all[i].bits, next) << "token " << all[i].token << " out of order";
    ++next;
  }
}

TEST_F(PeerGrpLibrary, ACallbackExceptionLeavesDispatchAndTheLibraryGoesOn) {
  ASSERT_EQ(setup(), PEER_GRP_OK);
  // Static because the callback is a plain function pointer, so its lambda cannot capture a local.
  // It keeps its value if the test is repeated in the same process, hence the reset on the next
  // line.
  static std::atomic<int> calls{0};
  calls = 0;
  peer_grp_group_attributes_t attrs;
  attrs.gs_num_phases = 1;
  attrs.gs_group_name = "throwing";
  peer_grp_join_request_t req;
  req.gs_group_attributes = &attrs;
  // Throws on the first call only, which separates the notification that failed from the one
  // queued behind it.
  req.gs_announcement_callback = [](const peer_grp_announcement_notification_t*) {
    if (calls++ == 0) throw std::runtime_error("from the callback");
  };
  peer_grp_token_t t;
  ASSERT_EQ(peer_grp_join(&t, &req), PEER_GRP_OK);
  daemon_->send(AnnouncementNotification{t, 1, {}});
  daemon_->send(AnnouncementNotification{t, 2, {}});
  // Lets both notifications reach the socket first, so the exception strikes while the second is
  // already waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_THROW(peer_grp_dispatch(PEER_GRP_NONBLOCKING), std::runtime_error);
  EXPECT_TRUE(readable(fd_, 0)) << "the second notification still waits";
  EXPECT_EQ(peer_grp_dispatch(PEER_GRP_NONBLOCKING), 0);
  // Two calls for two notifications: the one whose callback threw is not delivered again, and the
  // one behind it is not lost.
  EXPECT_EQ(calls, 2);
}

}  // namespace
