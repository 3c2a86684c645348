// The domains a node has defined, as an administrator changes them with the
// resource commands on three namespace nodes running the installed daemons:
// a second domain defined on a member of an online domain is a definition
// only (the online domain's node tables, listings and commands stay as they
// were, and it cannot start beside it); the security node file of every node
// names exactly the domains and nodes it has; a removal whose clean-up fails
// answers the error and leaves the domain whole enough to remove again.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <set>

namespace {

using namespace pdtest;

using Domains = std::map<std::string, std::set<int>>;  // domain name -> node numbers of the fixture

class DomainDefinitions : public PeerDomainCluster {
 protected:
  std::string nodes_of(const std::vector<int>& nodes) {
    std::string names;
    for (int n : nodes) names += (names.empty() ? "" : ",") + node_name(n);
    return names;
  }
  cluster::ExecResult make(int on, const std::string& name, const std::vector<int>& nodes) {
    return cmd(on, "resmake-api", {"ZEQ.PeerDomain::Name::" + name + "::::NodeNames::{" + nodes_of(nodes) + "}"});
  }
  std::string sel(const std::string& name) { return "ZEQ.PeerDomain::Name=='" + name + "'"; }

  // What node n's security node file says: each domain named on a CLUSTER
  // line with the fixture's node numbers of the blocks that name it; "?" as a
  // domain when a block has no node id the fixture knows.
  Domains security_file(int n) {
    Domains out;
    std::istringstream in(read_file(cfg(n) / "dizur.nodeinfo"));
    int node = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string key;
      w >> key;
      std::vector<std::string> words;
      for (std::string x; w >> x;) words.push_back(x);
      if (key == "NAME:") {
        node = 0;
        std::uint64_t id = words.empty() ? 0 : std::strtoull(words.back().c_str(), nullptr, 16);
        for (int k = 1; k <= node_count(); ++k)
          if (id == node_id(k)) node = k;
        if ((n == node) != (!words.empty() && words[0] == "LOCALHOST")) out["?local"].insert(node);
      } else if (key == "CLUSTER:") {
        for (const std::string& d : words) out[node ? d : "?"].insert(node);
      }
    }
    return out;
  }
  // Every node's file as expected, within a minute (a removal through the
  // daemon group reaches the other nodes after its answer).
  void expect_security_files(const std::map<int, Domains>& want, const std::string& when) {
    for (const auto& [n, domains] : want)
      EXPECT_TRUE(wait_until([&, n = n, &domains = domains] { return security_file(n) == domains; }, 60s))
          << when << ": node " << n << "'s security node file:\n" << read_file(cfg(n) / "dizur.nodeinfo");
  }

  // The node numbers node n lists for the online domain in its scope.
  std::string peer_nodes(int n) { return cmd(n, "reslist-api", {"-n", "-s", "ZEQ.PeerNode::::Name::NodeIDs"}, 60s, "2").output; }
};

TEST_F(DomainDefinitions, ASecondDomainBesideAnOnlineOneAndTheSecurityNodeFile) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = make(1, "first", {1, 2});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  expect_security_files({{1, {{"first", {1, 2}}}}, {2, {{"first", {1, 2}}}}, {3, {}}}, "the first domain made");
  r = cmd(1, "resstart-api", {"-s", sel("first")});
  ASSERT_TRUE(r.ok()) << r.output;
  ASSERT_TRUE(wait_domain_state({1, 2}, "first", 1, 300s)) << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 2; }, 120s)) << logs(1);

  // What the online domain looks like on its nodes.
  std::string tables1 = read_file(cfg(1) / "kz_prm.nodes"), tables2 = read_file(cfg(2) / "kz_prm.nodes");
  ASSERT_NE(tables1, "");
  std::string nodes1 = peer_nodes(1), nodes2 = peer_nodes(2);
  ASSERT_NE(nodes1.find(node_name(2)), std::string::npos) << nodes1;
  auto still_as_it_was = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(read_file(cfg(1) / "kz_prm.nodes"), tables1);
    EXPECT_EQ(read_file(cfg(2) / "kz_prm.nodes"), tables2);
    EXPECT_EQ(peer_nodes(1), nodes1);
    EXPECT_EQ(peer_nodes(2), nodes2);
    EXPECT_EQ(domain_state(1, "first"), 1);
    EXPECT_EQ(domain_state(2, "first"), 1);
    // A command node 1 sends node 2's manager, and one the other way.
    auto a = cmd(1, "reslist-api", {"-s", "ZEQ.NetworkInterface::NodeNameList=={'" + node_name(2) + "'}::OpState"}, 60s, "2");
    EXPECT_TRUE(a.ok()) << a.output;
    a = cmd(2, "reslist-api", {"-s", "ZEQ.NetworkInterface::NodeNameList=={'" + node_name(1) + "'}::OpState"}, 60s, "2");
    EXPECT_TRUE(a.ok()) << a.output;
  };

  // A second domain, defined on node 1 (a member of the online one) over
  // node 1 and node 3, is a definition only.
  r = make(1, "second", {1, 3});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  still_as_it_was("the second domain defined");
  EXPECT_EQ(domain_state(1, "second"), 2);
  expect_security_files({{1, {{"first", {1, 2}}, {"second", {1, 3}}}}, {2, {{"first", {1, 2}}}}, {3, {{"second", {1, 3}}}}},
                        "the second domain made");

  // It cannot start while the first is online; a stop of it changes nothing.
  r = cmd(1, "resstart-api", {"-s", sel("second")});
  EXPECT_NE(r.output.find("2632-020"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("first"), std::string::npos) << r.output;
  still_as_it_was("the second domain's start refused");
  EXPECT_EQ(domain_state(3, "second"), 2);
  r = cmd(1, "resstop-api", {"-s", sel("second")});
  EXPECT_TRUE(r.ok()) << r.output;
  still_as_it_was("the second domain stopped");
  // An attribute of the offline definition set on this node: written here
  // (the client library refuses an attribute given twice before it is sent).
  r = cmd(1, "reschange-api", {"-s", sel("second") + "::TSPort::12401"});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  auto port = cmd(1, "reslist-api", {"-s", sel("second") + "::TSPort"}, 60s);
  EXPECT_NE(port.output.find("12401"), std::string::npos) << port.output;
  still_as_it_was("an attribute of the second domain set");

  // Removed: without Force refused, with Force gone from node 1 alone.
  r = cmd(1, "resremove-api", {"-s", sel("second")});
  EXPECT_NE(r.output.find("2632-033"), std::string::npos) << r.output;
  r = cmd(1, "resremove-api", {"-s", sel("second") + "::Force::1"});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_EQ(domain_id(1, "second"), "");
  still_as_it_was("the second domain removed");
  expect_security_files({{1, {{"first", {1, 2}}}}, {2, {{"first", {1, 2}}}}, {3, {{"second", {1, 3}}}}},
                        "the second domain removed on node 1");
  r = cmd(3, "resremove-api", {"-s", sel("second") + "::Force::1"});
  EXPECT_TRUE(r.ok()) << r.output << logs(3);
  expect_security_files({{3, {}}}, "the second domain removed on node 3");

  // Nodes added to and removed from the online domain.
  r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + node_name(3)}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  expect_security_files({{1, {{"first", {1, 2, 3}}}}, {2, {{"first", {1, 2, 3}}}}, {3, {{"first", {1, 2, 3}}}}},
                        "node 3 added");
  r = cmd(2, "resremove-api", {"-s", "ZEQ.PeerNode::Name=='" + node_name(3) + "'"}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  expect_security_files({{1, {{"first", {1, 2}}}}, {2, {{"first", {1, 2}}}}, {3, {}}}, "node 3 removed");

  // The online domain removed through the daemon group: gone everywhere.
  r = cmd(2, "resremove-api", {"-s", sel("first")});
  EXPECT_TRUE(r.ok()) << r.output << logs(2);
  for (int n : {1, 2}) EXPECT_TRUE(wait_until([&] { return domain_id(n, "first").empty(); }, 240s)) << logs(n);
  expect_security_files({{1, {}}, {2, {}}, {3, {}}}, "the online domain removed");
}

// A forced removal whose clean-up fails halfway (the domain list cannot be
// written again after the domain's tree went) answers the error and leaves
// the domain defined; the manager started again lists it, and the next
// forced removal takes everything away.
TEST_F(DomainDefinitions, AFailedCleanUpAnswersAnErrorAndCanBeFinished) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = make(3, "lone", {3});
  ASSERT_TRUE(r.ok()) << r.output << logs(3);
  std::string id = domain_id(3, "lone");
  ASSERT_EQ(id.size(), 22u);
  pid_t mgr = manager_pid(3);
  ASSERT_GT(mgr, 0);
  // The manager writes the list through "<list>.tmp": a directory there
  // makes that write fail.
  fs::path block = cfg(3) / "clusters.tmp";
  fs::create_directories(block / "x");
  r = cmd(3, "resremove-api", {"-s", sel("lone") + "::Force::1"});
  EXPECT_NE(r.exit_code(), 0) << r.output;
  EXPECT_NE(r.output.find("ERROR::"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("open"), std::string::npos) << "the failed step is named\n" << r.output;
  EXPECT_EQ(domain_state(3, "lone"), 2) << "the domain is still defined";
  EXPECT_EQ(domain_id(3, "lone"), id);
  EXPECT_EQ(security_file(3), (Domains{{"lone", {3}}}));
  fs::remove_all(block);

  // The manager's next start finds the domain as it was left.
  ::kill(mgr, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return domain_state(3, "lone") == 2; }, 120s)) << logs(3);
  EXPECT_NE(manager_pid(3), mgr);
  r = cmd(3, "resremove-api", {"-s", sel("lone") + "::Force::1"});
  EXPECT_TRUE(r.ok()) << r.output << logs(3);
  EXPECT_EQ(domain_id(3, "lone"), "");
  EXPECT_FALSE(fs::exists(var(3) / id));
  EXPECT_FALSE(fs::is_symlink(var(3) / "lone"));
  EXPECT_FALSE(fs::exists(cfg(3) / "DomainMgr.autostart"));
  EXPECT_EQ(security_file(3), Domains{});
  // The listing itself in the message: a stale line tells how it came.
  std::string listed = list(3, "ZEQ.PeerDomain::::Name");
  EXPECT_EQ(listed.find("lone"), std::string::npos) << listed << manager_trace(3) << logs(3);
}

}  // namespace
