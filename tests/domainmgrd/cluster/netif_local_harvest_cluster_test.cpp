// The network interfaces of a node in no peer domain as a client of its
// monitoring daemon sees them: an interface added, readdressed, moved to
// another subnet, brought down and deleted with `ip` in the node's namespace
// is followed within one harvest (its resource defined and reported, its
// address and subnet changed on the same resource with the notifications a
// client registered for, its OpState from the kernel's up and running, its
// resource undefined and its handle no longer valid); the domain class's
// Harvest action, run by several clients at once beside refreshes and the
// timed harvest, never makes a second row of an interface; the classes
// that exist only in a domain refuse a node in none (and list none of
// their resources, by a selection too); and at the installed harvest
// period an interface comes and goes within a minute.
#include <thread>

#include "tests/domainmgrd/cluster/netif_harvest_cluster.h"

namespace {

using namespace pdtest;

class NetifLocal : public NetifCluster {
 protected:
  int node_count() override { return 1; }
};

bool is_attr(const IfaceEvent& e, const char* attr) { return e.error == 0 && e.attr == attr; }

TEST_F(NetifLocal, InterfacesFollowTheKernel) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto s = session(1);
  ASSERT_TRUE(s->ok());
  s->dispatch();

  // The node's own interfaces: eth0 online, not heartbeated (a node in no
  // domain heartbeats nothing), loopback none of them.
  std::vector<Iface> all = read_ifaces(s->s(), "", s->s());
  std::vector<Iface> eth0 = named(all, "eth0");
  ASSERT_EQ(eth0.size(), 1u) << describe(all) << logs(1);
  EXPECT_EQ(eth0[0].ip, h().address(1));
  EXPECT_EQ(eth0[0].opState, 1);
  EXPECT_EQ(eth0[0].hb & 0xFFFFu, 0u);
  EXPECT_EQ(eth0[0].node, node_id(1));
  EXPECT_TRUE(named(all, "lo").empty()) << describe(all);

  IfaceEvents cls, state, addr, changed;
  ASSERT_NE(reg_class(s->s(), "ResourceDefined", &cls), 0u);
  ASSERT_NE(reg_class(s->s(), "ResourceUndefined", &cls), 0u);
  std::string mine = "Name == 'h5a'";
  ASSERT_NE(reg_select(s->s(), mine, "OpState != OpState@P", &state), 0u);
  ASSERT_NE(reg_select(s->s(), mine, "IPAddress != IPAddress@P", &addr), 0u);
  ASSERT_NE(reg_select(s->s(), mine, "ConfigChanged > 0", &changed), 0u);

  // Added: one resource, its values from the kernel, reported defined.
  add_veth(1, "h5a", "h5b", "10.55.0.1/24");
  std::vector<Iface> h5;
  EXPECT_TRUE(wait_until(
      [&] { return (h5 = named(read_ifaces(s->s(), "", s->s()), "h5a")).size() == 1 && h5[0].opState == 1; },
      harvested(), 500ms))
      << describe(read_ifaces(s->s())) << logs(1);
  ASSERT_EQ(h5.size(), 1u);
  const kz_resource_handle_t rh = h5[0].rh;
  // Its handle is located on this node (the node id's low bits), and the
  // look-ups by it below still find it.
  EXPECT_EQ(rh.location, static_cast<std::uint16_t>(node_id(1)));
  EXPECT_EQ(h5[0].ip, "10.55.0.1");
  EXPECT_EQ(h5[0].mask, "255.255.255.0");
  EXPECT_EQ(h5[0].subnet, "10.55.0.0");
  EXPECT_EQ(h5[0].variety, 1u);
  EXPECT_EQ(h5[0].group, "");
  EXPECT_EQ(h5[0].hb, 0u);
  EXPECT_EQ(h5[0].node, node_id(1));
  EXPECT_TRUE(cls.wait(0, 10s, [](const IfaceEvent& e) { return is_attr(e, "ResourceDefined"); })) << cls.describe();
  EXPECT_EQ(cls.count(0, [](const IfaceEvent& e) { return is_attr(e, "ResourceUndefined"); }), 0) << cls.describe();

  // Readdressed within its subnet, then moved to another: the same resource
  // takes the address (a look-up by the old one finds nothing), its monitors
  // hear of it, once each.
  std::size_t a0 = addr.size(), c0 = changed.size(), d0 = cls.size();
  ASSERT_TRUE(ip(1, {"addr", "del", "10.55.0.1/24", "dev", "h5a"}).ok());
  ASSERT_TRUE(ip(1, {"addr", "add", "10.55.0.7/24", "dev", "h5a"}).ok());
  EXPECT_TRUE(wait_until(
      [&] { return (h5 = named(read_ifaces(s->s()), "h5a")).size() == 1 && h5[0].ip == "10.55.0.7"; }, harvested(),
      500ms))
      << describe(read_ifaces(s->s()));
  ASSERT_EQ(h5.size(), 1u);
  EXPECT_TRUE(same_handle(h5[0].rh, rh)) << "a new resource for a new address";
  EXPECT_EQ(h5[0].subnet, "10.55.0.0");
  EXPECT_TRUE(read_ifaces(s->s(), "IPAddress == '10.55.0.1'").empty());
  EXPECT_EQ(read_ifaces(s->s(), "IPAddress == '10.55.0.7'").size(), 1u);
  EXPECT_TRUE(addr.wait(a0, 10s, [](const IfaceEvent& e) { return e.attr == "IPAddress" && e.text == "10.55.0.7"; }))
      << addr.describe();
  EXPECT_TRUE(changed.wait(c0, 10s, [](const IfaceEvent& e) { return is_attr(e, "ConfigChanged") && e.number == 1; }))
      << changed.describe();

  ASSERT_TRUE(ip(1, {"addr", "del", "10.55.0.7/24", "dev", "h5a"}).ok());
  ASSERT_TRUE(ip(1, {"addr", "add", "10.56.3.7/16", "dev", "h5a"}).ok());
  EXPECT_TRUE(wait_until(
      [&] { return (h5 = named(read_ifaces(s->s()), "h5a")).size() == 1 && h5[0].ip == "10.56.3.7"; }, harvested(),
      500ms))
      << describe(read_ifaces(s->s()));
  ASSERT_EQ(h5.size(), 1u);
  EXPECT_TRUE(same_handle(h5[0].rh, rh));
  EXPECT_EQ(h5[0].mask, "255.255.0.0");
  EXPECT_EQ(h5[0].subnet, "10.56.0.0");
  EXPECT_TRUE(addr.wait(a0, 10s, [](const IfaceEvent& e) { return e.attr == "IPAddress" && e.text == "10.56.3.7"; }))
      << addr.describe();
  EXPECT_EQ(cls.size(), d0) << "a changed interface is no new resource\n" << cls.describe();

  // Down (the far end of the pair down: no carrier) and up again.
  std::size_t s0 = state.size();
  ASSERT_TRUE(ip(1, {"link", "set", "h5b", "down"}).ok());
  EXPECT_TRUE(state.wait(s0, harvested(), [](const IfaceEvent& e) { return is_attr(e, "OpState") && e.number == 2; }))
      << state.describe();
  EXPECT_EQ(state_of(s->s(), "h5a", s->s()), 2);
  ASSERT_TRUE(ip(1, {"link", "set", "h5a", "down"}).ok());
  ASSERT_TRUE(ip(1, {"link", "set", "h5b", "up"}).ok());
  ASSERT_TRUE(ip(1, {"link", "set", "h5a", "up"}).ok());
  EXPECT_TRUE(state.wait(s0, harvested(), [](const IfaceEvent& e) { return is_attr(e, "OpState") && e.number == 1; }))
      << state.describe();
  EXPECT_TRUE(wait_until([&] { return state_of(s->s(), "h5a", s->s()) == 1; }, harvested(), 500ms));

  // Deleted: the resource goes, reported undefined; its handle names nothing.
  d0 = cls.size();
  ASSERT_TRUE(ip(1, {"link", "del", "h5a"}).ok());
  EXPECT_TRUE(wait_until([&] { return named(read_ifaces(s->s()), "h5a").empty(); }, harvested(), 500ms))
      << describe(read_ifaces(s->s()));
  EXPECT_TRUE(cls.wait(d0, 10s, [](const IfaceEvent& e) { return is_attr(e, "ResourceUndefined"); })) << cls.describe();
  EXPECT_TRUE(state.wait(0, 10s, [](const IfaceEvent& e) { return (e.flags & MC_EVENT_UNASSIGN) != 0; }))
      << "the registration still holds the deleted interface\n" << state.describe();
  auto [valid, query] = handle_errors(s->s(), rh);
  EXPECT_NE(valid, 0u) << "the deleted interface's handle still validates";
  EXPECT_NE(query, 0u);
  EXPECT_TRUE(read_ifaces(s->s(), "IPAddress == '10.56.3.7'").empty());
  EXPECT_EQ(named(read_ifaces(s->s()), "eth0").size(), 1u);
  s->end();
}

// Harvest actions of several clients at once, beside refreshes of the class
// and its timed harvest, while interfaces come and go: each interface has one
// row, the same handle in every answer and one resource.
TEST_F(NetifLocal, ConcurrentHarvestsMakeOneRowPerInterface) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto probe = session(1);
  ASSERT_TRUE(probe->ok());
  ASSERT_FALSE(named(read_ifaces(probe->s()), "eth0").empty()) << logs(1);
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<tavdtest::McSession>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(session(1));
  for (int round = 0; round < 4; ++round) {
    std::string a = "c" + std::to_string(round) + "a", b = "c" + std::to_string(round) + "b";
    add_veth(1, a, b, "10.57." + std::to_string(round) + ".1/24");
    if (round > 0) {
      ASSERT_TRUE(ip(1, {"link", "del", "c" + std::to_string(round - 1) + "a"}).ok());
    }
    std::vector<HarvestAnswer> answers(kClients);
    std::vector<std::thread> t;
    for (int c = 0; c < kClients; ++c)
      t.emplace_back([&, c] {
        if (c % 3 == 2) {
          mc_class_name_rsp_t* r = nullptr;
          std::uint32_t n = 0;
          if (mc_refresh_config_bp(clients[c]->s(), &r, &n, "ZEQ.NetworkInterface") == 0) mc_free_response(r);
        }
        answers[c] = harvest_action(clients[c]->s());
      });
    for (std::thread& x : t) x.join();
    std::map<std::string, std::string> handles;
    for (int c = 0; c < kClients; ++c) {
      const HarvestAnswer& h = answers[c];
      EXPECT_EQ(h.error, 0u) << "client " << c;
      EXPECT_EQ(h.hostRecords, 1) << "client " << c;
      EXPECT_EQ(h.interfaces.count(a), 1u) << "round " << round << " client " << c;
      for (const auto& [name, rh] : h.interfaces) {
        EXPECT_EQ(h.interfaces.count(name), 1u) << "round " << round << ": a second row of " << name;
        auto [it, fresh] = handles.emplace(name, rh);
        EXPECT_EQ(it->second, rh) << "round " << round << ": " << name << " under two handles";
      }
      if (round > 0) {
        EXPECT_EQ(h.interfaces.count("c" + std::to_string(round - 1) + "a"), 0u) << "round " << round;
      }
    }
    EXPECT_EQ(handles.count("lo"), 0u);
    // The class's resources are the rows.
    std::vector<Iface> all;
    EXPECT_TRUE(wait_until([&] { return named(all = read_ifaces(probe->s()), a).size() == 1; }, harvested(), 500ms))
        << describe(all);
    std::map<std::string, int> per;
    for (const Iface& f : all) ++per[f.name];
    for (const auto& [name, k] : per) EXPECT_EQ(k, 1) << "round " << round << " " << name << "\n" << describe(all);
    for (const Iface& f : all)
      if (handles.count(f.name)) {
        EXPECT_EQ(handles[f.name], handle_text(f.rh)) << f.name;
      }
  }
}

// The Harvest action answers the node's interfaces as the harvest knows
// them: an interface whose name begins with "lo" is none of them, the
// loopback device's or not.
TEST_F(NetifLocal, TheHarvestLeavesOutEveryInterfaceNamedLo) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto s = session(1);
  ASSERT_TRUE(s->ok());
  add_veth(1, "lonet0", "plonet0", "10.59.0.1/24");
  ASSERT_TRUE(ip(1, {"addr", "add", "10.59.1.1/24", "dev", "plonet0"}).ok());
  std::vector<Iface> all;
  // The other end of the pair is harvested: the listing has both.
  ASSERT_TRUE(wait_until([&] { return named(all = read_ifaces(s->s()), "plonet0").size() == 1; }, harvested(), 500ms))
      << describe(all) << logs(1);
  EXPECT_EQ(named(all, "lonet0").size(), 0u) << describe(all);
  HarvestAnswer h = harvest_action(s->s());
  EXPECT_EQ(h.error, 0u);
  EXPECT_EQ(h.interfaces.count("lonet0"), 0u) << "an interface named lo... is answered";
  EXPECT_EQ(h.interfaces.count("plonet0"), 1u);
  EXPECT_EQ(h.interfaces.count("eth0"), 1u);
  EXPECT_EQ(h.interfaces.count("lo"), 0u);
  ASSERT_TRUE(ip(1, {"link", "del", "lonet0"}).ok());
}

// The classes of an online domain's configuration refuse a node in none:
// their attributes have no value there, a group's handle is refused with
// 2632-012.
TEST_F(NetifLocal, DomainClassesAnswerThatTheNodeIsInNoDomain) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto s = session(1);
  ASSERT_TRUE(s->ok());
  auto messages = [&](const char* cls, std::vector<const char*> names) {
    std::vector<std::string> out;
    mc_class_query_rsp_3_t* r = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(mc_class_query_p_bp(s->s(), &r, &n, cls, names.data(), static_cast<std::uint32_t>(names.size())), 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (r[i].mc_error.mc_errnum != 0)
        out.push_back(r[i].mc_error.mc_error_msg ? std::string(r[i].mc_error.mc_error_msg).substr(0, 8) : "?");
      for (std::uint32_t k = 0; k < r[i].mc_attr_count; ++k)
        out.push_back(std::string("value ") + (r[i].mc_attrs[k].mc_at_name ? r[i].mc_attrs[k].mc_at_name : ""));
    }
    mc_free_response(r);
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& m) {
    return std::count(v.begin(), v.end(), m);
  };
  // The monitoring daemon answers a client the number of attributes the
  // manager refused (2610-405), no value.
  std::vector<std::string> np = messages("ZEQ.NORQParameters", {"TSLogSize", "GSMaxDirSize"});
  EXPECT_EQ(np, std::vector<std::string>{"2610-405"});
  std::vector<std::string> cg = messages("ZEQ.CommunicationGroup", {"Variety"});
  EXPECT_EQ(cg, std::vector<std::string>{"2610-405"});
  // So does the node class's: the manager refuses each id with 2632-012
  // (its trace tells), not as an attribute it does not know.
  std::vector<std::string> pn = messages("ZEQ.PeerNode", {"OpQuorumTieBreaker"});
  EXPECT_EQ(pn, std::vector<std::string>{"2610-405"});
  auto r = cmd(1, "reslist-api", {"-c", "ZEQ.PeerNode::OpQuorumTieBreaker"}, 60s);
  EXPECT_FALSE(r.ok()) << r.output;
  std::string t = manager_trace(1);
  std::size_t at = t.rfind("error PeerNodeRccp::getClassAttributeValues");
  ASSERT_NE(at, std::string::npos) << t.substr(t.size() > 3000 ? t.size() - 3000 : 0);
  EXPECT_NE(t.find("2632-012", at), std::string::npos) << t.substr(at, 400);
  // The interface class exists outside a domain.
  std::vector<std::string> ni = messages("ZEQ.NetworkInterface", {"Variety"});
  EXPECT_EQ(has(ni, "value Variety"), 1) << ::testing::PrintToString(ni);
  // A group's handle (the class id as the node's class list gives it) is
  // validated only in a domain.
  std::uint16_t cgClass = 0;
  for (const std::string& l : lines_of(read_file(norq(1) / "cfg/kz_class_ids"))) {
    std::istringstream in(l);
    std::string name;
    unsigned id = 0;
    if (in >> name >> id && name == "ZEQ.CommunicationGroup") cgClass = static_cast<std::uint16_t>(id);
  }
  ASSERT_NE(cgClass, 0);
  kz_resource_handle_t any{};
  any.header = cgClass;
  any.id1 = 1;
  mc_rsrc_hndl_rsp_t* v = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_validate_rsrc_hndl_bp(s->s(), &v, &n, &any, 1), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_NE(v[0].mc_error.mc_errnum, 0u);
  EXPECT_NE(std::string(v[0].mc_error.mc_error_msg ? v[0].mc_error.mc_error_msg : "").find("2632-012"),
            std::string::npos)
      << (v[0].mc_error.mc_error_msg ? v[0].mc_error.mc_error_msg : "");
  mc_free_response(v);
  // A node in no domain has no group, tie-breaker or domain node, by a
  // selection too: an empty list, no error.
  for (const char* cls : {"ZEQ.CommunicationGroup", "ZEQ.TieBreaker", "ZEQ.PeerNode"})
    for (const char* select : {static_cast<const char*>(nullptr), "Name == \"g1\""}) {
      std::uint32_t err = 0;
      std::vector<kz_resource_handle_t> listed = tavdtest::enumerate_handles(s->s(), cls, select, &err);
      EXPECT_EQ(err, 0u) << cls << " " << (select ? select : "(all)");
      EXPECT_TRUE(listed.empty()) << cls << " " << (select ? select : "(all)");
    }
}

// At the installed period (no harvest setting): an interface added is listed
// within a minute and a harvest, one deleted gone as soon.
class NetifLocalInstalledPeriod : public NetifLocal {
 protected:
  int harvest_seconds() override { return 0; }
};

TEST_F(NetifLocalInstalledPeriod, AnInterfaceComesAndGoesWithinAHarvest) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto s = session(1);
  ASSERT_TRUE(s->ok());
  s->dispatch();
  ASSERT_EQ(named(read_ifaces(s->s()), "eth0").size(), 1u) << logs(1);
  IfaceEvents cls;
  ASSERT_NE(reg_class(s->s(), "ResourceDefined", &cls), 0u);
  ASSERT_NE(reg_class(s->s(), "ResourceUndefined", &cls), 0u);
  add_veth(1, "p6a", "p6b", "10.58.0.1/24");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(cls.wait(0, 75s, [](const IfaceEvent& e) { return is_attr(e, "ResourceDefined"); })) << cls.describe();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 75s);
  EXPECT_EQ(named(read_ifaces(s->s()), "p6a").size(), 1u);
  std::size_t d0 = cls.size();
  ASSERT_TRUE(ip(1, {"link", "del", "p6a"}).ok());
  EXPECT_TRUE(cls.wait(d0, 75s, [](const IfaceEvent& e) { return is_attr(e, "ResourceUndefined"); })) << cls.describe();
  EXPECT_TRUE(named(read_ifaces(s->s()), "p6a").empty());
  s->end();
}

}  // namespace
