// The partition command class on a console as an administrator uses it
// through the monitoring daemon, which starts partitionopd for the first
// action: the session table follows the managed nodes of the console (served
// here by the fixture manager), QueryPartition lists them, DLParCommand and
// RemoteCommand answer and refuse what they refuse, a node's status and a new
// managed node reach the table through events, and the heartbeat sensitivity
// is raised to 20; SIGTERM stops the manager. (Reaching the partitions themselves needs a management
// domain: partitions_between_nodes_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "tests/partitionopd/support/sd_input.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using partoptest::Input;
using namespace std::chrono_literals;

constexpr const char* kClass = "ZEQ.LparCmd";

std::string world_rmdefs(const char* side) { return testctl::bin_dir() + "/../tests/partitionopd/fixtures/rmdefs-" + side; }

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<ManagerNode>(
        std::vector<std::string>{test_rmdefs("partitionopd/lparcmd"), world_rmdefs("console")}, "ZEQ.PartitionOp");
    node_->start();
    if (HasFatalFailure()) return;
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->ok()) << node_->logs();
    // The console's settings and managed nodes, before partitionopd starts.
    ASSERT_TRUE(define("ZEQ.FleetCtrl", {text_attr("Name", "settings")}));
    ASSERT_TRUE(managed("lparA", "9117", "SN1", "1", "1.4"));
    ASSERT_TRUE(managed("lparB", "9117", "SN1", "2", ""));  // no cluster-management software
  }
  bool define(const char* cls, std::vector<mc_attribute_t> attrs) {
    mc_define_rsrc_rsp_t* d = nullptr;
    int rc = mc_define_resource_bp(client_->s(), &d, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
    bool ok = rc == 0 && d && d->mc_error.mc_errnum == 0;
    if (!ok && d && d->mc_error.mc_error_msg) ADD_FAILURE() << d->mc_error.mc_error_msg << node_->logs();
    mc_free_response(d);
    return ok;
  }
  bool managed(const char* host, const char* mtm, const char* ms, const char* lpar, const char* dvx) {
    return define("ZEQ.ManagedNode", {text_attr("Name", host), text_attr("Hostname", host), text_attr("HWModel", mtm),
                                      text_attr("HWSerialNum", ms), text_attr("LParID", lpar), text_attr("DVXVersion", dvx)});
  }
  ActionAnswer action(const char* name, Input& in) { return class_action(client_->s(), kClass, name, in.get()); }
  // The QueryPartition records of every partition (the closing one left out).
  std::vector<std::vector<std::string>> partitions(std::vector<std::vector<kz_sd_element_t>>* numbers = nullptr) {
    Input all;
    all.str("").str("").str("");
    ActionAnswer a = action("QueryPartition", all);
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i + 1 < a.records.size(); ++i) {
      out.push_back(a.texts[i]);
      if (numbers) numbers->push_back(a.records[i]);
    }
    return out;
  }
  bool wait_for_partitions(std::size_t n) {
    bool ok = node_->wait_until([&] { return partitions().size() == n; }, 30s);
    if (!ok) {
      Input all;
      all.str("").str("").str("");
      ActionAnswer a = action("QueryPartition", all);
      ADD_FAILURE() << "the last QueryPartition: rc " << a.rc << ", error 0x" << std::hex << a.error << " " << a.error_text
                    << ", " << std::dec << a.records.size() << " records";
    }
    return ok;
  }
  std::unique_ptr<ManagerNode> node_;
  std::unique_ptr<Client> client_;
};

TEST_F(Console, SessionsFollowTheManagedNodesAndQueryPartitionListsThem) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  std::vector<std::vector<kz_sd_element_t>> nums;
  auto p = partitions(&nums);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0][1], "lparA");
  EXPECT_EQ(p[0][3], "1");
  EXPECT_EQ(nums[0][4].value.val_int32, 1) << "up, with cluster-management software";
  EXPECT_EQ(p[1][1], "lparB");
  EXPECT_EQ(nums[1][4].value.val_int32, 0) << "no cluster-management software: inactive";
  // One machine's partitions, and a partition not in the table.
  Input machine;
  machine.str("9117").str("SN1").str("");
  EXPECT_EQ(action("QueryPartition", machine).records.size(), 3u);
  Input unknown;
  unknown.str("9117").str("SN9").str("4");
  ActionAnswer a = action("QueryPartition", unknown);
  ASSERT_EQ(a.records.size(), 1u) << a.error_text;
  EXPECT_EQ(a.records[0][0].value.val_int32, 1021);
  EXPECT_EQ(a.texts[0][2], "Unknown partition for the class action. (9117*SN9*4)");
}

TEST_F(Console, TheHeartbeatSensitivityIsRaisedTo20) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  // partitionopd finds the settings resource by the selection NodeNameList!='*'.
  if (enumerate(client_->s(), "ZEQ.FleetCtrl", "NodeNameList!='*'").empty())
    GTEST_SKIP() << "the daemon answers the selection NodeNameList!='*' with no resource (its evaluation of node-name "
                    "selections on a node outside a domain), so the settings cannot be found";
  auto hs = enumerate(client_->s(), "ZEQ.FleetCtrl");
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_TRUE(node_->wait_until([&] { return query(client_->s(), hs[0], {"Sensitivity"}, false)[0].v.val_int32 == 20; }))
      << node_->logs();
}

TEST_F(Console, CommandsAreAnsweredAndRefused) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  struct Case {
    const char* action;
    std::function<void(Input&)> fill;
    std::int32_t rc;
    std::string text;  // a part of the message field
  } cases[] = {
      {"DLParCommand", [](Input& i) { i.str("X").str("Y").str("Z").str("chhwres").u32(99).str(""); }, 0, "Test stdout buffer."},
      {"DLParCommand", [](Input& i) { i.str("9117").str("SN1").str("1").str("chhwres;reboot").u32(0).str(""); }, 1042,
       "illegal characters"},
      {"DLParCommand", [](Input& i) { i.str("9117").str("SN1").str("1").str("").u32(0).str(""); }, 1021,
       "Unknown partition for the class action. (9117*SN1*1)"},
      {"DLParCommand", [](Input& i) { i.str("9117").str("SN1").str("2").str("chhwres").u32(0).str(""); }, 1022,
       "No active TAV session with the partition. (9117*SN1*2)"},
      {"RemoteCommand", [](Input& i) { i.str("9117").str("SN1").str("1").i32(1).str("now; reboot"); }, 1042,
       "illegal characters"},
      {"RemoteCommand", [](Input& i) { i.str("9117").str("SN9").str("1").i32(1).str("now"); }, 1021,
       "No active TAV session with the partition."},
      {"RemoteCommand", [](Input& i) { i.str("9117").str("SN1").str("1").i32(3).str("0"); }, 0, "Disable cmdDEBUG trace."},
      {"RemoteCommand", [](Input& i) { i.str("9117").str("SN1").str("1").i32(4).str(""); }, 1021, ""},
  };
  for (auto& c : cases) {
    Input in;
    c.fill(in);
    ActionAnswer a = action(c.action, in);
    ASSERT_EQ(a.records.size(), 1u) << c.action << " " << c.text << " " << a.error_text << node_->logs();
    EXPECT_EQ(a.records[0][0].value.val_int32, c.rc) << c.action << " " << c.text;
    EXPECT_NE(a.texts[0][2].find(c.text), std::string::npos) << a.texts[0][2];
  }
}

TEST_F(Console, StatusAndNewNodesReachTheTableThroughEvents) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  auto active_of = [&](const std::string& host) {
    std::vector<std::vector<kz_sd_element_t>> nums;
    auto p = partitions(&nums);
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i][1] == host) return nums[i][4].value.val_int32;
    return -1;
  };
  auto hs = enumerate(client_->s(), "ZEQ.ManagedNode", "Hostname == \"lparA\"");
  ASSERT_EQ(hs.size(), 1u);
  mc_attribute_t down = u32_attr("FixtureStatus", 0);
  mc_set_rsp_t* r = nullptr;
  ASSERT_EQ(mc_set_handle_bp(client_->s(), &r, &hs[0], &down, 1), 0);
  mc_free_response(r);
  EXPECT_TRUE(node_->wait_until([&] { return active_of("lparA") == 0; }, 20s)) << "a Status 0 event" << node_->logs();
  mc_attribute_t up = u32_attr("FixtureStatus", 1);
  ASSERT_EQ(mc_set_handle_bp(client_->s(), &r, &hs[0], &up, 1), 0);
  mc_free_response(r);
  EXPECT_TRUE(node_->wait_until([&] { return active_of("lparA") == 1; }, 20s)) << node_->logs();
  ASSERT_TRUE(managed("lparC", "9117", "SN2", "1", "1.4"));
  EXPECT_TRUE(node_->wait_until([&] { return active_of("lparC") == 1; }, 20s)) << "a ResourceDefined event" << node_->logs();
}

// A node reinstalled while offline: its managed-node resource is made again
// (a new handle, the same host, machine and partition) before the old one is
// removed, so neither refresh touches the slot, which still holds the old
// handle. The new resource's Status events find the slot by machine and
// partition; the session must then follow the event's handle, or it keeps
// querying a resource that is gone and the partition stays inactive.
TEST_F(Console, ANodeMadeAgainIsFollowedByItsNewHandle) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  // After the start-up's own look at every managed node, which binds each
  // slot to the handle listed then.
  ASSERT_TRUE(node_->wait_until(
      [&] { return node_->trace_text().find("serving on") != std::string::npos; }, 30s))
      << node_->logs();
  auto active_of = [&](const std::string& host) {
    std::vector<std::vector<kz_sd_element_t>> nums;
    auto p = partitions(&nums);
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i][1] == host) return nums[i][4].value.val_int32;
    return -1;
  };
  auto old = enumerate(client_->s(), "ZEQ.ManagedNode", "Hostname == \"lparA\"");
  ASSERT_EQ(old.size(), 1u);
  ASSERT_TRUE(managed("lparA", "9117", "SN1", "1", "1.4"));
  mc_undefine_rsrc_rsp_t* u = nullptr;
  ASSERT_EQ(mc_undefine_resource_bp(client_->s(), &u, &old[0], nullptr), 0);
  ASSERT_TRUE(u && u->mc_error.mc_errnum == 0);
  mc_free_response(u);
  auto now = enumerate(client_->s(), "ZEQ.ManagedNode", "Hostname == \"lparA\"");
  ASSERT_EQ(now.size(), 1u);
  auto set_status = [&](std::uint32_t v) {
    mc_attribute_t a = u32_attr("FixtureStatus", v);
    mc_set_rsp_t* r = nullptr;
    ASSERT_EQ(mc_set_handle_bp(client_->s(), &r, &now[0], &a, 1), 0);
    mc_free_response(r);
  };
  set_status(0);
  EXPECT_TRUE(node_->wait_until([&] { return active_of("lparA") == 0; }, 20s)) << "a Status 0 event" << node_->logs();
  set_status(1);
  EXPECT_TRUE(node_->wait_until([&] { return active_of("lparA") == 1; }, 20s))
      << "a Status 1 event of the new resource" << node_->logs();
  EXPECT_EQ(partitions().size(), 2u);
}

// "partitionopd -s" (the stop command: SIGTERM) ends the manager at once, as
// for every manager: once it serves (on a console), and while it starts its
// sessions (on a node without a console, where the first action starts it).
bool stops_within(ManagerNode& node, std::chrono::milliseconds limit, std::string* why) {
  pid_t pid = node.manager_pid();
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) {
    *why = "no manager to stop";
    return false;
  }
  auto sent = std::chrono::steady_clock::now();
  bool gone = node.wait_until([&] { return node.manager_pid() == 0; }, 30s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  *why = gone ? "it stopped " + std::to_string(took.count()) + " ms after SIGTERM" : "it still runs 30 s after SIGTERM";
  return gone && took <= limit;
}

TEST_F(Console, TheManagerStopsOnSigtermOnceItServes) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  std::string why;
  EXPECT_TRUE(stops_within(*node_, 4s, &why)) << why << node_->logs();
}

TEST(NoConsole, TheManagerStopsOnSigtermWhileItStarts) {
  ManagerNode node({test_rmdefs("partitionopd/lparcmd")}, "ZEQ.PartitionOp");
  node.start();
  if (::testing::Test::HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok()) << node.logs();
  std::thread first([&] {
    Input all;
    all.str("").str("").str("");
    Client mine;
    if (mine.ok()) class_action(mine.s(), kClass, "QueryPartition", all.get());
  });
  bool started = node.wait_until([&] { return node.manager_pid() > 0; });
  std::string why;
  if (started) {
    EXPECT_TRUE(stops_within(node, 4s, &why)) << why << node.logs();
  }
  first.join();
  ASSERT_TRUE(started) << node.logs();
}

}  // namespace

namespace {

// The same as an administrator types it: resaction-api runs the class actions
// and prints their answers, refusals included, one record a line (the node
// that answered comes first).
TEST_F(Console, DrivenWithTheResourceCommands) {
  ASSERT_TRUE(wait_for_partitions(2)) << node_->logs();
  // In local scope the node is named as the daemon's session records it: its host name.
  char host_name[256] = {};
  ::gethostname(host_name, sizeof host_name - 1);
  const std::string host = host_name;
  const std::string lparA =
      host + "::Rc::0::Hostname::lparA::IPAddr::lparA::LParID::1::Active::1::OSType::::OSLevel::::DLParCaps::0::"
      "DLParInfo::{}::SysCmdCaps1::0::SysCmdCaps2::0\n";
  const std::string lparB =
      host + "::Rc::0::Hostname::lparB::IPAddr::lparB::LParID::2::Active::0::OSType::::OSLevel::::DLParCaps::0::"
      "DLParInfo::{}::SysCmdCaps1::0::SysCmdCaps2::0\n";
  struct Case {
    std::string operand;
    std::string out;
  } cases[] = {
      {"QueryPartition::MTM::9117::MS::SN1::LParID::\"\"", lparA + lparB + host + "::Rc::1001\n"},
      {"QueryPartition::MTM::9117::MS::SN1::LParID::1", lparA},
      {"RemoteCommand::MTM::9117::MS::SN1::LParID::1::CmdID::1::CmdArgs::now; reboot",
       host + "::Rc::1042::CmdRc::0::CmdRetMsg::The input data of the class action contains illegal characters such as ; or "
       ">.\n"},
      {"DLParCommand::MTM::9117::MS::SN1::LParID::2::Cmd::chhwres::CmdDebugLevel::0::CmdArgs::\"\"",
       host + "::Rc::1022::CmdRc::0::CmdStdoutMsg::No active TAV session with the partition. (9117*SN1*2)::CmdStderrMsg::::"
       "Val1::0::Val2::0\n"},
  };
  for (const Case& c : cases) {
    auto r = admin(node_->node(), "resaction-api", {"-c", "ZEQ.LparCmd::::" + c.operand});
    EXPECT_EQ(r.status, 0) << c.operand << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.operand;
  }
}

}  // namespace
