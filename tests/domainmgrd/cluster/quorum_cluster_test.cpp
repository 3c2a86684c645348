// The operational quorum of a peer domain as an administrator sees it with
// the resource commands, on namespace nodes running the installed daemons:
// a domain of quorum type VELDT takes its quorum from the outside group it
// names (not from the default group); four nodes with two up have a tie,
// and removing the two offline nodes gives the two that are up quorum at
// once; QuorumType changed through the node class is listed with the domain
// and read again when the domain manager restarts.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

class QuorumCluster : public PeerDomainCluster {
 protected:
  std::string name_ = "qdom";
  std::string domain_sel() { return "ZEQ.PeerDomain::Name=='" + name_ + "'"; }
  int quorum_state(int n) {
    std::vector<std::string> l = lines_of(cmd(n, "reslist-api", {"-s", domain_sel() + "::OpQuorumState"}, 60s).output);
    return l.size() == 1 && !l[0].empty() && l[0].find_first_not_of("0123456789") == std::string::npos ? std::stoi(l[0])
                                                                                                       : -1;
  }
  std::string states() {
    std::string s;
    for (int n = 1; n <= node_count(); ++n) s += std::to_string(quorum_state(n)) + (n < node_count() ? " " : "");
    return s;
  }
  bool all_states(int state, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          for (int n = 1; n <= node_count(); ++n)
            if (quorum_state(n) != state) return false;
          return true;
        },
        limit, 1s);
  }
  // The domain over every node, made on node 1 with `extra` options, online everywhere.
  void bring_online(const std::string& attrs = "", const std::string& extra = "") {
    std::string names;
    for (int n = 1; n <= node_count(); ++n) names += (n > 1 ? "," : "") + node_name(n);
    auto r = cmd(1, "resmake-api", {"ZEQ.PeerDomain::Name::" + name_ + attrs + "::::NodeNames::{" + names + "}" + extra});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", domain_sel()});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    std::vector<int> all;
    for (int n = 1; n <= node_count(); ++n) all.push_back(n);
    ASSERT_TRUE(wait_domain_state(all, name_, 1, 420s)) << logs(1) << logs(node_count());
    for (int n : all)
      ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == node_count(); }, 180s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  }
  std::string listed(int n, const std::string& option, const std::string& what) {
    std::vector<std::string> l = lines_of(cmd(n, "reslist-api", {option, what}, 60s, "2").output);
    return l.size() == 1 ? l[0] : "?";
  }
};

// ---------------------------------------------------------------- VELDT

class VeldtQuorum : public QuorumCluster {
 protected:
  fs::path state_file(const std::string& group) { return base(1) / ("quorum." + group); }
  cluster::Proc provider(const std::string& group, const std::string& state) {
    write(state_file(group), state);
    return h().spawn(1, {.argv = {cluster::Harness::program("dmg_quorum_provider"), group, state_file(group).string()},
                         .env = {{"COHORTD_SUPP_SOCK", (sock(1) / "g/client").string()}},
                         .name = "quorum." + group});
  }
};

// A domain of quorum type 3 whose quorum group is "ownq": pending until that
// group publishes a state, then the state the group publishes on every node,
// whatever the default group "QuorumMembership" says; pending again when the
// group's provider goes.
TEST_F(VeldtQuorum, ADomainOfItsOwnQuorumGroupFollowsThatGroup) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online("::QuorumType::3", "::QuorumGroupName::ownq");
  if (HasFatalFailure()) return;
  EXPECT_EQ(listed(1, "-c", "ZEQ.PeerNode::QuorumGroupName"), "ownq");
  EXPECT_TRUE(all_states(1, 30s)) << "quorum without a provider: " << states();

  // The default group says there is no quorum: this domain does not follow it.
  cluster::Proc other = provider("QuorumMembership", "2 1");
  ASSERT_TRUE(h().wait_for_line(other, "published 2 1", 60s)) << logs(1);
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(states(), "1 1 1") << "the domain followed the default quorum group";

  cluster::Proc own = provider("ownq", "0 1");
  ASSERT_TRUE(h().wait_for_line(own, "published 0 1", 60s)) << logs(1);
  EXPECT_TRUE(all_states(0, 60s)) << states() << logs(1);
  write(state_file("ownq"), "2 1");
  ASSERT_TRUE(h().wait_for_line(own, "published 2 1", 30s));
  EXPECT_TRUE(all_states(2, 60s)) << states();
  write(state_file("ownq"), "0 2");
  ASSERT_TRUE(h().wait_for_line(own, "published 0 2", 30s));
  EXPECT_TRUE(all_states(0, 60s)) << states();
  h().stop(own);
  EXPECT_TRUE(all_states(1, 60s)) << "the group's end left the quorum as it was: " << states();
  h().stop(other);
}

// ---------------------------------------------------------------- nodes and quorum type

class NodesAndQuorumType : public QuorumCluster {
 protected:
  int node_count() override { return 4; }
};

// QuorumType changed through the node class: listed with the domain on
// every node and kept by a restarted domain manager. Then two of the four
// nodes taken offline leave a tie (pending with the "Operator"
// tie-breaker), and removing them from the domain (forced: half of the
// nodes are no configuration quorum) gives the two others quorum at once.
TEST_F(NodesAndQuorumType, QuorumTypeIsKeptAndRemovingTheOfflineHalfGivesQuorum) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(all_states(0, 120s)) << states();
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(listed(n, "-s", domain_sel() + "::QuorumType"), "0") << "node " << n;

  auto r = cmd(3, "reschange-api", {"-c", "ZEQ.PeerNode::QuorumType::1"}, 120s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(3);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(wait_until([&] { return listed(n, "-c", "ZEQ.PeerNode::QuorumType") == "1"; }, 60s)) << "node " << n;
    EXPECT_TRUE(wait_until([&] { return listed(n, "-s", domain_sel() + "::QuorumType") == "1"; }, 30s))
        << "node " << n << " lists the domain's old quorum type";
  }
  pid_t before = manager_pid(2);
  ASSERT_GT(before, 0);
  ::kill(before, SIGKILL);
  ASSERT_TRUE(wait_until([&] { pid_t now = manager_pid(2); return now != 0 && now != before; }, 60s, 200ms)) << logs(2);
  ASSERT_TRUE(wait_domain_state({2}, name_, 1, 300s)) << logs(2);
  EXPECT_EQ(listed(2, "-s", domain_sel() + "::QuorumType"), "1") << "the restarted manager read the old quorum type";
  EXPECT_EQ(listed(2, "-c", "ZEQ.PeerNode::QuorumType"), "1");

  for (int n : {3, 4}) {
    r = cmd(1, "resstop-api", {"-s", "ZEQ.PeerNode::Name=='" + node_name(n) + "'"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
  }
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 2 && count_online(2, "ZEQ.PeerNode") == 2; }, 300s, 2s))
      << list(1, "ZEQ.PeerNode::::Name::OpState");
  ASSERT_TRUE(wait_until([&] { return quorum_state(1) == 1 && quorum_state(2) == 1; }, 60s)) << states();
  // Half of the nodes are no configuration quorum: the administrator forces
  // the removal.
  r = cmd(1, "resremove-api", {"-s", "ZEQ.PeerNode::Name=='" + node_name(3) + "' || Name=='" + node_name(4) + "'::Force::1"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  auto removed = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return quorum_state(1) == 0 && quorum_state(2) == 0; }, 10s))
      << "two of two nodes stay without quorum: " << quorum_state(1) << " " << quorum_state(2);
  EXPECT_LT(std::chrono::steady_clock::now() - removed, 10s);
  for (int n : {1, 2}) EXPECT_EQ(count_online(n, "ZEQ.PeerNode"), 2) << "node " << n;
}

}  // namespace
