// The daemon group of a peer domain across three hosts, driven on each
// node's domain manager: the three daemons join one group with one leader; a
// configuration update proposed on a node that does not lead, larger than one
// segment, is committed on every node (the replicated machines list and the
// configuration version agree everywhere); an update that needs the
// domain's configuration quorum is rejected on every node and the proposer
// hears why from the voters; a node's critical-resource state reaches every
// node; the host and adapter memberships of the group daemon reach every
// node; and when the leader's daemon is killed the survivors pick a new
// leader and the next proposal goes through.
#include "tests/domainmgrd/cluster/daemon_group_cluster.h"

namespace {

using namespace dmgtest;
using namespace std::chrono_literals;

// 5000 bytes: three segments of the daemon group's format.
std::string machines_list(char fill) {
  std::string s = "*InstanceNumber=2\n*configId=7\n";
  while (s.size() < 5000) s += std::string(79, fill) + "\n";
  s.resize(5000);
  return s;
}

class DaemonGroup : public DaemonGroupCluster {
 protected:
  void join_all() {
    for (int n = 1; n <= 3; ++n) {
      std::string r = send(n, std::string("join ") + peerstest::kDomain + " 60");
      ASSERT_EQ(r.rfind("ok", 0), 0u) << "node " << n << " could not join: " << r << "\n" << logs(n);
    }
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(wait_members(n, 3, 60s)) << "node " << n << " does not see three daemons: " << state(n).text;
  }
  int not_leader() {
    int leader = state(1).leader;
    for (int n = 1; n <= 3; ++n)
      if (n != leader) return n;
    return 1;
  }
  std::string machine_file(int n) { return read(domain_dir(n) / "cfg/machine.lst"); }
  fs::path staged(const std::string& content) {
    fs::path p = h().root() / ("proposal." + std::to_string(++proposals_));
    std::ofstream(p) << content;
    return p;
  }
  int proposals_ = 0;
};

TEST_F(DaemonGroup, UpdatesAgreedOrRejectedEverywhereAndNodeStatesSpread) {
  join_all();
  GroupState first = state(1);
  ASSERT_GE(first.leader, 1);
  for (int n = 2; n <= 3; ++n) EXPECT_EQ(state(n).leader, first.leader) << "the nodes disagree on the group's leader";

  // A multi-segment update from a node that does not lead, quorum waived.
  int from = not_leader();
  std::string content = machines_list('a');
  std::string r = send(from, "propose 3 1 " + staged(content).string());
  ASSERT_EQ(r, "ok approved") << logs(from);
  unsigned long long version = state(from).version;
  EXPECT_GT(version, first.version);
  // Each node commits on its own notice of the approval, which may come a
  // little after the proposer's.
  auto committed = [&](int n, const std::string& text) {
    cluster::Harness::wait_until([&] { return machine_file(n) == text; }, 10s, 100ms);
    return machine_file(n);
  };
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(committed(n, content), content) << "node " << n << " did not commit the machines list";
    cluster::Harness::wait_until([&] { return state(n).version == version; }, 10s, 100ms);
    EXPECT_EQ(state(n).version, version) << "node " << n << " has another configuration version";
  }

  // The same with the topology's extra commit phase.
  std::string second = machines_list('b');
  ASSERT_EQ(send(from, "propose 2 1 " + staged(second).string()), "ok approved") << logs(from);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(committed(n, second), second) << "node " << n;

  // Without the waiver the group needs configuration quorum: every node
  // refuses, nothing changes, and the proposer names the refusal.
  version = state(from).version;
  r = send(from, "propose 3 0 " + staged(machines_list('c')).string());
  EXPECT_EQ(r.rfind("error", 0), 0u) << r;
  EXPECT_NE(r.find("2632-111"), std::string::npos) << r;
  EXPECT_NE(r.find("2632-072"), std::string::npos) << r;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(machine_file(n), second) << "node " << n << " kept a rejected update";
    EXPECT_EQ(state(n).version, version) << "node " << n;
  }

  // The group daemon's own groups: every node is in the host membership and
  // every adapter in the adapter membership.
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(send(n, "subscribe", 400s), "ok") << "node " << n;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(cluster::Harness::wait_until(
        [&] {
          std::string nodes = state(n).nodes;
          for (int k = 1; k <= 3; ++k) {
            std::size_t at = nodes.find(std::to_string(k) + ":");
            if (at == std::string::npos || !(std::stoi(nodes.substr(at + 2, 2), nullptr, 16) & 0x08)) return false;
          }
          return true;
        },
        30s, 200ms))
        << "node " << n << " does not see every node's host membership: " << state(n).text;
    for (int k = 1; k <= 3; ++k)
      EXPECT_TRUE(cluster::Harness::wait_until([&] { return send(n, "adapter " + h().address(k), 5s) == "ok alive"; }, 30s))
          << "node " << n << " does not see node " << k << "'s adapter";
  }

  // Node 2's critical resources become active: every node's table says so.
  ASSERT_EQ(send(2, "critrsrc 1"), "ok");
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(cluster::Harness::wait_until(
        [&] {
          std::string nodes = state(n).nodes;
          std::size_t at = nodes.find("2:");
          return at != std::string::npos && (std::stoi(nodes.substr(at + 2, 2), nullptr, 16) & 0x02);
        },
        30s, 200ms))
        << "node " << n << " never heard node 2's state: " << state(n).text;
}

TEST_F(DaemonGroup, KilledLeaderIsReplacedAndTheNextProposalSucceeds) {
  join_all();
  int leader = state(1).leader;
  ASSERT_GE(leader, 1);
  ASSERT_LE(leader, 3);
  pid_t pid = manager_pid(leader);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  std::vector<int> survivors;
  for (int n = 1; n <= 3; ++n)
    if (n != leader) survivors.push_back(n);
  for (int n : survivors) {
    ASSERT_TRUE(wait_members(n, 2, 60s)) << "node " << n << " still counts the killed daemon: " << state(n).text;
    EXPECT_NE(state(n).leader, leader) << "node " << n;
  }
  EXPECT_EQ(state(survivors[0]).leader, state(survivors[1]).leader);
  std::string content = machines_list('d');
  ASSERT_EQ(send(survivors[1], "propose 3 1 " + staged(content).string()), "ok approved");
  for (int n : survivors) EXPECT_EQ(machine_file(n), content) << "node " << n;
}

}  // namespace
