// The peer-domain class's answers to creations and removals that meet
// another host or a running change, on three namespace nodes running the
// installed daemons, driven with the resource commands:
//  - a trusted host outside the domain (node 3) cannot remove the online
//    domain of node 1 and node 2 through node 1; it stays online
//    everywhere; node 2, a node of it, can;
//  - a forced removal on node 1 while its start waits in the online
//    propagation (node 2 and node 3 cut off) is refused busy; the manager
//    keeps running and the domain stays defined;
//  - a creation answers once: one that fails on a node (node 3 refuses the
//    configuration) answers its error and leaves nothing anywhere; one made
//    from a node outside it answers after that node's own files are gone
//    and leaves the domain on its nodes;
//  - node 1 runs a connectivity test for another host only when it can
//    vouch for it: node 3 once it harvested node 1 for a domain it makes,
//    never node 2, which asked nothing of it.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

namespace {

using namespace pdtest;

class DomainRequests : public PeerDomainCluster {
 protected:
  std::string sel(const std::string& name) { return "ZEQ.PeerDomain::Name=='" + name + "'"; }
  cluster::ExecResult make(int on, const std::string& name, const std::vector<int>& nodes) {
    std::string names;
    for (int n : nodes) names += (names.empty() ? "" : ",") + node_name(n);
    return cmd(on, "resmake-api", {"ZEQ.PeerDomain::Name::" + name + "::::NodeNames::{" + names + "}"});
  }
  // A command run on node n against node `contact`'s monitoring daemon, as
  // the root user of node n (the daemon there authenticates its host).
  cluster::ExecResult cmd_through(int n, int contact, const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), cluster::Harness::program(program));
    return h().exec(n,
                    {.argv = args,
                     .env = {{"KZ_TAV_VAR_DIR", var(n).string()},
                             {"KZ_CFG_DIR", cfg(n).string()},
                             {"KZ_MANAGEMENT_SCOPE", "1"},
                             {"NLSPATH", "/nonexistent/%N"},
                             {"KZ_CAS_SOCKETDIR", (cas(n) / "s").string()},
                             {"KZ_CONTACT", h().address(contact)},
                             {"KZ_TAV_TCP_PORT", std::to_string(kTavTcpPort)}}},
                    300s);
  }
  // The connectivity test node n asks of node `server`: "status <n>" or
  // "error <number> <text>".
  std::string connectivity(int n, int server, const std::string& source, const std::string& target) {
    auto r = h().exec(n,
                      {.argv = {cluster::Harness::program("dmg_connectivity_request"), h().address(server), source,
                                target},
                       .env = {{"KZ_TAV_VAR_DIR", var(n).string()},
                               {"KZ_CFG_DIR", cfg(n).string()},
                               {"KZ_CAS_SOCKETDIR", (cas(n) / "s").string()},
                               {"KZ_TAV_TCP_PORT", std::to_string(kTavTcpPort)}}},
                      120s);
    return r.output;
  }
  // The domain trees (22-character identifiers) under node n's tree.
  std::vector<std::string> domain_trees(int n) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(var(n), ec))
      if (e.path().filename().string().size() == 22 && e.is_directory()) out.push_back(e.path().filename().string());
    return out;
  }
  // What the framework traces when a request is answered twice or after its end.
  bool answered_twice(int n) {
    std::string t = read_file(var(n) / "IW/log/mc/ZEQ.DomainMgr/trace");
    return t.find("ended twice") != std::string::npos || t.find("after the response ended") != std::string::npos;
  }
};

TEST_F(DomainRequests, ATrustedHostOutsideTheOnlineDomainCannotRemoveIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = make(1, "d", {1, 2});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  r = cmd(1, "resstart-api", {"-s", sel("d")});
  ASSERT_TRUE(r.ok()) << r.output;
  ASSERT_TRUE(wait_domain_state({1, 2}, "d", 1, 300s)) << logs(1) << logs(2);

  // Node 3 is trusted by both, and is no node of the domain.
  r = cmd_through(3, 1, "resremove-api", {"-s", sel("d")});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-013"), std::string::npos) << "the removal by a host outside the domain\n" << r.output;
  // A removal through the daemon group would reach the nodes within seconds.
  std::this_thread::sleep_for(15s);
  for (int n : {1, 2}) {
    EXPECT_EQ(domain_state(n, "d"), 1) << "node " << n << " after the refused removal\n" << logs(n);
    EXPECT_NE(domain_id(n, "d"), "") << "node " << n << " lost the definition";
  }

  // Node 2, a node of the domain, removes it through node 1: gone everywhere.
  r = cmd_through(2, 1, "resremove-api", {"-s", sel("d")});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  for (int n : {1, 2}) EXPECT_TRUE(wait_until([&] { return domain_id(n, "d").empty(); }, 240s)) << logs(n);
}

TEST_F(DomainRequests, AForcedRemovalDuringTheOnlinePropagationIsRefusedBusy) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = make(1, "p", {1, 2, 3});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  std::string id = domain_id(1, "p");
  ASSERT_EQ(id.size(), 22u);
  pid_t mgr = manager_pid(1);
  ASSERT_GT(mgr, 0);

  // Node 1 alone: its start waits in the propagation for a quorum that
  // cannot come (two minutes for the default quorum type).
  h().cut(2);
  h().cut(3);
  cluster::Proc start = h().spawn(1, {.argv = {cluster::Harness::program("resstart-api"), "-s", sel("p")},
                                      .env = {{"KZ_TAV_VAR_DIR", var(1).string()},
                                              {"KZ_CFG_DIR", cfg(1).string()},
                                              {"KZ_MANAGEMENT_SCOPE", "1"},
                                              {"NLSPATH", "/nonexistent/%N"},
                                              {"KZ_CAS_SOCKETDIR", (cas(1) / "s").string()}},
                                      .name = "resstart"});
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(h().running(start)) << "the start ended before the removal: " << read_file(h().log_path(start));

  r = cmd(1, "resremove-api", {"-s", sel("p") + "::Force::1"});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-021"), std::string::npos) << "the forced removal during the online\n" << r.output;
  EXPECT_EQ(manager_pid(1), mgr) << "the manager ended\n" << logs(1);
  EXPECT_EQ(domain_id(1, "p"), id) << "the domain's definition went";
  EXPECT_TRUE(fs::is_directory(var(1) / id));

  // The start ends (with quorum or without), and the manager is still the same.
  h().heal();
  EXPECT_TRUE(h().wait(start, 300s).has_value()) << "the start did not end";
  EXPECT_EQ(manager_pid(1), mgr) << "the manager ended\n" << logs(1);
  EXPECT_NE(domain_state(1, "p"), -1) << "node 1 no longer lists the domain";
}

TEST_F(DomainRequests, ACreationAnswersOnceWhenItFailsAndWhenItsOriginatorIsNoMember) {
  if (IsSkipped() || HasFatalFailure()) return;
  pid_t mgr = manager_pid(1);
  if (mgr <= 0) {
    ASSERT_TRUE(cmd(1, "reslist-api", {"-s", "ZEQ.PeerDomain::::Name"}, 60s).exit_code() <= 6);
    mgr = manager_pid(1);
  }
  ASSERT_GT(mgr, 0) << logs(1);

  // Node 3 holds a folder where the domain's link would go: it refuses the
  // configuration, and the creation fails after the others took it.
  fs::create_directories(var(3) / "once/keep");
  auto r = make(1, "once", {1, 2, 3});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("2632-045"), std::string::npos) << r.output << logs(1) << logs(3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(domain_id(n, "once"), "") << "node " << n << " kept the failed domain";
    EXPECT_EQ(domain_trees(n), std::vector<std::string>{}) << "node " << n << " kept a domain tree";
  }
  EXPECT_FALSE(fs::is_symlink(var(1) / "once"));
  EXPECT_TRUE(fs::is_directory(var(3) / "once/keep")) << "node 3's folder was touched";
  EXPECT_EQ(list(1, "ZEQ.PeerDomain::::Name").find("once"), std::string::npos);
  EXPECT_FALSE(answered_twice(1)) << "the failed creation was answered twice\n" << manager_trace(1);

  // Made by node 1 over node 2 and node 3 only: when the answer comes node 1
  // has no file of it left, and the domain is on its nodes, to stay.
  r = make(1, "apart", {2, 3});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  EXPECT_EQ(domain_trees(1), std::vector<std::string>{}) << "node 1 kept the tree of a domain it is not in";
  EXPECT_FALSE(fs::exists(fs::symlink_status(var(1) / "apart")));
  EXPECT_EQ(domain_id(1, "apart"), "");
  std::this_thread::sleep_for(5s);
  for (int n : {2, 3}) {
    EXPECT_EQ(domain_id(n, "apart").size(), 22u) << "node " << n << " lost the domain made\n" << logs(n);
    EXPECT_EQ(domain_state(n, "apart"), 2) << logs(n);
  }
  EXPECT_FALSE(answered_twice(1)) << "a request of node 1 was answered twice\n" << manager_trace(1);
  EXPECT_EQ(manager_pid(1), mgr) << "the manager ended\n" << logs(1);
}

TEST_F(DomainRequests, ConnectivityTestsRunOnlyForAHostBringingTheNodeIntoADomain) {
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string from1 = h().address(1), to2 = h().address(2);
  // Trusted, but asking for nothing else: refused.
  std::string r = connectivity(3, 1, from1, to2);
  EXPECT_NE(r.find("2632-013"), std::string::npos) << "before any harvest\n" << r;

  // Node 3 makes a domain over node 1 and itself: it harvested node 1, and
  // node 1 now runs its test (node 2 answers node 1's pings).
  auto made = make(3, "v", {1, 3});
  ASSERT_TRUE(made.ok()) << made.output << logs(3);
  r = connectivity(3, 1, from1, to2);
  EXPECT_EQ(r, "status 1\n") << "for the host that brings node 1 into its domain\n" << r << logs(1);
  // A target that does not answer: the test says so.
  r = connectivity(3, 1, from1, "10.255.255.1");
  EXPECT_EQ(r, "status 0\n") << r;

  // Node 2 harvested nothing on node 1: still refused.
  r = connectivity(2, 1, from1, to2);
  EXPECT_NE(r.find("2632-013"), std::string::npos) << "for a host that asked nothing of node 1\n" << r;
}

}  // namespace
