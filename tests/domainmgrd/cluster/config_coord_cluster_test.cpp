// Another product on the nodes of a peer domain has a class that takes part
// in the domain's configuration changes (its manager, dmg_coordinator_mgrd,
// answers the question "configCoordination" as told through a file of the
// node). From the installed daemons on namespace nodes, an administrator
// stops a node and then the domain: while the class refuses on one node the
// operation fails and every node keeps the node and the domain online; once
// it agrees the operation goes through and every node agrees on the result.
// Every node's class was asked each time, with the operation, the domain and
// the node concerned; a refusal on the node where the command is given
// reaches the administrator with the class's reason.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

class ConfigCoordination : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "coorddom";

  void SetUp() override {
    PeerDomainCluster::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The product's classes are installed beside the domain manager's, and
    // the monitoring daemon restarted to read them.
    std::string from = tavdtest::bin("") + "/../tests/domainmgrd/cluster/rmdefs-test";
    ASSERT_TRUE(fs::exists(from + "/kz_class_ids")) << "classes missing under " << from;
    for (int n = 1; n <= node_count(); ++n) {
      for (const auto& e : fs::directory_iterator(from)) {
        std::string f = e.path().filename().string();
        if (f == "kz_class_ids") std::ofstream(norq(n) / "cfg/kz_class_ids", std::ios::app) << read_file(e.path());
        else if (e.is_regular_file()) fs::copy_file(e.path(), norq(n) / "cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
      }
      opctl(n, {"stop", "kztav", "-c"});
      ASSERT_TRUE(wait_until([&] { return opctl(n, {"start", "kztav"}).ok(); }, 30s, 1s)) << logs(n);
    }
    for (int n = 1; n <= node_count(); ++n) {
      ASSERT_TRUE(wait_until([&] { return cmd(n, "reslist-api", {"-c", "ZEQ.TestCoordinator::Variety"}, 30s).output == "1\n"; },
                             90s))
          << "node " << n << " does not serve the product's class: "
          << cmd(n, "reslist-api", {"-c", "ZEQ.TestCoordinator::Variety"}, 30s).output << logs(n);
    }
  }

  std::string domain_sel() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }
  std::string node_sel(int n) { return "ZEQ.PeerNode::Name=='" + node_name(n) + "'"; }
  fs::path refusal(int n) { return var(n) / "coord.refuse"; }
  std::vector<std::string> asked(int n) { return lines_of(read_file(var(n) / "coord.log")); }
  int node_state(int on, int of) {
    std::string l = list(on, node_sel(of) + "::::OpState");
    return l.rfind("OpState::", 0) == 0 ? std::atoi(l.c_str() + 9) : -1;
  }

  void bring_online() {
    std::string names;
    for (int n = 1; n <= node_count(); ++n) names += (names.empty() ? "" : ",") + node_name(n);
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", domain_sel()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 420s)) << logs(1) << logs(3);
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 180s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    }
    // Each manager looks for the coordinating classes once its domain is online.
    std::string id = domain_id(1, kName);
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(wait_until(
          [&] {
            return (manager_trace(n) + manager_trace(n, id))
                       .find("class ZEQ.TestCoordinator coordinates its configuration") != std::string::npos;
          },
          120s, 1s))
          << "node " << n << "\n" << manager_trace(n);
    }
  }
};

TEST_F(ConfigCoordination, ARefusalKeepsTheNodeAndTheDomainOnlineEverywhereUntilTheClassAgrees) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  std::string stopNode3 = "1 " + std::string(kName) + " " + node_name(3);
  std::string stopDomain = "0 " + std::string(kName) + " -";

  // Stopping node 3 while the class refuses on node 2.
  write(refusal(2), "jobs of the product still run on the node\n");
  // The node that gives the command learns only that a node refused.
  auto r = cmd(1, "resstop-api", {"-s", node_sel(3)});
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("2632-110"), std::string::npos) << r.output;
  EXPECT_EQ(asked(2), std::vector<std::string>{stopNode3}) << "node 2's class";
  // Nothing changes anywhere (given time to, had the stop gone through).
  std::this_thread::sleep_for(10s);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(count_online(n, "ZEQ.PeerNode"), 3) << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    EXPECT_EQ(domain_state(n, kName), 1) << "node " << n;
  }

  // Agreed: the stop goes through and every node sees node 3 offline.
  fs::remove(refusal(2));
  for (int n = 1; n <= 3; ++n) fs::remove(var(n) / "coord.log");
  r = cmd(1, "resstop-api", {"-s", node_sel(3)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until([&] { return domain_state(3, kName) == 2; }, 240s, 2s)) << logs(3);
  for (int n : {1, 2})
    EXPECT_TRUE(wait_until([&] { return node_state(n, 3) == 2 && count_online(n, "ZEQ.PeerNode") == 2; }, 120s, 1s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(asked(n), std::vector<std::string>{stopNode3}) << "node " << n;

  // Stopping the domain while the class refuses on node 2, where the
  // command is given: the administrator reads the class and its reason.
  write(refusal(2), "the product holds the domain\n");
  for (int n : {1, 2}) fs::remove(var(n) / "coord.log");
  r = cmd(2, "resstop-api", {"-s", domain_sel()});
  EXPECT_FALSE(r.ok()) << r.output;
  for (const char* part : {"2632-054", "ZEQ.TestCoordinator", "the product holds the domain"})
    EXPECT_NE(r.output.find(part), std::string::npos) << part << " missing from " << r.output;
  for (int n : {1, 2}) EXPECT_EQ(asked(n), std::vector<std::string>{stopDomain}) << "node " << n;
  std::this_thread::sleep_for(10s);
  for (int n : {1, 2}) EXPECT_EQ(domain_state(n, kName), 1) << "node " << n;

  fs::remove(refusal(2));
  for (int n : {1, 2}) fs::remove(var(n) / "coord.log");
  r = cmd(2, "resstop-api", {"-s", domain_sel()});
  ASSERT_TRUE(r.ok()) << r.output << logs(2);
  EXPECT_TRUE(wait_domain_state({1, 2, 3}, kName, 2, 240s)) << logs(1) << logs(2);
  for (int n : {1, 2}) EXPECT_EQ(asked(n), std::vector<std::string>{stopDomain}) << "node " << n;
}

}  // namespace
