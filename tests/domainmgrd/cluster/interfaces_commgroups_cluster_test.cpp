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

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "tests/tavd/support/event_log.h"
#include "tests/tavd/support/mc_session.h"

namespace {

using namespace pdtest;

constexpr const char* kName = "cgdom";
constexpr int kHarvestSeconds = 5;

struct Netif {
  std::string name, ip, group;
  unsigned hb = 0;
};

// An OpState event: the node that sent it and the value (-1 for none).
struct StateEvent {
  std::uint32_t error, flags;
  std::string node;
  long value;
};
StateEvent take_state(const mc_event_2_t& e) {
  long v = e.mc_attr_count && e.mc_attrs[0].mc_at_dtype == KZ_UINT32 ? e.mc_attrs[0].mc_at_value.val_uint32 : -1;
  return {e.mc_error.mc_errnum, e.mc_event_flags, e.mc_node_name ? e.mc_node_name : "", v};
}
struct StateLog : tavdtest::EventLog<StateEvent, take_state> {
  bool wait(const std::string& node, long value, std::size_t from, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < got.size(); ++i)
        if (got[i].error == 0 && got[i].node == node && got[i].value == value) return true;
      return false;
    });
  }
  int count(const std::string& node, long value, std::size_t from) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (std::size_t i = from; i < got.size(); ++i) n += got[i].node == node && got[i].value == value ? 1 : 0;
    return n;
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (const StateEvent& e : got)
      out += "  node '" + e.node + "' error " + std::to_string(e.error) + " flags " + std::to_string(e.flags) +
             " value " + std::to_string(e.value) + "\n";
    return out;
  }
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
  // An interface's attributes changed, and attributes listed, in the peer
  // domain's scope: a change is made by the daemon group's leader, and
  // another node's interface is watched by that node (a command in the
  // local scope reaches this node's manager alone).
  cluster::ExecResult change(int n, const std::string& what) { return cmd(n, "reschange-api", {"-s", what}, 300s, "2"); }
  std::string domain_list(int n, const std::string& what) {
    return cmd(n, "reslist-api", {"-n", "-s", what}, 60s, "2").output;
  }
  cluster::ExecResult ip(int n, std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return h().exec(n, {.argv = args}, 30s);
  }

  // The section of node n's machines list for a network (group): from its
  // "Network Name" line to the next one ("" when it has none).
  std::string machines_section(int n, const std::string& id, const std::string& group) {
    std::string m = read_file(var(n) / id / "cfg/machine.lst");
    std::size_t at = m.find("Network Name " + group + "\n");
    if (at == std::string::npos) return "";
    std::size_t end = m.find("Network Name ", at + 13);
    return m.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  std::string key_of(int n) { return castest::key_blob(cas(n) / "k/p"); }
  // A file's inode (0 when it is missing): a file written anew is renamed
  // over the old one.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Node n's trusted host list still trusts the other nodes by name and
  // address, is read-only at rest and has no temporary file beside it.
  void expect_thl_sound(int n) {
    fs::path thl = cas(n) / "k/t";
    std::map<std::string, std::string> live = live_thl(thl);
    for (int o = 1; o <= 3; ++o) {
      if (o == n) continue;
      EXPECT_EQ(live[node_name(o)], key_of(o)) << "node " << n << " on " << node_name(o);
      EXPECT_EQ(live[h().address(o)], key_of(o)) << "node " << n << " on " << h().address(o);
    }
    struct stat st {};
    ASSERT_EQ(::stat(thl.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "node " << n;
    EXPECT_FALSE(fs::exists(thl.string() + ".tmp")) << "node " << n;
  }

  // The three nodes' domain made on node 1 and brought online everywhere.
  void start_domain() {
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) +
                                    "," + node_name(2) + "," + node_name(3) + "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_EQ(domain_id(1, kName).size(), 22u) << read_file(cfg(1) / "clusters");
    r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2, 3}, kName, 1, 360s)) << logs(1) << logs(2) << logs(3);
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 3; }, 120s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  }
};

TEST_F(InterfacesCommGroups, GroupsBySubnetFollowedAndAdministered) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  std::string id = domain_id(1, kName);
  cluster::ExecResult r;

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

  // Definition (in the domain's scope: the daemon group's leader carries it out): a
  // name of the automatic form is refused, another taken.
  r = cmd(2, "resmake-api", {"ZEQ.CommunicationGroup::Name::CG7"}, 300s, "2");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-101"), std::string::npos) << r.output;
  r = cmd(2, "resmake-api", {"ZEQ.CommunicationGroup::Name::MyCG::Sensitivity::6"}, 300s, "2");
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until([&] { return groups(n).count("MyCG") == 1; }, 30s)) << "node " << n;
  r = cmd(3, "resmake-api", {"ZEQ.CommunicationGroup::Name::MyCG"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-028"), std::string::npos) << r.output;
  r = cmd(1, "resmake-api", {"ZEQ.CommunicationGroup::Name::Bad::Period::0"}, 300s, "2");
  EXPECT_NE(r.output.find("2632-030"), std::string::npos) << r.output;

  // A change of a group's period reaches every node's topology daemon, and
  // every node writes its security node file anew (the same text: no node
  // or address changed).
  EXPECT_EQ(topology_period(1, id, ga), 1);
  std::map<int, ino_t> before;
  for (int n = 1; n <= 3; ++n) before[n] = inode(cfg(n) / "dizur.nodeinfo");
  r = cmd(3, "reschange-api", {"-s", cg(ga) + "::Period::2"}, 300s, "2");
  EXPECT_TRUE(r.ok()) << r.output << logs(1) << logs(3);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return topology_period(n, id, ga) == 2; }, 60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/machine.lst");
    EXPECT_EQ(list(n, cg(ga) + "::Period"), "Period::2\n") << "node " << n;
    EXPECT_NE(before[n], 0u) << "node " << n << " has no security node file";
    EXPECT_TRUE(wait_until([&] { return inode(cfg(n) / "dizur.nodeinfo") != before[n]; }, 30s))
        << "node " << n << " kept its security node file";
    EXPECT_NE(read_file(cfg(n) / "dizur.nodeinfo").find(a1), std::string::npos) << "node " << n;
  }

  // Interfaces and groups: a group that does not exist, a second interface
  // of one node in a group, a group still named by interfaces.
  r = change(2, netif(a1) + "::CommGroup::Nope");
  EXPECT_NE(r.output.find("2632-031"), std::string::npos) << r.output;
  r = change(2, netif(a1) + "::CommGroup::" + gb);
  EXPECT_NE(r.output.find("2632-032"), std::string::npos) << r.output;
  EXPECT_EQ(group_of(3, a1), ga);
  r = cmd(1, "resremove-api", {"-s", cg(ga)}, 300s, "2");
  EXPECT_NE(r.output.find("2632-029"), std::string::npos) << r.output;
  EXPECT_EQ(groups(3).count(ga), 1u);

  // A change that would cut node 1 off: its network-B interface leaves
  // heartbeating, then its network-A interface alone in MyCG would reach no
  // other node.
  r = change(1, netif(b1) + "::HeartbeatActive::0");
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  EXPECT_TRUE(wait_until([&] { return (interfaces(2)[b1].hb & 0xFFFF) == 0; }, 30s));
  r = change(1, netif(a1) + "::CommGroup::MyCG");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("2632-057"), std::string::npos) << r.output << logs(1);
  EXPECT_EQ(group_of(2, a1), ga);
  r = change(1, netif(b1) + "::HeartbeatActive::1");
  EXPECT_TRUE(r.ok()) << r.output;

  // A group no interface names goes from every node.
  r = cmd(3, "resremove-api", {"-s", cg("MyCG")}, 300s, "2");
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
  auto state = [&](int n, const std::string& addr) { return domain_list(n, netif(addr) + "::OpState"); };
  EXPECT_TRUE(wait_until([&] { return state(1, b3) == "OpState::1\n"; }, 60s)) << state(1, b3);
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "down"}).ok());
  for (int n : {3, 1}) EXPECT_TRUE(wait_until([&] { return state(n, b3) == "OpState::2\n"; }, 150s)) << n << state(n, b3);
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "up"}).ok());
  for (int n : {3, 1}) EXPECT_TRUE(wait_until([&] { return state(n, b3) == "OpState::1\n"; }, 150s)) << n << state(n, b3);
  r = change(2, netif("10.77.0.9") + "::HeartbeatActive::0");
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

// An interface whose address moves to another subnet changes group on
// every node, and the topology daemons' machines lists follow; the trusted
// host lists trade the old address for the new one; a deleted link leaves
// every node's resources and its address every node's trusted host list.
TEST_F(InterfacesCommGroups, AddressMovedToAnotherSubnetAndLinkDeleted) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  std::string id = domain_id(1, kName);
  auto harvested = std::chrono::seconds(6 * kHarvestSeconds + 30);
  using N = cluster::Net;
  std::string ga = group_of(1, h().address(1, N::A)), gb = group_of(1, h().address(1, N::B));

  ASSERT_TRUE(ip(2, {"link", "add", "v8a", "type", "veth", "peer", "name", "v8b"}).ok());
  ASSERT_TRUE(ip(2, {"addr", "add", "10.78.0.2/24", "dev", "v8a"}).ok());
  ASSERT_TRUE(ip(2, {"link", "set", "v8b", "up"}).ok());
  ASSERT_TRUE(ip(2, {"link", "set", "v8a", "up"}).ok());
  std::string old_group;
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(wait_until([&] { return !(old_group = group_of(n, "10.78.0.2")).empty() && old_group != "?"; },
                           harvested, 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup") << logs(2);
  EXPECT_NE(old_group, ga);
  EXPECT_NE(old_group, gb);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return live_thl(cas(n) / "k/t")["10.78.0.2"] == key_of(2); }, 30s))
        << "node " << n << " does not trust the new address" << logs(n);
    EXPECT_TRUE(wait_until([&] { return machines_section(n, id, old_group).find("10.78.0.2") != std::string::npos; },
                           60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/machine.lst");
  }

  // The address moves to another subnet.
  ASSERT_TRUE(ip(2, {"addr", "del", "10.78.0.2/24", "dev", "v8a"}).ok());
  ASSERT_TRUE(ip(2, {"addr", "add", "10.79.0.5/24", "dev", "v8a"}).ok());
  std::string new_group;
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(wait_until(
        [&] {
          auto i = interfaces(n);
          if (i.count("10.78.0.2") || !i.count("10.79.0.5")) return false;
          new_group = i["10.79.0.5"].group;
          return !new_group.empty() && new_group != old_group && new_group != ga && new_group != gb;
        },
        harvested, 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup") << logs(2);
  for (int n = 1; n <= 3; ++n) {
    // The old group had no other interface: it goes, the new one is there.
    EXPECT_TRUE(wait_until([&] { return groups(n) == std::set<std::string>{ga, gb, new_group}; }, 30s))
        << "node " << n << ": " << list(n, "ZEQ.CommunicationGroup::::Name");
    EXPECT_TRUE(wait_until(
        [&] {
          std::string m = read_file(var(n) / id / "cfg/machine.lst");
          return machines_section(n, id, new_group).find("10.79.0.5") != std::string::npos &&
                 m.find("10.78.0.2") == std::string::npos;
        },
        60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/machine.lst");
    EXPECT_TRUE(wait_until(
        [&] {
          auto live = live_thl(cas(n) / "k/t");
          return live.count("10.78.0.2") == 0 && live["10.79.0.5"] == key_of(2);
        },
        30s))
        << "node " << n << "'s trusted host list keeps the old address or lacks the new one" << logs(n);
    expect_thl_sound(n);
  }

  // The link deleted: the resource goes from every node, its address from
  // every node's trusted host list, the rest of each list stays.
  ASSERT_TRUE(ip(2, {"link", "del", "v8a"}).ok());
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until([&] { return interfaces(n).size() == 6u; }, harvested, 1s))
        << "node " << n << ": " << list(n, "ZEQ.NetworkInterface::::Name::IPAddress::CommGroup");
    EXPECT_TRUE(wait_until([&] { return live_thl(cas(n) / "k/t").count("10.79.0.5") == 0; }, 30s))
        << "node " << n << " still trusts the deleted link's address" << logs(n);
    expect_thl_sound(n);
    EXPECT_TRUE(wait_until([&] { return groups(n) == std::set<std::string>{ga, gb}; }, 30s)) << "node " << n;
  }
}

// A client of node 1 watching another node's interface: while that node is
// offline node 1 serves the interface's OpState; once the node is online
// again its own manager does (its events come from it, node 1 no longer
// sends any), and an interface of an online node is served by its node from
// the registration on.
TEST_F(InterfacesCommGroups, MonitoringOfAnInterfaceFollowsItsNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  using N = cluster::Net;
  std::string b2 = h().address(2, N::B), b3 = h().address(3, N::B);
  std::string node2 = "ZEQ.PeerNode::Name=='" + node_name(2) + "'";
  auto r = cmd(1, "resstop-api", {"-s", node2});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_TRUE(wait_until([&] { return list(1, node2 + "::OpState") == "OpState::2\n"; }, 120s))
      << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(2);

  StateLog ev;  // outlives the session, whose dispatch feeds it
  ::setenv("KZ_CFG_DIR", cfg(1).c_str(), 1);
  ::setenv("KZ_CAS_SOCKETDIR", (cas(1) / "s").c_str(), 1);
  ::setenv("KZ_TAV_VAR_DIR", var(1).c_str(), 1);
  tavdtest::McSession s(2);
  ASSERT_TRUE(s.ok()) << s.rc() << logs(1);
  s.dispatch();
  std::string select = "IPAddress == '" + b2 + "' || IPAddress == '" + b3 + "'";
  mc_reg_rsp_t* rsp = nullptr;
  int rc = mc_reg_event_select_bp(s.s(), &rsp, MC_REG_OPTS_IMMED_EVAL, "ZEQ.NetworkInterface", select.c_str(), nullptr,
                                  0, "OpState != OpState@P", nullptr, StateLog::cb, &ev);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(rsp->mc_error.mc_errnum, 0u) << (rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "") << logs(1);
  mc_free_response(rsp);
  EXPECT_TRUE(ev.wait_for(2, 30s)) << ev.describe() << logs(1);

  r = cmd(1, "resstart-api", {"-s", node2});
  ASSERT_TRUE(r.ok()) << r.output << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return list(1, node2 + "::OpState") == "OpState::1\n"; }, 240s))
      << list(1, "ZEQ.PeerNode::::Name::OpState") << logs(1) << logs(2);
  ASSERT_TRUE(wait_until([&] { return domain_list(1, netif(b2) + "::OpState") == "OpState::1\n"; }, 150s))
      << domain_list(1, netif(b2) + "::OpState");
  // Node 2's and node 3's network-B links down: each node reports its own.
  std::size_t mark = ev.size();
  ASSERT_TRUE(ip(2, {"link", "set", "eth1", "down"}).ok());
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "down"}).ok());
  EXPECT_TRUE(ev.wait(node_name(2), 2, mark, 150s)) << ev.describe() << logs(1) << logs(2);
  EXPECT_TRUE(ev.wait(node_name(3), 2, mark, 150s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(ip(2, {"link", "set", "eth1", "up"}).ok());
  ASSERT_TRUE(ip(3, {"link", "set", "eth1", "up"}).ok());
  EXPECT_TRUE(ev.wait(node_name(2), 1, mark, 150s)) << ev.describe() << logs(2);
  EXPECT_TRUE(ev.wait(node_name(3), 1, mark, 150s)) << ev.describe() << logs(3);
  EXPECT_EQ(ev.count(node_name(1), 2, mark), 0) << "node 1 still serves another node's interface\n" << ev.describe();
  s.end();
}

}  // namespace
