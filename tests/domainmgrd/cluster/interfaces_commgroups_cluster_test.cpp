// The interfaces and communication groups of an online peer domain as an
// administrator sees and changes them with the resource commands, on three
// namespace nodes joined by two networks: each node's two interfaces form one
// communication group per subnet; an interface added on one node reaches
// every node's interface list within the harvest period (shortened here);
// groups are defined, changed (their heartbeat period reaches every node's
// topology daemon) and removed, and the changes the domain refuses are
// refused with their messages; the added interface's address changed and
// its link deleted are followed by every node, and interfaces' operational
// states follow the adapter membership or, unheartbeated, the kernel.
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"

#include <algorithm>
#include <set>

namespace {

using namespace pdtest;

constexpr const char* kName = "cgdom";
constexpr int kHarvestSeconds = 5;

struct Netif {
  std::string name, ip, group;
  unsigned hb = 0;
};

class InterfacesCommGroups : public PeerDomainCluster {
 protected:
  int network_count() override { return 2; }
  std::string extra_tavd_env() override { return " KZ_DMG_HARVEST_PERIOD=" + std::to_string(kHarvestSeconds); }

  // The interfaces node n lists, by address.
  std::map<std::string, Netif> interfaces(int n) {
    std::map<std::string, Netif> out;
    for (const std::string& l :
         lines_of(list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup::HeartbeatActive"))) {
      std::vector<std::string> w;
      for (std::size_t at = 0;;) {
        std::size_t e = l.find("::", at);
        w.push_back(l.substr(at, e == std::string::npos ? std::string::npos : e - at));
        if (e == std::string::npos) break;
        at = e + 2;
      }
      if (w.size() < 8 || w[0] != "Name" || w[2] != "IPAddress") continue;
      out[w[3]] = {w[1], w[3], w[5], static_cast<unsigned>(std::strtoul(w[7].c_str(), nullptr, 0))};
    }
    return out;
  }
  std::string group_of(int n, const std::string& ip) {
    auto all = interfaces(n);
    auto it = all.find(ip);
    return it == all.end() ? "?" : it->second.group;
  }
  std::set<std::string> groups(int n) {
    std::set<std::string> out;
    for (const std::string& l : lines_of(list(n, "ZEQ.CommunicationGroup::::Name")))
      if (l.rfind("Name::", 0) == 0) out.insert(l.substr(6));
    return out;
  }
  std::string cg(const std::string& name) { return "ZEQ.CommunicationGroup::Name=='" + name + "'"; }
  std::string netif(const std::string& ip) { return "ZEQ.NetworkInterface::IPAddress=='" + ip + "'"; }
  // The heartbeat period node n's topology daemon has for a network.
  int topology_period(int n, const std::string& id, const std::string& group) {
    std::string m = read_file(var(n) / id / "cfg/machine.lst");
    std::size_t at = m.find("Network Name " + group + "\n");
    if (at == std::string::npos) return -1;
    std::size_t f = m.find("*!TS_Frequency=", at);
    return f == std::string::npos ? -1 : std::atoi(m.c_str() + f + 15);
  }
  cluster::ExecResult ip(int n, std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return h().exec(n, {.argv = args}, 30s);
  }
};

TEST_F(InterfacesCommGroups, GroupsBySubnetFollowedAndAdministered) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) +
                                  "," + node_name(2) + "," + node_name(3) + "}"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  std::string id = domain_id(1, kName);
  ASSERT_EQ(id.size(), 22u) << read_file(cfg(1) / "clusters");
  r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 120s))
        << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");

  // Two groups by subnet, the same on every node; loopback is no interface.
  using N = cluster::Net;
  std::string a1 = h().address(1, N::A), b1 = h().address(1, N::B);
  std::map<std::string, Netif> all = interfaces(1);
  ASSERT_EQ(all.size(), 6u) << list(1, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup");
  std::string ga = all[a1].group, gb = all[b1].group;
  EXPECT_NE(ga, gb);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(all[h().address(n, N::A)].group, ga) << n;
    EXPECT_EQ(all[h().address(n, N::B)].group, gb) << n;
    EXPECT_EQ(all[h().address(n, N::A)].name, "eth0");
    EXPECT_EQ(interfaces(n).size(), 6u) << "node " << n;
    EXPECT_EQ(groups(n), (std::set<std::string>{ga, gb})) << "node " << n;
  }
  for (const auto& [addr, i] : all) EXPECT_NE(addr, "127.0.0.1");

  // An interface added on node 2 (one end of a veth pair on a subnet of its
  // own) reaches every node within the harvest period, in a group of its
  // own subnet.
  ASSERT_TRUE(ip(2, {"link", "add", "v7a", "type", "veth", "peer", "name", "v7b"}).ok());
  ASSERT_TRUE(ip(2, {"addr", "add", "10.77.0.2/24", "dev", "v7a"}).ok());
  ASSERT_TRUE(ip(2, {"link", "set", "v7b", "up"}).ok());
  ASSERT_TRUE(ip(2, {"link", "set", "v7a", "up"}).ok());
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return interfaces(n).count("10.77.0.2") == 1; },
                           std::chrono::seconds(6 * kHarvestSeconds + 30), 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup") << logs(2) << logs(1);
  std::string gx;
  EXPECT_TRUE(wait_until([&] { return !(gx = group_of(1, "10.77.0.2")).empty() && gx != "?"; }, 30s));
  EXPECT_NE(gx, ga);
  EXPECT_NE(gx, gb);
  std::set<std::string> three{ga, gb, gx};
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(wait_until([&] { return groups(n) == three; }, 30s)) << "node " << n;
  EXPECT_EQ(interfaces(3)["10.77.0.2"].name, "v7a");

  // Definition: a name of the automatic form is refused, another taken.
  r = cmd(2, "resmake-api", {"ZEQ.CommunicationGroup::Name::CG7"});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-101"), std::string::npos) << r.output;
  r = cmd(2, "resmake-api", {"ZEQ.CommunicationGroup::Name::MyCG::Sensitivity::6"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return groups(n).count("MyCG") == 1; }, 30s)) << "node " << n;
  r = cmd(3, "resmake-api", {"ZEQ.CommunicationGroup::Name::MyCG"});
  EXPECT_NE(r.output.find("2632-028"), std::string::npos) << r.output;
  r = cmd(1, "resmake-api", {"ZEQ.CommunicationGroup::Name::Bad::Period::0"});
  EXPECT_NE(r.output.find("2632-030"), std::string::npos) << r.output;

  // A change of a group's period reaches every node's topology daemon.
  EXPECT_EQ(topology_period(1, id, ga), 1);
  r = cmd(3, "reschange-api", {"-s", cg(ga) + "::Period::2"});
  EXPECT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return topology_period(n, id, ga) == 2; }, 60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/machine.lst");
    EXPECT_EQ(list(n, cg(ga) + "::Period"), "Period::2\n") << "node " << n;
  }

  // Interfaces and groups: a group that does not exist, a second interface
  // of one node in a group, a group still named by interfaces.
  r = cmd(2, "reschange-api", {"-s", netif(a1) + "::CommGroup::Nope"});
  EXPECT_NE(r.output.find("2632-031"), std::string::npos) << r.output;
  r = cmd(2, "reschange-api", {"-s", netif(a1) + "::CommGroup::" + gb});
  EXPECT_NE(r.output.find("2632-032"), std::string::npos) << r.output;
  EXPECT_EQ(group_of(3, a1), ga);
  r = cmd(1, "resremove-api", {"-s", cg(ga)});
  EXPECT_NE(r.output.find("2632-029"), std::string::npos) << r.output;
  EXPECT_EQ(groups(3).count(ga), 1u);

  // A change that would cut node 1 off: its network-B interface leaves
  // heartbeating, then its network-A interface alone in MyCG would reach no
  // other node.
  r = cmd(1, "reschange-api", {"-s", netif(b1) + "::HeartbeatActive::0"});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until([&] { return (interfaces(2)[b1].hb & 0xFFFF) == 0; }, 30s));
  r = cmd(1, "reschange-api", {"-s", netif(a1) + "::CommGroup::MyCG"});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-057"), std::string::npos) << r.output << logs(1);
  EXPECT_EQ(group_of(2, a1), ga);
  r = cmd(1, "reschange-api", {"-s", netif(b1) + "::HeartbeatActive::1"});
  EXPECT_TRUE(r.ok()) << r.output;

  // A group no interface names goes from every node.
  r = cmd(3, "resremove-api", {"-s", cg("MyCG")});
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return groups(n) == three; }, 30s)) << "node " << n;

  // The added interface's address changed within its subnet: every node
  // follows, and the interface keeps its group.
  auto harvested = std::chrono::seconds(6 * kHarvestSeconds + 30);
  ASSERT_TRUE(ip(2, {"addr", "del", "10.77.0.2/24", "dev", "v7a"}).ok());
  ASSERT_TRUE(ip(2, {"addr", "add", "10.77.0.9/24", "dev", "v7a"}).ok());
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until(
        [&] {
          auto i = interfaces(n);
          return i.count("10.77.0.9") == 1 && i.count("10.77.0.2") == 0 && i["10.77.0.9"].group == gx;
        },
        harvested, 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup") << logs(2);
  // Operational states: a heartbeated interface follows the adapter
  // membership (node 3's network-B link down and up again), one that is not
  // heartbeated its kernel flags (the far end of the veth down: no carrier).
  std::string b3 = h().address(3, N::B);
  auto state = [&](int n, const std::string& addr) { return list(n, netif(addr) + "::OpState"); };
  EXPECT_TRUE(wait_until([&] { return state(1, b3) == "OpState::1\n"; }, 60s)) << state(1, b3);
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "down"}).ok());
  for (int n : {3, 1}) EXPECT_TRUE(wait_until([&] { return state(n, b3) == "OpState::2\n"; }, 150s)) << n << state(n, b3);
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "up"}).ok());
  for (int n : {3, 1}) EXPECT_TRUE(wait_until([&] { return state(n, b3) == "OpState::1\n"; }, 150s)) << n << state(n, b3);
  r = cmd(2, "reschange-api", {"-s", netif("10.77.0.9") + "::HeartbeatActive::0"});
  EXPECT_TRUE(r.ok()) << r.output;
  EXPECT_TRUE(wait_until([&] { return state(2, "10.77.0.9") == "OpState::1\n"; }, harvested, 1s)) << state(2, "10.77.0.9");
  ASSERT_TRUE(ip(2, {"link", "set", "v7b", "down"}).ok());
  EXPECT_TRUE(wait_until([&] { return state(2, "10.77.0.9") == "OpState::2\n"; }, harvested, 1s)) << state(2, "10.77.0.9");

  // The link deleted: the interface leaves every node, and its group with it.
  ASSERT_TRUE(ip(2, {"link", "del", "v7a"}).ok());
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return interfaces(n).size() == 6u; }, harvested, 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup");
    EXPECT_TRUE(wait_until([&] { return groups(n) == std::set<std::string>{ga, gb}; }, 30s)) << "node " << n;
  }
}

}  // namespace
