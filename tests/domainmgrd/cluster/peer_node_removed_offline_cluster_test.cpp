// A node removed from its peer domain while it was down, on four namespace
// nodes running the installed daemons: when it starts again by itself it
// finds the newer configuration without it and drops its own definition of
// the domain, and only its own; a node that was offline during the removal
// still lists it, would take a removal from it, and keeps the domain.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

constexpr const char* kName = "rdom";
constexpr int kRemoved = 3;  // goes down, is removed, starts again
constexpr int kBehind = 2;   // offline while the removal is made

class RemovedWhileDown : public PeerDomainCluster {
 protected:
  int node_count() override { return 4; }
  std::string node_sel(int n) { return "ZEQ.PeerNode::Name=='" + node_name(n) + "'"; }
  std::string states() {
    std::string s;
    for (int n = 1; n <= node_count(); ++n)
      s += "node " + std::to_string(n) + ": domain " + std::to_string(domain_state(n, kName)) + " id '" +
           domain_id(n, kName) + "', nodes " + list(n, "ZEQ.PeerNode::::Name::OpState") + "\n";
    return s;
  }
};

TEST_F(RemovedWhileDown, TheRemovedNodeDropsItsOwnDefinitionAndNoPeerBehindLosesTheDomain) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string names;
  for (int n = 1; n <= 4; ++n) names += (n > 1 ? "," : "") + node_name(n);
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  const std::string id = domain_id(1, kName);
  ASSERT_EQ(id.size(), 22u) << read_file(cfg(1) / "clusters");
  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3, 4}, kName, 1, 420s)) << states() << logs(1);
  for (int n = 1; n <= 4; ++n)
    ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 4; }, 180s)) << states();

  // The node goes down as a machine does (it keeps its automatic start);
  // then another is stopped: its manager still answers, its configuration
  // stays the one that lists the first.
  h().kill_node(kRemoved);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 240s, 2s)) << states();
  ASSERT_TRUE(fs::exists(cfg(kRemoved) / "DomainMgr-online.autostart"));
  r = cmd(1, "resstop-api", {"-s", node_sel(kBehind)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return domain_state(kBehind, kName) == 2 && count_online(1, "ZEQ.PeerNode") == 2; },
                         300s, 2s))
      << states() << logs(kBehind);

  // Two of four are up: the removal is forced.
  r = cmd(1, "resremove-api", {"-s", node_sel(kRemoved) + "::Force::1"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return list(4, "ZEQ.PeerNode::::Name").find(node_name(kRemoved)) == std::string::npos; },
                         60s))
      << states();
  EXPECT_EQ(domain_id(kRemoved, kName), id) << "the node that was down lost the domain while down";
  EXPECT_EQ(domain_id(kBehind, kName), id) << states();

  // Started again, the node comes up by itself, learns it was removed and
  // drops the domain.
  restart_node(kRemoved);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_until([&] { return domain_id(kRemoved, kName).empty(); }, 420s, 2s))
      << "the removed node keeps the domain\n" << states() << logs(kRemoved);
  EXPECT_FALSE(fs::exists(cfg(kRemoved) / "DomainMgr-online.autostart"));

  // The offline node, whose configuration still names it, keeps the domain
  // and comes online in it again.
  EXPECT_FALSE(wait_until([&] { return domain_id(kBehind, kName).empty(); }, 30s, 1s))
      << "the removed node had the node behind drop the domain\n" << logs(kBehind) << logs(kRemoved);
  r = cmd(1, "resstart-api", {"-s", node_sel(kBehind)});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until([&] { return domain_state(kBehind, kName) == 1 && count_online(1, "ZEQ.PeerNode") == 3; },
                         300s, 2s))
      << states() << logs(kBehind);
}

}  // namespace
