// A peer domain of three namespace nodes split by a partition and healed: the
// side without quorum gives way and rejoins, so one daemon group remains;
// removed while online, the domain leaves every node.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <set>

namespace {

using namespace pdtest;

class PeerDomainPartition : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "pdom";

  std::string select() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }

  // The domain's OpQuorumState on node n (-1 when it lists none).
  int quorum(int n) {
    std::vector<std::string> l = lines_of(list(n, select() + "::OpQuorumState"));
    if (l.size() != 1 || l[0].rfind("OpQuorumState::", 0) != 0) return -1;
    return std::atoi(l[0].c_str() + 15);
  }
  // The node numbers of node n's group daemon: which node established its
  // domain ("" when it names none) and the providers of the manager's group.
  std::string established_by(int n) {
    std::string s = opctl(n, {"status", "kzpeergrp", "-l"}).output;
    std::size_t at = s.find("Domain established by node ");
    return at == std::string::npos ? "" : s.substr(at + 27, s.find('\n', at) - at - 27);
  }
  int manager_providers(int n) {
    std::istringstream in(opctl(n, {"status", "kzpeergrp", "-l"}).output);
    for (std::string l; std::getline(in, l);) {
      std::istringstream w(l);
      std::string name;
      int providers = -1;
      if (w >> name >> providers && name == "ZEQ.DomainMgr") return providers;
    }
    return -1;
  }
  // Whether every node of `nodes` has the domain online with every one of
  // `online` and quorum state `q`.
  bool settled(const std::vector<int>& nodes, int online, int q) {
    for (int n : nodes)
      if (domain_state(n, kName) != 1 || count_online(n, "ZEQ.PeerNode") != online || quorum(n) != q) return false;
    return true;
  }
  std::string states() {
    std::string s;
    for (int n = 1; n <= 3; ++n)
      s += "node " + std::to_string(n) + ": domain " + std::to_string(domain_state(n, kName)) + ", quorum " +
           std::to_string(quorum(n)) + ", nodes " + list(n, "ZEQ.PeerNode::::Name::OpState") + "group: '" +
           established_by(n) + "', " + std::to_string(manager_providers(n)) + " providers\n";
    return s;
  }
};

TEST_F(PeerDomainPartition, TheSideWithoutQuorumRejoinsAndRemovalReachesEveryNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) +
                                  "," + node_name(2) + "," + node_name(3) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  std::string id = domain_id(1, kName);
  ASSERT_EQ(id.size(), 22u) << r.output;
  r = cmd(1, "resstart-api", {"-s", select()});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return settled({1, 2, 3}, 3, 0); }, 360s, 2s)) << states() << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return established_by(1) != "" && manager_providers(1) == 3; }, 60s)) << states();
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(read_file(tav(n) / "errlog").find("DOMAINMGR_MERGE_ST"), std::string::npos) << "node " << n;

  // Node 1 alone loses quorum; nodes 2 and 3 keep it and see node 1 go.
  h().partition({1}, {2, 3});
  EXPECT_TRUE(wait_until([&] { return settled({2, 3}, 2, 0); }, 120s, 1s)) << states();
  EXPECT_TRUE(wait_until([&] { return quorum(1) == 2 && count_online(1, "ZEQ.PeerNode") == 1; }, 120s, 1s))
      << states();
  EXPECT_TRUE(wait_until([&] { return established_by(1) != established_by(2); }, 60s)) << states();

  // Healed: the group daemons meet, node 1's side gives way (its entry 11)
  // and rejoins the others' group; the survivors log no merge.
  h().heal();
  EXPECT_TRUE(wait_until([&] { return read_file(tav(1) / "errlog").find("DOMAINMGR_MERGE_ST") != std::string::npos; },
                         180s, 1s))
      << states() << logs(1);
  EXPECT_TRUE(wait_until([&] { return settled({1, 2, 3}, 3, 0); }, 300s, 2s))
      << states() << logs(1) << logs(2);
  EXPECT_TRUE(wait_until(
      [&] {
        std::set<std::string> leaders;
        for (int n = 1; n <= 3; ++n) {
          if (manager_providers(n) != 3) return false;
          leaders.insert(established_by(n));
        }
        return leaders.size() == 1 && !leaders.begin()->empty();
      },
      120s, 1s))
      << states();
  for (int n : {2, 3})
    EXPECT_EQ(read_file(tav(n) / "errlog").find("DOMAINMGR_MERGE_ST"), std::string::npos) << "node " << n;
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(read_file(cfg(n) / "current_cluster"), id + "\n") << "node " << n;

  // Removed from node 2 while online: every node loses the definition.
  r = cmd(2, "resremove-api", {"-s", select()});
  EXPECT_TRUE(r.ok()) << r.output << logs(2);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return domain_id(n, kName).empty(); }, 240s, 1s))
        << "node " << n << " keeps " << read_file(cfg(n) / "clusters") << logs(n);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(var(n) / id); }, 60s)) << "node " << n;
    EXPECT_FALSE(fs::exists(cfg(n) / "DomainMgr-online.autostart")) << "node " << n;
    EXPECT_TRUE(wait_until([&] { return list(n, "ZEQ.PeerDomain::::Name").find(kName) == std::string::npos; }, 60s))
        << "node " << n << ": " << list(n, "ZEQ.PeerDomain::::Name");
    EXPECT_TRUE(wait_until(
        [&] {
          std::string s = opctl(n, {"status"}).output;
          return s.find("kzpulsar") == std::string::npos && s.find("kzpeergrp") == std::string::npos;
        },
        60s))
        << "node " << n << " still defines the domain's subsystems\n" << opctl(n, {"status"}).output;
    // The removal reaches a node twice (its own and a member's request for
    // the nodes it counts outside the group): the manager survives both.
    EXPECT_FALSE(fs::exists(var(n) / "IW" / "run" / "mc" / "core")) << "node " << n << ": the domain manager faulted";
  }
}

}  // namespace
