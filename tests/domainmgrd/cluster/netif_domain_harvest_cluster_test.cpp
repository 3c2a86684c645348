// The network interfaces of an online peer domain of two namespace nodes, as
// clients of the nodes' monitoring daemons see them: an interface added on
// node 2, readdressed, brought down and deleted with `ip` is followed by both
// nodes within one harvest (one resource with the same handle everywhere, a
// client's registration for it told of each change, its OpState from the
// kernel once it is not heartbeated, its resource gone, its handle refused
// on both nodes and the registration released); the heartbeat word shows a
// client only its own half; Harvest actions of several clients of node 2 at
// once, beside its timed harvest, make one row of each interface in the
// node's own table and one resource in the domain; and a point-to-point pair
// whose ends point at each other forms a group of its own.
#include <thread>

#include "tests/domainmgrd/cluster/netif_harvest_cluster.h"

namespace {

using namespace pdtest;

constexpr const char* kName = "nidom";

class NetifDomain : public NetifCluster {
 protected:
  int node_count() override { return 2; }
  int harvest_seconds() override { return 4; }

  void start_domain() {
    auto r = cmd(1, "resmake-api",
                 {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + node_name(1) + "," + node_name(2) +
                  "}"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", std::string("ZEQ.PeerDomain::Name=='") + kName + "'"});
    ASSERT_TRUE(r.ok()) << r.output << logs(1);
    ASSERT_TRUE(wait_domain_state({1, 2}, kName, 1, 360s)) << logs(1) << logs(2);
    for (int n = 1; n <= 2; ++n)
      ASSERT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == 2; }, 120s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
  }
  cluster::ExecResult change(int n, const std::string& what) {
    return cmd(n, "reschange-api", {"-s", what}, 300s, "2");
  }
};

bool is_attr(const IfaceEvent& e, const char* attr) { return e.error == 0 && e.attr == attr; }

TEST_F(NetifDomain, InterfacesOfANodeFollowItsKernelOnEveryNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  // Each node's own session lists the domain's interfaces; a client of node 1
  // in the domain's scope registers for events (another node's interface is
  // watched by its node).
  auto s1 = session(1), s2 = session(2), watch = session(1, 2), states1 = session(1, 2), states2 = session(2, 2);
  ASSERT_TRUE(s1->ok() && s2->ok() && watch->ok() && states1->ok() && states2->ok());
  watch->dispatch();
  auto ifaces = [&](int n) {
    return read_ifaces(n == 1 ? s1->s() : s2->s(), "", n == 1 ? states1->s() : states2->s());
  };

  // Every node's interfaces, with the heartbeat word's client half only.
  std::vector<Iface> all;
  EXPECT_TRUE(wait_until(
      [&] {
        all = ifaces(1);
        return all.size() == 2 && all[0].opState == 1 && all[1].opState == 1;
      },
      60s, 1s))
      << describe(all);
  for (const Iface& f : all) EXPECT_EQ(f.hb, 1u) << "HeartbeatActive shows the manager's flags\n" << describe(all);

  // Added on node 2: one resource, the same on both nodes, heartbeated, of
  // node 2, in a group of its own subnet; the registration takes it.
  add_veth(2, "d6a", "d6b", "10.66.0.2/24");
  std::vector<Iface> d1, d2;
  for (int n : {1, 2}) {
    mc_sess_hndl_t s = n == 1 ? s1->s() : s2->s();
    std::vector<Iface>& d = n == 1 ? d1 : d2;
    EXPECT_TRUE(wait_until([&] { return (d = named(read_ifaces(s), "d6a")).size() == 1 && !d[0].group.empty(); },
                           harvested(), 1s))
        << "node " << n << "\n" << describe(read_ifaces(s)) << logs(2);
  }
  ASSERT_EQ(d1.size(), 1u);
  ASSERT_EQ(d2.size(), 1u);
  const kz_resource_handle_t rh = d1[0].rh;
  EXPECT_TRUE(same_handle(rh, d2[0].rh));
  EXPECT_EQ(d1[0].node, node_id(2));
  EXPECT_EQ(d1[0].ip, "10.66.0.2");
  EXPECT_EQ(d1[0].subnet, "10.66.0.0");
  EXPECT_EQ(d1[0].hb, 1u);
  std::string group = d1[0].group;
  EXPECT_NE(group, named(all, "eth0").at(0).group);
  // A client of node 1 registers for it (its node serves the events).
  IfaceEvents state, addr;
  std::string mine = "Name == 'd6a'";
  ASSERT_NE(reg_select(watch->s(), mine, "OpState != OpState@P", &state), 0u);
  ASSERT_NE(reg_select(watch->s(), mine, "IPAddress != IPAddress@P", &addr), 0u);

  // Readdressed in its subnet: the same resource on both nodes, its group
  // kept, the client told of the new address.
  std::size_t a0 = addr.size();
  ASSERT_TRUE(ip(2, {"addr", "del", "10.66.0.2/24", "dev", "d6a"}).ok());
  ASSERT_TRUE(ip(2, {"addr", "add", "10.66.0.9/24", "dev", "d6a"}).ok());
  for (int n : {1, 2}) {
    mc_sess_hndl_t s = n == 1 ? s1->s() : s2->s();
    std::vector<Iface> d;
    EXPECT_TRUE(wait_until([&] { return (d = named(read_ifaces(s), "d6a")).size() == 1 && d[0].ip == "10.66.0.9"; },
                           harvested(), 1s))
        << "node " << n << "\n" << describe(read_ifaces(s));
    if (d.size() != 1) continue;
    EXPECT_TRUE(same_handle(d[0].rh, rh)) << "node " << n;
    EXPECT_EQ(d[0].group, group) << "node " << n;
    EXPECT_TRUE(read_ifaces(s, "IPAddress == '10.66.0.2'").empty()) << "node " << n;
  }
  EXPECT_TRUE(addr.wait(a0, 30s, [](const IfaceEvent& e) { return e.attr == "IPAddress" && e.text == "10.66.0.9"; }))
      << addr.describe();

  // Not heartbeated, it follows node 2's kernel: no carrier, then up again.
  auto r = change(1, "ZEQ.NetworkInterface::Name=='d6a'::HeartbeatActive::0");
  EXPECT_TRUE(r.ok()) << r.output << logs(1);
  // (Its own node serves its state; a client of node 1 is told it.)
  EXPECT_TRUE(wait_until([&] { return state_of(s2->s(), "d6a", states2->s()) == 1; }, harvested(), 1s));
  std::size_t s0 = state.size();
  ASSERT_TRUE(ip(2, {"link", "set", "d6b", "down"}).ok());
  EXPECT_TRUE(state.wait(s0, harvested(), [](const IfaceEvent& e) { return is_attr(e, "OpState") && e.number == 2; }))
      << state.describe();
  EXPECT_TRUE(wait_until([&] { return state_of(s2->s(), "d6a", states2->s()) == 2; }, 30s, 1s));
  ASSERT_TRUE(ip(2, {"link", "set", "d6b", "up"}).ok());
  EXPECT_TRUE(state.wait(s0, harvested(), [](const IfaceEvent& e) { return is_attr(e, "OpState") && e.number == 1; }))
      << state.describe();

  // Deleted: gone from both nodes with its group, its handle refused there.
  ASSERT_TRUE(ip(2, {"link", "del", "d6a"}).ok());
  for (int n : {1, 2}) {
    mc_sess_hndl_t s = n == 1 ? s1->s() : s2->s();
    EXPECT_TRUE(wait_until([&] { return named(read_ifaces(s), "d6a").empty(); }, harvested(), 1s))
        << "node " << n << "\n" << describe(read_ifaces(s));
    auto [valid, query] = handle_errors(s, rh);
    EXPECT_NE(valid, 0u) << "node " << n << ": the deleted interface's handle still validates";
    EXPECT_NE(query, 0u) << "node " << n;
    EXPECT_EQ(read_ifaces(s).size(), 2u) << "node " << n;
  }
  EXPECT_TRUE(state.wait(0, 30s, [](const IfaceEvent& e) { return (e.flags & MC_EVENT_UNASSIGN) != 0; }))
      << "the registration still holds the deleted interface\n" << state.describe();
  watch->end();
}

// Harvest actions of several clients of node 2 at once (what other nodes send
// when they re-harvest it), while its interfaces change and its timed harvest
// runs: its own table holds each interface once, under one handle, and the
// domain one resource of each.
TEST_F(NetifDomain, ConcurrentHarvestsMakeOneRowPerInterface) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  auto probe = session(1);
  ASSERT_TRUE(probe->ok());
  constexpr int kClients = 5;
  std::vector<std::unique_ptr<tavdtest::McSession>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(session(2));
  for (int round = 0; round < 3; ++round) {
    std::string a = "k" + std::to_string(round) + "a", b = "k" + std::to_string(round) + "b";
    add_veth(2, a, b, "10.67." + std::to_string(round) + ".2/24");
    std::vector<HarvestAnswer> answers(kClients);
    std::vector<std::thread> t;
    for (int c = 0; c < kClients; ++c) t.emplace_back([&, c] { answers[c] = harvest_action(clients[c]->s()); });
    for (std::thread& x : t) x.join();
    std::map<std::string, std::string> handles;
    for (int c = 0; c < kClients; ++c) {
      const HarvestAnswer& h = answers[c];
      EXPECT_EQ(h.error, 0u) << "client " << c << logs(2);
      EXPECT_EQ(h.interfaces.count(a), 1u) << "round " << round << " client " << c;
      for (const auto& [name, rh] : h.interfaces) {
        EXPECT_EQ(h.interfaces.count(name), 1u) << "round " << round << ": a second row of " << name;
        auto [it, fresh] = handles.emplace(name, rh);
        EXPECT_EQ(it->second, rh) << "round " << round << ": " << name << " under two handles";
      }
    }
    std::vector<Iface> all;
    EXPECT_TRUE(wait_until([&] { return named(all = read_ifaces(probe->s()), a).size() == 1; }, harvested(), 1s))
        << describe(all) << logs(2);
    std::map<std::string, int> per;
    for (const Iface& f : all) ++per[f.name + "@" + hex(f.node)];
    for (const auto& [name, k] : per) EXPECT_EQ(k, 1) << "round " << round << " " << name << "\n" << describe(all);
    // The domain's resource is the row the node harvested.
    for (const Iface& f : all)
      if (f.node == node_id(2) && handles.count(f.name)) {
        EXPECT_EQ(handles[f.name], handle_text(f.rh)) << f.name;
      }
  }
}

// Two point-to-point interfaces, one on each node, each the other's end:
// both listed as point-to-point with their destinations, in one group that
// holds exactly the pair; it is never folded into the nodes' other group.
TEST_F(NetifDomain, AMirroredPointToPointPairIsAGroupOfItsOwn) {
  if (IsSkipped() || HasFatalFailure()) return;
  start_domain();
  if (HasFatalFailure()) return;
  auto s = session(1);
  ASSERT_TRUE(s->ok());
  for (int n : {1, 2}) {
    std::string mine = n == 1 ? "10.91.0.1" : "10.91.0.2", peer = n == 1 ? "10.91.0.2" : "10.91.0.1";
    ASSERT_TRUE(ip(n, {"tuntap", "add", "mode", "tun", "dev", "tp0"}).ok());
    ASSERT_TRUE(ip(n, {"addr", "add", mine, "peer", peer, "dev", "tp0"}).ok());
    ASSERT_TRUE(ip(n, {"link", "set", "tp0", "up"}).ok());
  }
  std::vector<Iface> tp;
  EXPECT_TRUE(wait_until(
      [&] {
        tp = named(read_ifaces(s->s()), "tp0");
        return tp.size() == 2 && !tp[0].group.empty() && !tp[1].group.empty();
      },
      harvested(), 1s))
      << describe(read_ifaces(s->s())) << logs(1);
  ASSERT_EQ(tp.size(), 2u);
  for (const Iface& f : tp) {
    EXPECT_EQ(f.variety, 2u) << describe(tp);
    EXPECT_EQ(f.dst, f.ip == "10.91.0.1" ? "10.91.0.2" : "10.91.0.1") << describe(tp);
  }
  EXPECT_EQ(tp[0].group, tp[1].group);
  // Later harvests (and the combining the administrator asks for) leave it.
  std::ofstream(cfg(1) / "try_combine_cgs") << "";
  std::ofstream(cfg(2) / "try_combine_cgs") << "";
  std::this_thread::sleep_for(std::chrono::seconds(3 * harvest_seconds()));
  std::vector<Iface> all = read_ifaces(s->s());
  std::string pair = tp[0].group, eth = named(all, "eth0").at(0).group;
  EXPECT_NE(pair, eth);
  int members = 0;
  for (const Iface& f : all) members += f.group == pair ? 1 : 0;
  EXPECT_EQ(members, 2) << describe(all);
}

}  // namespace
