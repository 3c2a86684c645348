// A peer domain of three namespace nodes split by a partition and healed: the
// side without quorum gives way and rejoins, so one daemon group remains;
// removed while online, the domain leaves every node. Four nodes split in
// halves: both members of the half that gives way rejoin, neither with its
// monitoring daemon's end counted by the controller as a failure.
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
    for (int n = 1; n <= node_count(); ++n)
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

// Four nodes split into halves of two: neither has quorum, and the half
// without node 1 gives way at the heal (the lower node numbers win a tie).
// Only one node of that half (the one the group daemon's notice names)
// decides the dissolve; the other's group daemon just ends under it. On both,
// the monitoring daemon's end that follows is the domain's doing, and the
// controller must not count it toward giving the daemon up (five such ends
// and a flapping link would leave the node without it).
class PeerDomainHalves : public PeerDomainPartition {
 protected:
  int node_count() override { return 4; }
};

TEST_F(PeerDomainHalves, NeitherMemberOfTheHalfThatGivesWayHasItsMonitoringDaemonCountedAsFailing) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string names = node_name(1);
  for (int n = 2; n <= 4; ++n) names += "," + node_name(n);
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", select()});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return settled({1, 2, 3, 4}, 4, 0); }, 360s, 2s)) << states() << logs(3) << logs(4);

  h().partition({1, 2}, {3, 4});
  ASSERT_TRUE(wait_until(
      [&] {
        for (int n = 1; n <= 4; ++n)
          if (count_online(n, "ZEQ.PeerNode") != 2) return false;
        return true;
      },
      120s, 1s))
      << states();
  h().heal();
  EXPECT_TRUE(wait_until([&] { return settled({1, 2, 3, 4}, 4, 0); }, 300s, 2s)) << states() << logs(3) << logs(4);
  std::string decided;
  for (int n : {3, 4}) {
    std::string log = read_file(rundir(n) / "opctl/log/opctlmd.log");
    EXPECT_EQ(log.find("kztav ended unasked"), std::string::npos)
        << "node " << n << "'s controller took the monitoring daemon's end at the merge for a failure\n"
        << log;
    if (read_file(tav(n) / "errlog").find("DOMAINMGR_MERGE_ST") != std::string::npos) decided += std::to_string(n);
  }
  EXPECT_EQ(decided.size(), 1u) << "one node of the half decides its dissolve: " << decided;
  for (int n : {1, 2})
    EXPECT_EQ(read_file(tav(n) / "errlog").find("DOMAINMGR_MERGE_ST"), std::string::npos) << "node " << n;
}

}  // namespace
