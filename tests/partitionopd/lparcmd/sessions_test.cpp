// Guards the partition command class's session table: a record per managed
// node (the table grows past 32 without moving records), nodes without the
// cluster-management software or not up stay inactive and are never asked,
// failed capability queries are retried on a schedule that ends when they
// answer, events change the records (status, new and removed nodes) and the
// console hears of every change, and the heartbeat sensitivity is raised to
// 20 but never lowered.
#include <atomic>
#include <set>
#include <thread>

#include "partitionopd/sessions/session_table.h"
#include "tests/partitionopd/lparcmd/class_fixture.h"

namespace {

// Nodes added from several threads at once (event callbacks, refreshes and
// retries do) each get a slot of their own while the table grows under
// readers, and a name too long for the record still finds its one slot.
TEST(SessionTable, NodesAddedAtOnceNeverShareASlot) {
  partop::SessionTable t;
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (int i : t.used()) (void)t.get(i).nodeName.size();
    }
  });
  std::vector<std::thread> adders;
  std::vector<std::vector<int>> slots(kThreads);
  for (int k = 0; k < kThreads; ++k)
    adders.emplace_back([&, k] {
      for (int j = 0; j < kEach; ++j) slots[k].push_back(t.claim("n" + std::to_string(k) + "-" + std::to_string(j), {}));
    });
  for (auto& a : adders) a.join();
  stop = true;
  reader.join();
  std::set<int> seen;
  for (int k = 0; k < kThreads; ++k)
    for (int j = 0; j < kEach; ++j) {
      int i = slots[k][j];
      EXPECT_TRUE(seen.insert(i).second) << "slot " << i << " given twice";
      EXPECT_EQ(t.get(i).nodeName, "n" + std::to_string(k) + "-" + std::to_string(j));
      EXPECT_EQ(t.get(i).state, partop::kStateInactive);
    }
  EXPECT_EQ(t.used().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(t.slots(), 256u);
  EXPECT_EQ(t.claim("n3-7", {}), slots[3][7]) << "a node already in the table keeps its slot";
  std::string longName(150, 'x');
  int i = t.claim(longName, {});
  EXPECT_EQ(t.claim(longName, {}), i);
  EXPECT_EQ(t.getSessionIndex(longName), i);
  EXPECT_EQ(t.get(i).nodeName.size(), partop::kNameBytes - 1);
}

using namespace partoptest;

TEST_F(Console, EveryManagedNodeGetsARecordAndTheTableGrows) {
  auto l = std::make_unique<FakeLink>();
  for (int i = 0; i < 33; ++i) l->nodes.push_back(node(i, "9117", "SN" + std::to_string(i / 4), std::to_string(i % 4)));
  l->nodes[5].info.dvxVersion = "";  // no cluster-management software
  l->nodes[6].status = 0;            // down
  start(std::move(l));
  EXPECT_EQ(rccp->table().slots(), 64u);
  EXPECT_EQ(rccp->table().used().size(), 33u);
  for (int i = 0; i < 33; ++i) {
    int slot = rccp->getRemSessionByName("lpar" + std::to_string(i));
    ASSERT_GE(slot, 0) << i;
    NodeSession n = rccp->table().get(slot);
    EXPECT_EQ(n.state, i == 5 || i == 6 ? kStateInactive : kStateActive) << i;
    EXPECT_EQ(n.hwSerial, "SN" + std::to_string(i / 4));
  }
  EXPECT_EQ(link->callsOf("QueryPartition").size(), 31u) << "inactive nodes are never asked";
  NodeSession n0 = rccp->table().get(rccp->getRemSessionByName("lpar0"));
  EXPECT_EQ(n0.dlparCaps, 3u);
  EXPECT_EQ(n0.sysCmdCaps1, 5u);
  EXPECT_EQ(n0.sysCmdCaps2, 5u);
  EXPECT_EQ(n0.dlparInfoCount, 1u);
  EXPECT_EQ(n0.osName, "Linux");
  EXPECT_EQ(notes().size(), 31u) << "the console hears of each partition's capabilities";
  // The retry that start-up schedules ends at its first pass: nothing failed.
  EXPECT_TRUE(rccp->schedulerPending());
  rccp->refreshRemoteSessions(0x20);
  EXPECT_FALSE(rccp->schedulerPending());
  // Look-ups: by machine skips inactive partitions, by partition does not.
  EXPECT_EQ(rccp->getRemSession("9117", "SN1"), rccp->getRemSessionByName("lpar4"));
  EXPECT_EQ(rccp->getRemSession("9117", "SN1", "2"), rccp->getRemSessionByName("lpar6"));
  EXPECT_EQ(rccp->getRemSession(nullptr, nullptr), LparCmdRccp::kLocal);
  EXPECT_EQ(rccp->getRemSession("9117", nullptr, "1"), -1);
}

TEST_F(Console, FailedQueriesAreRetriedUntilTheyAnswer) {
  auto l = std::make_unique<FakeLink>();
  l->nodes = {node(0, "M", "S", "1"), node(1, "M", "S", "2"), node(2, "M", "S", "3")};
  l->nodes[0].query.rc = 9;        // the call fails
  l->nodes[1].query = DrmAnswer{};  // no answer at all
  l->nodes[1].query.response = true;
  l->nodes[2].query = DrmAnswer{};  // no reconfiguration manager: answered
  l->nodes[2].query.response = true;
  l->nodes[2].query.errnum = 0x30002;
  start(std::move(l));
  EXPECT_TRUE(rccp->table().get(rccp->getRemSessionByName("lpar0")).queryFailed);
  EXPECT_TRUE(rccp->table().get(rccp->getRemSessionByName("lpar1")).queryFailed);
  EXPECT_FALSE(rccp->table().get(rccp->getRemSessionByName("lpar2")).queryFailed);
  EXPECT_TRUE(rccp->schedulerPending());
  // The retry asks the failed ones only; once they answer it stops.
  std::size_t before = link->callsOf("QueryPartition").size();
  link->with([](FakeLink& f) {
    f.nodes[0].query = caps_answer(1, 1);
    f.nodes[1].query = caps_answer(1, 1);
  });
  rccp->refreshRemoteSessions(0x20);
  EXPECT_EQ(link->callsOf("QueryPartition").size(), before + 2);
  EXPECT_FALSE(rccp->schedulerPending());
}

TEST_F(Console, AMissingHostClassStopsTheRetries) {
  auto l = std::make_unique<FakeLink>();
  l->nodes = {node(0, "M", "S", "1")};
  l->nodes[0].query.rc = 9;
  l->nodes[0].host.errnum = 0x40017;
  start(std::move(l));
  NodeSession n = rccp->table().get(0);
  EXPECT_EQ(n.hostClass, 0);
  EXPECT_FALSE(n.queryFailed) << "ZEQ.Host is not installed: no need to ask again";
}

TEST_F(Console, EventsChangeTheRecordsAndTheConsoleHears) {
  auto l = std::make_unique<FakeLink>();
  l->nodes = {node(0, "M", "S", "1"), node(1, "M", "S", "2")};
  start(std::move(l));
  ASSERT_NE(link->sink, nullptr);
  clearNotes();
  int queries = link->managed_node_queries;
  // Status 127 for an active partition: inactive, the console told, no refresh.
  ManagedNodeEvent e;
  e.kind = 3;
  e.attrCount = 7;
  e.handle = link->nodes[0].handle;
  e.hostname = "lpar0";
  e.status = 127;
  link->sink->nodeEvent(e);
  NodeSession n = rccp->table().get(rccp->getRemSessionByName("lpar0"));
  EXPECT_EQ(n.state, kStateInactive);
  EXPECT_EQ(n.active, 127);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].argv, (std::vector<std::string>{ConsoleNotifier::kProgram, "-m", "M*S", "-p", "1", "-v", "0",
                                                       "--cmds=0"}));
  EXPECT_EQ(link->managed_node_queries, queries);
  // Status 1 again: active and asked again.
  e.status = 1;
  link->sink->nodeEvent(e);
  EXPECT_EQ(rccp->table().get(rccp->getRemSessionByName("lpar0")).state, kStateActive);
  // Events flagged as immediate or false evaluations change nothing.
  e.status = 0;
  e.flags = 2;
  link->sink->nodeEvent(e);
  EXPECT_EQ(rccp->table().get(rccp->getRemSessionByName("lpar0")).state, kStateActive);
  // An event for a node the table does not know: a refresh for new nodes finds it.
  link->with([](FakeLink& f) { f.nodes.push_back(node(2, "M", "T", "1")); });
  ManagedNodeEvent unknown;
  unknown.kind = 3;
  unknown.attrCount = 7;
  unknown.handle = link->nodes[2].handle;
  unknown.hwModel = "X";
  unknown.status = 1;
  link->sink->nodeEvent(unknown);
  EXPECT_GE(rccp->getRemSessionByName("lpar2"), 0);
  // The managed node is removed: its slot is freed after the console heard
  // that the partition has no capabilities.
  clearNotes();
  link->with([](FakeLink& f) { f.nodes.erase(f.nodes.begin() + 1); });
  link->sink->classEvent(2);
  EXPECT_EQ(rccp->getRemSessionByName("lpar1"), -1);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(notes()[0].argv[6], "0");
}

TEST_F(Console, TheSensitivityIsRaisedButNeverLowered) {
  for (int start_value : {8, 30}) {
    auto l = std::make_unique<FakeLink>();
    l->sensitivity = start_value;
    start(std::move(l));
    EXPECT_EQ(link->sensitivity, std::max(start_value, 20)) << start_value;
    EXPECT_EQ(link->sensitivity_sets, start_value < 20 ? 1 : 0);
    rmcp.reset();
  }
}

TEST_F(Console, ABrokenLocalSessionIsStartedAgainAndCatchesUp) {
  auto l = std::make_unique<FakeLink>();
  l->nodes = {node(0, "M", "S", "1")};
  start(std::move(l));
  int regs = link->registrations;
  link->with([](FakeLink& f) { f.nodes.push_back(node(1, "M", "S", "2")); });
  link->breakLocal();
  for (int i = 0; i < 200 && rccp->getRemSessionByName("lpar1") < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(rccp->getRemSessionByName("lpar1"), 0) << "the refresh after the restart found the new node";
  EXPECT_EQ(link->registrations, regs + 1) << "the events are registered again";
}

TEST_F(Console, NotificationsAreSkippedOrSpacedAsTheConsoleNeeds) {
  auto l = std::make_unique<FakeLink>();
  l->nodes = {node(0, "M", "S", "1"), node(1, "M", "S", "2")};
  l->nodes[1].host.kernelVersion = "5.1";
  start(std::move(l));
  std::vector<Notified> n = notes();
  ASSERT_EQ(n.size(), 1u) << "not for a partition whose kernel is 5.1";
  EXPECT_FALSE(n[0].waited) << "the first one does not wait";
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  clearNotes();
  int s0 = rccp->getRemSessionByName("lpar0");
  auto t0 = std::chrono::steady_clock::now();
  rccp->NotifyCimom(s0);
  rccp->NotifyCimom(s0);
  n = notes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_FALSE(n[0].waited) << "long after the last one: started without waiting";
  EXPECT_TRUE(n[1].waited) << "a second within the gap waits, then waits for the program";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  // An inactive partition whose capabilities are both 0 is not notified.
  rccp->table().update(s0, [](NodeSession& s) {
    s.state = kStateInactive;
    s.clearCaps();
  });
  clearNotes();
  rccp->NotifyCimom(s0);
  EXPECT_TRUE(notes().empty());
}

}  // namespace
