// The node fleet manager as an administrator uses it through the monitoring
// daemon, which starts nodefleetd when a command needs it: the control
// settings' one resource with its defaults, changes that are checked and
// kept across a restart of the manager; managed nodes polled with fping (one
// that answers, one whose name does not resolve) and managed nodes in the
// monitoring daemon's managed-node table, with their interfaces, as they are
// defined and removed, and what the manager's trace says of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>

#include "proto/dcfg/table_file.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

// Gives each test its own manager node and its own cluster log directory, so settings, nodes and
// groups made by one test are not there for the next. Commands go through run(), and their effects
// are read back from command output, the daemon's table files, the cluster log or the manager's
// trace.
class FleetThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_e2e_clog_XXXXXX";
    // mkdtemp fills in the X's inside t itself, so t must be a writable array. clog_ keeps a copy
    // that outlives it.
    clog_ = ::mkdtemp(t);
    // KZ_CLOG_DIR is handed over in the node's environment, so the directory must exist before the
    // node is built. clusterLog() reads from the same place.
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("nodefleetd/main")}, "ZEQ.NodeFleet",
                                          std::vector<std::string>{"KZ_CLOG_DIR=" + clog_});
    node_->start();
    if (HasFatalFailure() || IsSkipped()) return;
  }
  void TearDown() override {
    // The node goes first, since it was given the directory that is removed next.
    node_.reset();
    std::filesystem::remove_all(clog_);
  }
  std::string clusterLog() const { return testctl::read_file(clog_ + "/dvx.server.log"); }
  mcclitest::Result run(const std::string& program, const std::vector<std::string>& args) {
    return admin(node_->node(), program, args);
  }
  std::string clog_;
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(FleetThroughTavd, TheControlSettingsAreOneResourceWhoseChangesAreCheckedAndKept) {
  auto r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::Sensitivity::RemoteShell::RegSyncDelay"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  // Values come back in the order the attributes were asked for: Frequency 12, Sensitivity 8, the
  // remote shell, RegSyncDelay 1.
  EXPECT_EQ(r.out, "12::8::/usr/bin/ssh::1\n") << r.err;

  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  // 900 is refused with 2655-066, so the 2 set just before has to remain. The listing after the
  // restart checks that.
  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::900"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("2655-066"), std::string::npos) << r.out << r.err;
  r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::RemoteShell::\"\""});
  EXPECT_NE((r.out + r.err).find("2655-058"), std::string::npos) << r.out << r.err;
  EXPECT_NE(clusterLog().find("2655-066"), std::string::npos) << "every refusal is copied to the cluster log\n"
                                                              << clusterLog();

  // The next command brings up a new manager, so the 2 it lists was kept outside the killed
  // process. The remote shell is still the default because its change was refused.
  ASSERT_TRUE(node_->kill_manager());
  r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::RemoteShell"});
  EXPECT_EQ(r.out, "2::/usr/bin/ssh\n") << r.err << node_->logs();
}

// The node ids and first addresses of the daemon's managed-node table.
std::map<std::uint64_t, std::string> managed_table(const std::string& path) {
  std::map<std::uint64_t, std::string> out;
  std::string bytes = testctl::read_file(path);
  dcfg_file_image img;
  // An empty read or a table that does not parse gives an empty map, the same as a table without
  // nodes. Callers therefore poll with wait_until instead of reading once.
  if (bytes.empty() ||
      dcfg_parse_table(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1, &img) != 0)
    return out;
  for (const dcfg_node_rec& n : img.nodes) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    if (!n.addresses.empty()) a.s_addr = n.addresses[0];
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    out[n.node_id] = text;
  }
  return out;
}

TEST_F(FleetThroughTavd, PingedNodesFollowTheirReachability) {
  auto r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::Frequency::2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  for (const char* host : {"127.0.0.1", "nosuch.invalid"}) {
    r = run("resmake-api", {std::string("ZEQ.ManagedNode::Hostname::") + host + "::Mode::MinManaged"});
    ASSERT_EQ(r.status, 0) << host << r.out << r.err << node_->logs();
  }
  Client c;
  ASSERT_TRUE(c.ok());
  auto status = [&](const char* host) {
    auto hs = enumerate(c.s(), "ZEQ.ManagedNode", (std::string("Hostname==\"") + host + "\"").c_str());
    // 1000 stands for "not exactly one such node". It is neither of the awaited values 0 and 1, so
    // the wait goes on and the failure text shows it.
    if (hs.size() != 1) return 1000u;
    return query(c.s(), hs[0], {"Status"}, true)[0].v.val_uint32;
  };
  // Both states must hold in the same check: 1 for the host that answers, 0 for the name that does
  // not resolve.
  EXPECT_TRUE(node_->wait_until([&] { return status("127.0.0.1") == 1 && status("nosuch.invalid") == 0; }, 30s))
      << status("127.0.0.1") << " " << status("nosuch.invalid") << "\n"
      << node_->logs();
}

TEST_F(FleetThroughTavd, TheManagedNodeTableAndTheInterfacesFollowDefinesAndRemovals) {
  const std::string table = node_->node().var() + "/cfg/kztav.mntbl";
  auto r = run("resmake-api", {"ZEQ.ManagedNode::Hostname::localhost::UniversalId::0x1234::ConnectivityIPAddrs::"
                               "{\"198.51.100.7\",\"198.51.100.8\"}"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] {
    // The whole map is compared, so another node in the table would fail too. Of the two addresses
    // only the first is looked at here.
    return managed_table(table) == std::map<std::uint64_t, std::string>{{0x1234, "198.51.100.7"}};
  })) << node_->logs();
  r = run("reslist-api", {"-o", "ZEQ.MNNetworkInterface::::::IPAddress::UniversalId"});
  // One interface for each address, both carrying the node's id in decimal: 0x1234 is 4096 + 512 +
  // 48 + 4 = 4660.
  EXPECT_EQ(r.out, "198.51.100.7::4660\n198.51.100.8::4660\n") << r.err;

  r = run("resremove-api", {"-o", "ZEQ.ManagedNode::localhost"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] { return managed_table(table).empty(); })) << node_->logs();
  r = run("reslist-api", {"-o", "ZEQ.MNNetworkInterface::::::IPAddress"});
  EXPECT_EQ(r.out, "") << r.err;

  // What the manager's trace says of the two: the row written back after
  // the define, the node named and numbered as it leaves the table.
  std::string trace = node_->trace_text();
  // Each step is searched for from the start of the trace, so its presence is checked but not its
  // order.
  for (const char* step : {"Entered ManagedNodeRccp::scheduleTableSync", "Delay Value 1",
                           "Leaving ManagedNodeRccp::scheduleTableSync", "removeNodeTAVD::Removing node localhost",
                           "removeNodeTAVD::Removing node 4660"})
    EXPECT_NE(trace.find(step), std::string::npos) << step << "\n" << trace;
}

// The groups of the daemon's node-group table and their members.
std::map<std::string, std::vector<std::string>> group_table(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  std::string bytes = testctl::read_file(path);
  dcfg_file_image img;
  if (bytes.empty() ||
      dcfg_parse_table(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 2, &img) != 0)
    return out;
  // Assignment by name means that a second record with the same name would replace the first.
  for (const dcfg_group_rec& g : img.groups) out[g.name] = g.members;
  return out;
}

// Builds g1 with one node and g2 with g1 inside it, then tries a cycle and an unknown member.
// After that it removes the node and finally tries to remove the group that is still in use.
TEST_F(FleetThroughTavd, NodeGroupsNestRefuseCyclesAndFollowTheirNodes) {
  const std::string table = node_->node().var() + "/cfg/kztav.ngntbl";
  auto r = run("resmake-api", {"ZEQ.ManagedNode::Hostname::127.0.0.1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  r = run("resmake-api", {"ZEQ.NodeGroup::Name::g1::ValidateNodes::1::MemberList::{\"127.0.0.1\"}"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  r = run("resaction-api", {"-o", "ZEQ.NodeGroup::g1::::GetMembers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("127.0.0.1"), std::string::npos) << r.out << r.err;
  using Groups = std::map<std::string, std::vector<std::string>>;
  EXPECT_TRUE(node_->wait_until([&] { return group_table(table) == Groups{{"g1", {"127.0.0.1"}}}; })) << node_->logs();

  r = run("resmake-api", {"ZEQ.NodeGroup::Name::g2::ValidateNodes::1::MemberList::{\"+g1\"}"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The daemon's table holds the expanded members, so "+g1" appears as the node inside g1. While
  // g2 is not there yet, operator[] adds an empty entry to the temporary map, which compares
  // unequal and keeps the wait going.
  EXPECT_TRUE(node_->wait_until([&] { return group_table(table)["g2"] == std::vector<std::string>{"127.0.0.1"}; }))
      << node_->logs();
  // g2 already holds g1, so g1 taking in g2 would close the circle g1, g2, g1. The change is
  // refused with 2655-023.
  r = run("reschange-api", {"-o", "ZEQ.NodeGroup::g1::::MemberList::{\"+g2\"}"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("2655-023"), std::string::npos) << r.out << r.err;
  r = run("resmake-api", {"ZEQ.NodeGroup::Name::g3::ValidateNodes::1::MemberList::{\"no.such.node\"}"});
  EXPECT_NE((r.out + r.err).find("2655-022"), std::string::npos) << r.out << r.err;

  r = run("resremove-api", {"-o", "ZEQ.ManagedNode::127.0.0.1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run("reslist-api", {"-o", "ZEQ.NodeGroup::g1::::MemberList::ExpMemberList"});
  // Removing the node took it out of g1's own list and out of the expanded one. The group itself
  // stays.
  EXPECT_EQ(r.out, "{}::{}\n") << r.err << node_->logs();
  EXPECT_TRUE(node_->wait_until(
      [&] {
        // g2 had the node only through g1 and is emptied as well. The exact comparison also shows
        // that the refused g3 left no group behind.
        return group_table(table) == Groups{{"g1", {}}, {"g2", {}}};
      },
      10s))
      << node_->logs();
  r = run("resremove-api", {"-o", "ZEQ.NodeGroup::g1"});
  // g1 has no members left, but g2 still names it, and that alone blocks the removal.
  EXPECT_NE((r.out + r.err).find("2655-019"), std::string::npos) << "g2 holds g1\n" << r.out << r.err;
}

}  // namespace
