// Nodes added to and removed from an online peer domain as an administrator
// does it with the resource commands, on three namespace nodes running the
// installed daemons: a one-node domain grows to three through the node class,
// each node trusts the others' keys and knows itself in the security node
// file, and a node that was taken offline is removed again; added once more
// by its address, it is listed by that address with a new node number; a
// node's new host key reaches the others once its node class is refreshed.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace pdtest;

constexpr const char* kName = "mdom";

class PeerNodeMembership : public PeerDomainCluster {
 protected:
  std::string sel(const std::string& cls, int n) {
    return cls + "::Name=='" + node_name(n) + "'";
  }
  // The PeerNode names node n lists.
  std::vector<std::string> nodes_listed(int n) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(list(n, "ZEQ.PeerNode::::Name")))
      if (l.rfind("Name::", 0) == 0) out.push_back(l.substr(6));
    std::sort(out.begin(), out.end());
    return out;
  }
  int node_number(int n, const std::string& id) {
    std::string nodedef = read_file(var(n) / id / "cfg/nodedef.cfg");
    return nodedef.empty() ? 0 : std::atoi(nodedef.c_str());
  }
  // How many refreshes node n's topology daemon has begun to apply.
  int topology_refreshes(int n) {
    int most = 0;
    for (const auto& e : fs::directory_iterator(logdir(n))) {
      // The domain's topology daemon's service logs: its subsystem's name first.
      const std::string file = e.path().filename().string();
      if (file.rfind("kzpulsar.", 0) != 0 && file.rfind("pulsar.", 0) != 0) continue;
      std::string t = read_file(e.path());
      int c = 0;
      for (std::size_t at = 0; (at = t.find("Starting daemon refresh", at)) != std::string::npos; ++at) ++c;
      most = std::max(most, c);
    }
    return most;
  }
  // The topology daemons of the online nodes take the machines list of a
  // change after a quiet period; a node started before then would form a
  // daemon group of its own and join the domain only by a merge.
  void wait_topology_refresh(const std::vector<int>& nodes, const std::map<int, int>& before) {
    for (int n : nodes)
      EXPECT_TRUE(wait_until([&] { return topology_refreshes(n) > before.at(n); }, 90s, 1s))
          << "node " << n << "'s topology daemon took no new machines list";
  }
  // Starts node `n` of the domain from node `from` and waits until `from`
  // sees `nodes` nodes online (every one a member of the daemon group), then
  // until `n` does. Node n is left alone while it starts: a command there
  // while its monitoring daemon restarts in the domain starts a second
  // domain manager beside the one bringing it online.
  void start_node(int from, int n, int nodes) {
    auto r = cmd(from, "resstart-api", {"-s", sel("ZEQ.PeerNode", n)});
    ASSERT_TRUE(r.ok()) << r.output << logs(from);
    for (int x : {from, n})
      ASSERT_TRUE(wait_until([&] { return count_online(x, "ZEQ.PeerNode") == nodes; }, 300s, 2s))
          << "node " << x << ": " << list(x, "ZEQ.PeerNode::::Name::OpState") << logs(x) << logs(n);
    EXPECT_EQ(domain_state(n, kName), 1);
  }
};

TEST_F(PeerNodeMembership, AddedThroughTheLeaderTrustedAndRemovedWhenOffline) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  std::string id = domain_id(1, kName);
  ASSERT_EQ(id.size(), 22u) << read_file(cfg(1) / "clusters");
  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1}, kName, 1, 300s)) << logs(1);

  // Node 2 through the only node, which leads.
  std::map<int, int> refreshes{{1, topology_refreshes(1)}, {2, 0}};
  r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + node_name(2)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  EXPECT_EQ(nodes_listed(1), (std::vector<std::string>{node_name(1), node_name(2)}));
  EXPECT_EQ(domain_id(2, kName), id) << read_file(cfg(2) / "clusters");
  EXPECT_EQ(node_number(2, id), 2);
  wait_topology_refresh({1}, refreshes);
  start_node(1, 2, 2);
  if (HasFatalFailure()) return;

  // Node 3 named twice beside an unreachable name: without the continue flag
  // nothing is added; with it node 3 is, once, and both problems are listed.
  std::string nobody = h().address(1).substr(0, h().address(1).rfind('.')) + ".201";
  std::string add3 =
      "ZEQ.PeerNode::Name::" + node_name(3) + "::::NodeNames::{" + node_name(3) + "," + nobody + "}::NodeNumbers::{}";
  r = cmd(1, "resmake-api", {add3 + "::ContinueOnError::0"});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-077"), std::string::npos) << r.output << logs(1);
  EXPECT_NE(r.output.find(nobody), std::string::npos) << r.output;
  EXPECT_EQ(nodes_listed(1).size(), 2u);
  EXPECT_EQ(domain_id(3, kName), "");

  refreshes = {{1, topology_refreshes(1)}, {2, topology_refreshes(2)}};
  r = cmd(1, "resmake-api", {add3 + "::ContinueOnError::1"});
  EXPECT_NE(r.output.find("2632-074"), std::string::npos) << r.output << logs(1);
  EXPECT_NE(r.output.find("2632-067"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(nobody), std::string::npos) << r.output;
  EXPECT_EQ(domain_id(3, kName), id) << logs(1) << logs(3);
  EXPECT_EQ(node_number(3, id), 3);
  EXPECT_EQ(nodes_listed(1).size(), 3u) << list(1, "ZEQ.PeerNode::::Name");

  // A node already in the domain is refused and nothing changes.
  r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + node_name(3)});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-077"), std::string::npos) << r.output;
  EXPECT_EQ(nodes_listed(1).size(), 3u);

  wait_topology_refresh({1, 2}, refreshes);
  start_node(1, 3, 3);
  if (HasFatalFailure()) return;
  std::vector<std::string> all{node_name(1), node_name(2), node_name(3)};
  std::sort(all.begin(), all.end());
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return nodes_listed(n) == all; }, 60s)) << "node " << n;
    EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 120s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  }
  // Each node's trusted host list holds every other node's name and address
  // with that node's key, at rest read-only, with nothing left beside it.
  for (int n = 1; n <= 3; ++n) {
    fs::path thl = cas(n) / "k/t";
    std::map<std::string, std::string> live = live_thl(thl);
    for (int o = 1; o <= 3; ++o) {
      if (o == n) continue;
      std::string key = castest::key_blob(cas(o) / "k/p");
      EXPECT_EQ(live[node_name(o)], key) << "node " << n << " on " << node_name(o);
      EXPECT_EQ(live[h().address(o)], key) << "node " << n << " on " << h().address(o);
    }
    struct stat st {};
    ASSERT_EQ(::stat(thl.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "node " << n;
    EXPECT_FALSE(fs::exists(thl.string() + ".tmp")) << "node " << n;
    // The security node file marks the node itself.
    std::string sec = read_file(cfg(n) / "dizur.nodeinfo");
    EXPECT_NE(sec.find("NAME: LOCALHOST  " + node_name(n) + " "), std::string::npos) << "node " << n << "\n" << sec;
    for (int o = 1; o <= 3; ++o) {
      if (o == n) continue;
      EXPECT_NE(sec.find("NAME:  " + node_name(o) + " "), std::string::npos) << "node " << n << "\n" << sec;
    }
    EXPECT_NE(sec.find("CLUSTER: " + std::string(kName)), std::string::npos) << sec;
  }

  // An online node is not removed; offline, it leaves every node.
  r = cmd(1, "resremove-api", {"-s", sel("ZEQ.PeerNode", 3)});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-026"), std::string::npos) << r.output;
  EXPECT_EQ(nodes_listed(1), all);
  r = cmd(1, "resstop-api", {"-s", sel("ZEQ.PeerNode", 3)});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until(
      [&] { return list(1, sel("ZEQ.PeerNode", 3) + "::OpState") == "OpState::2\n"; }, 120s))
      << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(3);
  EXPECT_EQ(domain_state(1, kName), 1) << "the node that asked for the stop went offline itself";
  EXPECT_EQ(count_online(2, "ZEQ.PeerNode"), 2) << list(2, "ZEQ.PeerNode::::Name::OpState");
  r = cmd(1, "resremove-api", {"-s", sel("ZEQ.PeerNode", 3)});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  std::vector<std::string> two{node_name(1), node_name(2)};
  std::sort(two.begin(), two.end());
  for (int n = 1; n <= 2; ++n)
    EXPECT_TRUE(wait_until([&] { return nodes_listed(n) == two; }, 60s)) << "node " << n;
  EXPECT_TRUE(wait_until([&] { return domain_id(3, kName).empty(); }, 60s))
      << "the removed node keeps the domain\n" << read_file(cfg(3) / "clusters") << logs(3);
  // Its addresses are trusted no more, on the node that removed it (once it
  // had told it) as on the other.
  for (int n = 1; n <= 2; ++n)
    EXPECT_TRUE(wait_until([&] { return live_thl(cas(n) / "k/t").count(h().address(3)) == 0; }, 30s))
        << "node " << n << " still trusts " << h().address(3);

  // Added again, by its address: it is named as it was named, and its number
  // is one never given before, not the one it had: the add of three names
  // above (node 3 twice and one that does not answer) gave out 3 to 5.
  const std::string addr3 = h().address(3);
  // Its address is trusted again first, as the administrator's trust step
  // does for a node added by its address.
  castest::trust(cas(1) / "k/t", addr3, castest::key_blob(cas(3) / "k/p"));
  r = cmd(1, "resmake-api", {"ZEQ.PeerNode::Name::" + addr3});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  std::vector<std::string> again{node_name(1), node_name(2), addr3};
  std::sort(again.begin(), again.end());
  EXPECT_EQ(nodes_listed(1), again);
  EXPECT_EQ(node_number(3, id), 6);
  r = cmd(1, "resremove-api", {"-s", "ZEQ.PeerNode::Name=='" + addr3 + "'"});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until([&] { return nodes_listed(1) == two; }, 60s)) << list(1, "ZEQ.PeerNode::::Name");

  // Node 2 gets another host key; a refresh of the node class there has the
  // domain take it within a minute, not at the next hourly look.
  const std::string newKey = castest::key_blob(cas(3) / "k/p");
  ASSERT_NE(newKey, castest::key_blob(cas(2) / "k/p"));
  fs::copy_file(cas(3) / "k/p", cas(2) / "k/p", fs::copy_options::overwrite_existing);
  r = cmd(2, "resrefresh-api", {"-c", "ZEQ.PeerNode"});
  EXPECT_TRUE(r.ok()) << r.output << logs(2);
  EXPECT_TRUE(wait_until([&] { return live_thl(cas(1) / "k/t")[node_name(2)] == newKey; }, 75s, 2s))
      << "node 1 does not trust node 2's new key" << logs(2);
}

}  // namespace
