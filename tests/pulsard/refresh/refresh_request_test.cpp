// Guards the refresh request and the quiescent state of one daemon: which packets
// carry the quiescent instance and which incoming kinds are dropped, the propagation
// round, a second request while a list waits (it replaces the waiting list and starts
// the wait again), a list put back to the one in force (the waiting refresh is
// withdrawn), bad lists refused with nothing changed, and the security-state error.
#include <gtest/gtest.h>

#include "pulsard/protocol/message_kinds.h"
#include "tests/pulsard/refresh/refresh_fixture.h"

namespace {

using namespace refresh_test;

Net net(const std::string& name, std::initializer_list<int> nodes) {
  Net n{name, {}};
  for (int k : nodes) n.adapters.emplace_back(k, "eth0", "10.1.0." + std::to_string(k));
  return n;
}

// Node2 of three, leading a group of nodes 1 and 2 (node3 proclaimed to); refreshes wait
// for the quiesce interval (20 s with 1 s heartbeats) unless no_quiesce.
struct Daemon {
  explicit Daemon(bool no_quiesce = false) : f(2) {
    f.own("10.1.0.2", 0);
    ok = f.log_ok && f.start(list_text(5, {net("net_a", {1, 2, 3})}, no_quiesce));
    if (ok) f.form_group(0, {1, 2});
  }
  RefreshFixture f;
  bool ok = false;
};

TEST(QuiescentState, PeriodicPacketsCarryTheMarkerAndGroupChangesAreDropped) {
  Daemon d;
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  ConfigurationRefresh& r = *f.refresh;
  struct Row {
    int kind;
    bool marked;   // carries 0x7FFFFFFF while quiescent
    bool dropped;  // an incoming one is dropped while quiescent
  };
  const Row rows[] = {
      {HEART_BEAT, true, false},          {GROUP_PROCLAIM, true, true},      {NODE_CONNECTIVITY, true, true},
      {GROUP_CONNECTIVITY, true, true},   {REFRESH_PROPAGATION, true, false}, {JOIN_REQUEST, false, true},
      {PTC, false, false},                {COMMIT, false, false},            {DEATH_IN_FAMILY, false, false},
      {DISSOLVE_GROUP, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(r.get_outgoing_msg_instance_number(row.kind), 5u) << daemon_msg_type_name(row.kind);
    EXPECT_FALSE(r.refresh_quiesce_must_ignore_message(row.kind));
  }

  f.modules.sent.clear();
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", {1, 2, 3})}), false), refresh_request_result::kStarted);
  ASSERT_TRUE(r.is_in_quiescent_state());
  EXPECT_EQ(r.next_instance(), 6u);
  EXPECT_EQ(f.services.monitoring_stops, 1) << "module monitoring must stop while quiescent";
  for (const Row& row : rows) {
    EXPECT_EQ(r.get_outgoing_msg_instance_number(row.kind), row.marked ? kQuiescentMachinesInst : 5u)
        << daemon_msg_type_name(row.kind);
    EXPECT_EQ(r.refresh_quiesce_must_ignore_message(row.kind), row.dropped) << daemon_msg_type_name(row.kind);
  }
  r.set_force_machinesInst(77);
  EXPECT_EQ(r.get_outgoing_msg_instance_number(PTC), 77u) << "a forced instance overrides every rule";
  EXPECT_EQ(r.get_outgoing_msg_instance_number(HEART_BEAT), 77u);
  r.set_force_machinesInst(0);
  // Only the daemon's own packets are numbered: a kind it has no such packet of is
  // its own error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(r.get_outgoing_msg_instance_number(0), "kind");
  EXPECT_DEATH(r.get_outgoing_msg_instance_number(GROUP_CONNECTIVITY_FORWARD), "kind");

  // The propagation round: the leader proclaims (to node3, outside its group) with the
  // marker, and reports its group's connectivity.
  bool marked_proclaim = false;
  for (const auto& p : f.modules.sent) marked_proclaim |= p.kind == GROUP_PROCLAIM && p.instance == kQuiescentMachinesInst;
  EXPECT_TRUE(marked_proclaim) << "no proclaim carrying the quiescent instance went out";
  EXPECT_EQ(f.services.group_connectivity.size(), 1u);

  // It is repeated every propagation interval while the list waits.
  const std::size_t rounds = f.services.group_connectivity.size();
  f.clock.advance(6);
  r.refresh_checks();
  EXPECT_EQ(f.services.group_connectivity.size(), rounds + 1) << "the propagation round was not repeated";
  EXPECT_TRUE(r.is_in_quiescent_state()) << "applied before the quiesce interval passed";

  f.clock.advance(15);
  r.refresh_checks();
  EXPECT_FALSE(r.is_in_quiescent_state());
  EXPECT_EQ(f.engine->settings().machinesInst, 6u);
  EXPECT_EQ(r.get_outgoing_msg_instance_number(HEART_BEAT), 6u);
  EXPECT_EQ(f.services.grace_requests.size(), 1u);
  EXPECT_EQ(f.services.grace_requests[0].tv_sec, 20) << "the grace period lasts the quiesce interval";
}

TEST(RefreshRequest, ASecondRequestWhileAListWaitsReplacesItAndRestartsTheWait) {
  Daemon d;
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", {1, 2, 3})}), false), refresh_request_result::kStarted);
  f.clock.advance(10);
  ASSERT_EQ(f.refresh_to(list_text(7, {net("net_a", {1, 2})}), false), refresh_request_result::kStarted);
  EXPECT_EQ(f.refresh->next_instance(), 7u) << "the later list must be the one that waits";

  f.clock.advance(15);  // 25 s after the first request, 15 s after the second
  f.refresh->refresh_checks();
  EXPECT_TRUE(f.refresh->is_in_quiescent_state()) << "the second request should have started the wait again";
  f.clock.advance(6);
  f.refresh->refresh_checks();
  EXPECT_FALSE(f.refresh->is_in_quiescent_state());
  EXPECT_EQ(f.engine->settings().machinesInst, 7u);
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), -1) << "the later list (without node3) was not applied";
  const std::string log = f.log();
  EXPECT_EQ(log.find("Starting daemon refresh"), log.rfind("Starting daemon refresh")) << "applied more than once";
}

TEST(RefreshRequest, AListPutBackToTheOneInForceWithdrawsTheWaitingRefresh) {
  Daemon d;
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", {1, 2})}), false), refresh_request_result::kStarted);
  ASSERT_EQ(f.refresh_to(list_text(5, {net("net_a", {1, 2, 3})}), false), refresh_request_result::kNothingToDo);
  EXPECT_FALSE(f.refresh->is_in_quiescent_state());
  EXPECT_EQ(f.services.monitoring_resumes, 1) << "monitoring should resume when the waiting refresh is withdrawn";
  f.clock.advance(30);
  f.refresh->refresh_checks();
  EXPECT_EQ(f.engine->settings().machinesInst, 5u);
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), 3) << "the withdrawn list was applied after all";
  EXPECT_EQ(f.log().find("Starting daemon refresh"), std::string::npos);
}

// The protocol polls the controller while it sends (a heartbeat restarted during the
// application): a refresh request served there must neither wait for the refresh lock
// the application holds nor be lost.
TEST(RefreshRequest, ARequestServedWhileAListIsAppliedRunsAfterIt) {
  Daemon d(true);
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  refresh_request_result nested = refresh_request_result::kStarted;
  f.services.on_restart_heartbeating = [&] {
    f.services.on_restart_heartbeating = nullptr;
    f.write(list_text(7, {net("net_a", {1, 2})}));
    nested = f.refresh->request_refresh();
  };
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", {1, 2, 3})})), refresh_request_result::kStarted);
  EXPECT_EQ(nested, refresh_request_result::kNothingToDo) << "the request inside the application was not deferred";
  EXPECT_EQ(f.engine->settings().machinesInst, 6u);
  EXPECT_TRUE(f.refresh->is_in_quiescent_state()) << "the deferred request did not read the later list";
  f.refresh->refresh_checks();
  EXPECT_EQ(f.engine->settings().machinesInst, 7u);
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), -1);
}

TEST(RefreshRequest, TheSameInstanceAgainDoesNothing) {
  Daemon d(true);
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  EXPECT_EQ(f.refresh_to(list_text(5, {net("net_a", {1, 2})})), refresh_request_result::kNothingToDo);
  EXPECT_NE(f.log().find("No need to execute refresh"), std::string::npos);
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), 3);
  EXPECT_FALSE(f.refresh->is_in_quiescent_state());
}

// Lists a refresh must refuse, whole: the daemon keeps its configuration, its reader
// state and a refresh already waiting.
struct BadList {
  const char* what;
  std::string text;
};

class RefusedList : public ::testing::TestWithParam<int> {};

std::vector<BadList> bad_lists() {
  const std::string adapters = "Network Name net_a\nNetwork Type ether\n1 eth0 10.1.0.1\n2 eth0 10.1.0.2\n";
  return {
      {"a node twice on one network",
       "*InstanceNumber=8\n*configId=42\n*!TS_realm=FELK\n" + adapters + "2 eth0 10.1.0.9\n"},
      {"an address twice", "*InstanceNumber=8\n*configId=42\n" + adapters + "3 eth0 10.1.0.2\n"},
      {"no instance header", "*configId=42\n" + adapters},
      {"another configuration id", "*InstanceNumber=8\n*configId=43\n" + adapters},
      {"a line longer than 80 characters",
       "*InstanceNumber=8\n*configId=42\n" + adapters + "3 eth0 10.1.0.3 " + std::string(90, 'x') + "\n"},
      {"a node number out of range", "*InstanceNumber=8\n*configId=42\n" + adapters + "4000 eth0 10.1.0.4\n"},
      {"a duplicated network name", "*InstanceNumber=8\n*configId=42\n" + adapters + adapters},
      {"no file at all", ""},
  };
}

TEST_P(RefusedList, ChangesNothingAndKeepsTheWaitingList) {
  const BadList bad = bad_lists()[static_cast<std::size_t>(GetParam())];
  Daemon d;
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  // A good list waits already.
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", {1, 2})}), false), refresh_request_result::kStarted);
  const machines_reader_state before = f.reader;
  const int offsets = f.staging.offsets_in_use;
  const std::size_t adapters = f.staging.configuration.on_offset(0).size();

  if (bad.text.empty())
    std::filesystem::remove(f.dir.file("machines.lst"));
  else
    f.write(bad.text);
  EXPECT_EQ(f.refresh->request_refresh(), refresh_request_result::kRefused) << bad.what;
  EXPECT_NE(f.log().find("2523-300 Refresh operation failed"), std::string::npos) << bad.what;

  EXPECT_EQ(f.reader.tsRealm, before.tsRealm) << bad.what << ": the refused list changed the realm";
  EXPECT_EQ(f.reader.machinesId, before.machinesId) << bad.what;
  EXPECT_EQ(f.reader.machinesIdTmp, before.machinesIdTmp) << bad.what;
  EXPECT_EQ(f.staging.offsets_in_use, offsets) << bad.what << ": the configuration in force changed";
  EXPECT_EQ(f.staging.configuration.on_offset(0).size(), adapters) << bad.what;
  EXPECT_STREQ(f.staging.netname[0], "net_a") << bad.what;
  EXPECT_TRUE(f.refresh->is_in_quiescent_state()) << bad.what << ": the waiting refresh was dropped";
  EXPECT_EQ(f.refresh->next_instance(), 6u) << bad.what;

  f.clock.advance(21);
  f.refresh->refresh_checks();
  EXPECT_EQ(f.engine->settings().machinesInst, 6u) << bad.what << ": the waiting list was not applied";
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), -1) << bad.what;
}

INSTANTIATE_TEST_SUITE_P(Lists, RefusedList, ::testing::Range(0, 8));

TEST(RefreshRequest, AnUndeterminedSecurityStateStopsTheDaemonAndAppliesNothing) {
  Daemon d(true);
  ASSERT_TRUE(d.ok);
  RefreshFixture& f = d.f;
  f.refresh_to(list_text(6, {net("net_a", {1, 2})}, true, "*!PuLsArSeCStatus=error\n"));
  ASSERT_EQ(f.services.exits.size(), 1u) << "the daemon should leave when the security state is unknown";
  EXPECT_EQ(f.services.exits[0], -1);
  EXPECT_NE(f.log().find("2523-239"), std::string::npos);
  EXPECT_EQ(f.engine->settings().machinesInst, 5u);
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.3")), 3);
}

}  // namespace
