// Guards what applying a new machines list does to one daemon's membership state and
// what its local clients are told: removed adapters die for the clients with the
// died-because-removed flag (and only in the clients' copy, never in the ids peers
// see), added adapters enter the node tables, a lost own adapter takes its partners
// with it, networks that move keep their groups and their clients' pending grace
// requests, a renamed network is a removal and an addition, and the configuration
// instance and id move on.
#include <gtest/gtest.h>

#include "pulsard/connectivity/grace_periods.h"
#include "pulsard/protocol/message_kinds.h"
#include "tests/pulsard/refresh/refresh_fixture.h"

namespace {

using namespace refresh_test;

Net net(const std::string& name, const std::string& iface, int subnet, std::initializer_list<int> nodes) {
  Net n{name, {}};
  for (int k : nodes) n.adapters.emplace_back(k, iface, "10." + std::to_string(subnet) + ".0." + std::to_string(k));
  return n;
}

std::uint32_t a(int subnet, int node) { return addr("10." + std::to_string(subnet) + ".0." + std::to_string(node)); }

const GSid_t* member(const Event& e, std::uint32_t address) {
  for (const GSid_t& id : e.members)
    if (id.w[0] == address) return &id;
  return nullptr;
}

// The subnet's host-bit count shares bit 27 of the instance word with the removal
// flag: a /25 network (7 host bits) has it set in every id, a /24 (8) has it clear.
class RemovedRemoteAdapter : public ::testing::TestWithParam<unsigned> {};

TEST_P(RemovedRemoteAdapter, DiesForTheClientsWithTheFlagAndTheGroupIdsStayIntact) {
  const unsigned prefix = GetParam();
  RefreshFixture f(2);
  ASSERT_TRUE(f.log_ok);
  f.own("10.1.0.2", 0, prefix);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  const GSid_t node1_before = f.st(0).my_group.id[0];
  ASSERT_EQ(f.st(0).maskbits, 32 - prefix);

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2})})), refresh_request_result::kStarted);

  std::vector<Event> deaths = f.events_of(Hb_Death);
  ASSERT_EQ(deaths.size(), 1u) << "the clients should get one death notice for node3's adapter";
  EXPECT_EQ(deaths[0].offset, 0);
  ASSERT_EQ(deaths[0].members.size(), 1u);
  EXPECT_EQ(deaths[0].members[0].w[0], a(1, 3));
  EXPECT_TRUE(has_died_because_removed_flag(deaths[0].members[0])) << "a removed adapter must read as removed";

  // The group of the survivors, ids untouched: same instance words, same subnet.
  const server_state& s = f.st(0);
  ASSERT_EQ(GSid_array_count(s.my_group), 2);
  EXPECT_FALSE(adapter_is_in_GSid_array(s.my_group, GSid_t{{a(1, 3), 0}}));
  GSid_t n1{{a(1, 1), 0}};
  ASSERT_TRUE(locate_adapter_in_GSid_array(s.my_group, n1));
  EXPECT_EQ(n1.w[1], node1_before.w[1]) << "node1's id must keep its instance word (peers read the mask from it)";
  EXPECT_EQ(SUBNET_OF_ID(n1), SUBNET_OF_ID(node1_before));
  EXPECT_EQ(f.engine->lookup_node_number(0, a(1, 3)), -1) << "node3's adapter is still in the address table";
  EXPECT_EQ(s.all_nodes.last_node, 0) << "only node1 should remain among the other nodes";
  EXPECT_EQ(f.services.configured_changes[3], false) << "node3 should have left the configured nodes";

  // Node2 is the highest left: it leads and proposes the group of two to node1.
  EXPECT_TRUE(s.i_am_the_leader);
  EXPECT_EQ(s.my_leader.w[0], a(1, 2));
  bool ptc_to_node1 = false;
  for (const auto& p : f.modules.sent) ptc_to_node1 |= p.kind == PTC && p.to == a(1, 1);
  EXPECT_TRUE(ptc_to_node1) << "the new leader did not propose the smaller group";
}

INSTANTIATE_TEST_SUITE_P(Masks, RemovedRemoteAdapter, ::testing::Values(24u, 25u),
                         [](const auto& info) { return "Slash" + std::to_string(info.param); });

TEST(RefreshApply, AddedRemoteAdapterEntersTheTablesWithoutClientEvents) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  f.services.events.clear();

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2, 3, 4})})), refresh_request_result::kStarted);

  EXPECT_TRUE(f.services.events.empty()) << "adding an adapter outside the group tells the clients nothing";
  EXPECT_EQ(f.engine->lookup_node_number(0, a(1, 4)), 4) << "node4's adapter is not in the address table";
  EXPECT_EQ(f.engine->lookup_adapter_address(4, 0), a(1, 4)) << "node4 is not in the node table";
  EXPECT_EQ(GSid_array_count(f.st(0).my_group), 3) << "the group must be kept as it was";
  EXPECT_TRUE(f.services.configured_changes[4]) << "node4 should be a configured node now";
  EXPECT_GE(f.services.monitoring_updates, 1) << "the clients were not told of the new configuration";
  bool in_table = false;
  for (const client_adapter_record& r : f.services.client_table)
    in_table |= r.adapter_number == 4u * 48 && r.address == a(1, 4);
  EXPECT_TRUE(in_table) << "the client adapter table lacks node4's adapter under number 4 x 48 + 0";
  EXPECT_EQ(f.engine->settings().machinesInst, 6u);
  EXPECT_NE(f.log().find("Adapter with address 10.1.0.4 at node 4 offset 0 added"), std::string::npos);
}

// The refresh tables are the daemon's own: a group member that the address table
// does not know is an inconsistency of the daemon, which stops it rather than build
// and publish the new groups, node records and client table on top of it.
TEST(RefreshApplyDeathTest, AGroupMemberTheTablesDoNotKnowStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RefreshFixture f(1);
        f.own("10.1.0.1", 0);
        if (!f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3})}))) std::_Exit(0);
        f.form_group(0, {1, 2, 3});
        add_id_to_GSid_array(f.engine->state_for_update(0).my_group, GSid_t{{a(1, 9), 0}});
        f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2, 3, 4})}));
        std::_Exit(0);
      },
      "fill_adapter_in_grp");
}

// On a /25 network bit 27 is set in every id: the partners that are lost but not
// removed must still read as not removed.
class LosingTheOwnAdapter : public ::testing::TestWithParam<unsigned> {};

TEST_P(LosingTheOwnAdapter, ReportsEveryPartnerAndDisablesTheOffset) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1, GetParam());
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3}), net("net_b", "eth1", 2, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  f.form_group(1, {1, 2, 3});

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2, 3}), net("net_b", "eth1", 2, {2, 3})})),
            refresh_request_result::kStarted);

  std::vector<Event> deaths = f.events_of(Hb_Death);
  ASSERT_EQ(deaths.size(), 1u);
  EXPECT_EQ(deaths[0].offset, 1);
  ASSERT_EQ(deaths[0].members.size(), 3u) << "the own adapter and both partners are lost on net_b";
  EXPECT_TRUE(has_died_because_removed_flag(*member(deaths[0], a(2, 1)))) << "the own adapter was removed";
  EXPECT_FALSE(has_died_because_removed_flag(*member(deaths[0], a(2, 2)))) << "node2's adapter was not removed";
  EXPECT_FALSE(has_died_because_removed_flag(*member(deaths[0], a(2, 3))));
  EXPECT_FALSE(f.enabled(1));
  EXPECT_FALSE(f.controlled(1)) << "the offset without a local adapter must not be watched";
  EXPECT_EQ(f.st(1).myself.address, UNKNOWN_IP_ADDR);
  EXPECT_TRUE(GSid_array_is_empty(f.st(1).my_group));
  EXPECT_EQ(GSid_array_count(f.st(0).my_group), 3) << "net_a's group must not be touched";
  EXPECT_TRUE(f.enabled(0));
}

INSTANTIATE_TEST_SUITE_P(Masks, LosingTheOwnAdapter, ::testing::Values(24u, 25u),
                         [](const auto& info) { return "Slash" + std::to_string(info.param); });

TEST(RefreshApply, NetworksThatChangePlacesKeepTheirGroups) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3}), net("net_b", "eth1", 2, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  f.form_group(1, {1, 2});
  const GSgid_t gid_a = f.st(0).my_gid, gid_b = f.st(1).my_gid;

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_b", "eth1", 2, {1, 2, 3}), net("net_a", "eth0", 1, {1, 2, 3})})),
            refresh_request_result::kStarted);

  EXPECT_TRUE(f.events_of(Hb_Death).empty()) << "a network that moves loses nobody";
  EXPECT_EQ(f.st(0).my_gid, gid_b) << "net_b's group should now be at offset 0";
  EXPECT_EQ(f.st(1).my_gid, gid_a) << "net_a's group should now be at offset 1";
  EXPECT_EQ(GSid_array_count(f.st(0).my_group), 2);
  EXPECT_EQ(GSid_array_count(f.st(1).my_group), 3);
  EXPECT_EQ(f.st(0).myself.address, a(2, 1));
  EXPECT_EQ(f.engine->lookup_node_number(0, a(2, 3)), 3) << "net_b's records moved with it";
  EXPECT_TRUE(f.enabled(0) && f.enabled(1));
  ASSERT_EQ(f.services.remap.size(), 48u);
  EXPECT_EQ(f.services.remap[0], 1) << "net_a's whole-network interests belong at offset 1 now";
  EXPECT_EQ(f.services.remap[1], 0);
  EXPECT_EQ(f.services.module_shutdowns, 1);
  EXPECT_EQ(f.services.module_restarts, 1) << "the modules must be restarted for their new offsets";
  EXPECT_NE(f.log().find("Network net_a slid from offset 0 to offset 1"), std::string::npos);
  bool numbered = false;
  for (const client_adapter_record& r : f.services.client_table)
    numbered |= r.address == a(2, 3) && r.adapter_number == 3u * 48 + 0;
  EXPECT_TRUE(numbered) << "node3's net_b adapter should carry adapter number 3 x 48 + 0";
}

// The grace periods of the connectivity layer over the fixture's engine; the
// answers its clients get are recorded.
struct GraceAnswers final : ConnectivityServices {
  std::vector<std::pair<GraceClient, GraceAnswer>> answers;
  bool grace_notification(GraceClient client, GraceAnswer answer, std::string&, int&) override {
    answers.emplace_back(client, answer);
    return true;
  }
};

// A client's request for grace on net_a is pending when a refresh swaps net_a and
// net_b: a grace granted on net_b (now offset 0) does not answer it; one granted on
// net_a (now offset 1) does, and the re-send period it runs under is net_a's.
TEST(RefreshApply, APendingGraceRequestMovesWithItsNetwork) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3}), net("net_b", "eth1", 2, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  f.form_group(1, {1, 2, 3});
  GraceAnswers clients;
  ConnectivityContext ctx(&f.hooks, &clients, nullptr);
  ctx.engine = f.engine.get();
  GracePeriods grace(ctx);
  ctx.grace = &grace;
  const GraceClient client = 7;
  ASSERT_EQ(grace.adapter_grace(0, client, 30), GraceStart::kPending);

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_b", "eth1", 2, {1, 2, 3}), net("net_a", "eth0", 1, {1, 2, 3})})),
            refresh_request_result::kStarted);
  ASSERT_EQ(f.st(1).myself.address, a(1, 1)) << "net_a did not move to offset 1";
  EXPECT_TRUE(clients.answers.empty()) << "the request was answered by the refresh";
  EXPECT_TRUE(deadline_running(f.st(1).Tgrace_resend)) << "net_a's re-send period did not move with it";

  auto grant = [&](int offset) {
    server_state& s = f.engine->state_for_update(offset);
    s.Treach_grace = f.clock.monotonic_now();
    s.Treach_grace_interval = timeval{60, 0};
    grace.grace_req_satisfied(offset);
  };
  grant(0);
  EXPECT_TRUE(clients.answers.empty()) << "a grace on net_b answered the client that asked it of net_a";
  grant(1);
  ASSERT_EQ(clients.answers.size(), 1u) << "the grace granted on net_a did not answer its client";
  EXPECT_EQ(clients.answers[0].first, client);
  EXPECT_EQ(clients.answers[0].second, GraceAnswer::kGranted);
}

TEST(RefreshApply, RenamedNetworkIsARemovalAndAnAddition) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_renamed", "eth0", 1, {1, 2, 3})})), refresh_request_result::kStarted);

  std::vector<Event> deaths = f.events_of(Hb_Death);
  ASSERT_EQ(deaths.size(), 1u);
  EXPECT_EQ(deaths[0].members.size(), 3u);
  for (const GSid_t& id : deaths[0].members) EXPECT_TRUE(has_died_because_removed_flag(id));
  const std::string log = f.log();
  EXPECT_NE(log.find("Network net_a removed from network offset 0"), std::string::npos);
  EXPECT_NE(log.find("Network net_renamed added to network offset 0"), std::string::npos);
  EXPECT_EQ(f.engine->refresh_access().netname[0], "net_renamed");
  EXPECT_EQ(f.engine->lookup_node_number(0, a(1, 3)), 3);
  EXPECT_TRUE(f.enabled(0)) << "the local adapter of the new network takes part";
  EXPECT_EQ(f.st(0).myself.address, a(1, 1));
}

TEST(RefreshApply, AdapterOfAnotherNodeThatSlidStaysInTheGroupUnderItsNewAddress) {
  // Node3's interfaces trade networks of one base: its eth1 joins ipnet_a, its eth0
  // ipnet_b. The other nodes keep theirs.
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1);
  ASSERT_TRUE(f.start(list_text(5, {net("ipnet_a", "eth0", 1, {1, 2, 3}), net("ipnet_b", "eth1", 2, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  f.form_group(1, {1, 2, 3});
  // Node3's eth1 heartbeats on with the id it has in ipnet_b's group.
  GSid_t eth1_id{{a(2, 3), 0}};
  ASSERT_TRUE(locate_adapter_in_GSid_array(f.st(1).my_group, eth1_id));
  GSid_t renewed = eth1_id;
  renewed.w[1] += 7;  // another incarnation than node3's eth0 has on ipnet_a
  replace_id_in_GSid_array(f.engine->state_for_update(1).my_group, eth1_id, renewed);
  eth1_id = renewed;
  Net na = net("ipnet_a", "eth0", 1, {1, 2}), nb = net("ipnet_b", "eth1", 2, {1, 2});
  na.adapters.emplace_back(3, "eth1", "10.2.0.3");
  nb.adapters.emplace_back(3, "eth0", "10.1.0.3");
  ASSERT_EQ(f.refresh_to(list_text(6, {na, nb})), refresh_request_result::kStarted);

  const std::string log = f.log();
  EXPECT_NE(log.find("Adapter with interface eth1 node 3 has slid into network ipnet_a"), std::string::npos);
  EXPECT_NE(log.find("Adapter with interface eth0 node 3 has slid into network ipnet_b"), std::string::npos);
  EXPECT_TRUE(f.events_of(Hb_Death).empty()) << "an adapter that slid within its groups is not lost";
  GSid_t now{{a(2, 3), 0}};
  EXPECT_TRUE(locate_adapter_in_GSid_array(f.st(0).my_group, now))
      << "ipnet_a's group should list node3's adapter under its new address";
  EXPECT_EQ(now, eth1_id) << "the slid adapter should keep the id it heartbeats with";
  EXPECT_EQ(f.engine->lookup_node_number(0, a(2, 3)), 3);
  EXPECT_EQ(f.engine->lookup_node_number(0, a(1, 3)), -1);
  EXPECT_TRUE(adapter_is_in_GSid_array(f.st(1).my_group, GSid_t{{a(1, 3), 0}}));
}

TEST(RefreshApply, ReaddressedAdapterKeepsItsPlaceInTheGroupUnderTheNewAddress) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  GSid_t before{{a(1, 3), 0}};
  ASSERT_TRUE(locate_adapter_in_GSid_array(f.st(0).my_group, before));
  Net n = net("net_a", "eth0", 1, {1, 2});
  n.adapters.emplace_back(3, "eth0", "10.1.0.33");

  ASSERT_EQ(f.refresh_to(list_text(6, {n})), refresh_request_result::kStarted);

  EXPECT_TRUE(f.events_of(Hb_Death).empty()) << "a new address is no death";
  GSid_t after{{addr("10.1.0.33"), 0}};
  ASSERT_TRUE(locate_adapter_in_GSid_array(f.st(0).my_group, after)) << "the group lost node3's adapter";
  EXPECT_EQ(after.w[1], before.w[1]) << "the adapter is the same incarnation under its new address";
  EXPECT_FALSE(adapter_is_in_GSid_array(f.st(0).my_group, before));
  EXPECT_EQ(f.engine->lookup_node_number(0, addr("10.1.0.33")), 3);
  EXPECT_EQ(f.engine->lookup_node_number(0, a(1, 3)), -1);
  bool renumbered = false;
  for (const client_adapter_record& r : f.services.client_table)
    renumbered |= r.adapter_number == 3u * 48 && r.address == addr("10.1.0.33");
  EXPECT_TRUE(renumbered) << "the client adapter table should show 144 under the new address";
  EXPECT_NE(f.log().find("Adapter changed from address 10.1.0.3 to 10.1.0.33"), std::string::npos);
}

TEST(RefreshApply, NewOwnAdapterOnAKeptNetworkStartsInItsOwnGroup) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2}), net("net_b", "eth1", 2, {2, 3})})));
  f.form_group(0, {1, 2});
  ASSERT_EQ(f.st(1).myself.address, UNKNOWN_IP_ADDR);
  ASSERT_FALSE(f.enabled(1));

  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2}), net("net_b", "eth1", 2, {1, 2, 3})})),
            refresh_request_result::kStarted);

  EXPECT_EQ(f.st(1).myself.address, a(2, 1));
  EXPECT_TRUE(f.enabled(1) && f.controlled(1)) << "the new local adapter should take part at once";
  ASSERT_EQ(GSid_array_count(f.st(1).my_group), 1);
  EXPECT_EQ(f.st(1).my_group.id[0].w[0], a(2, 1)) << "it starts as a group of its own";
  bool joined = false;
  for (const Event& e : f.events_of(Hb_Join)) joined |= e.offset == 1 && !e.members.empty() && e.members[0].w[0] == a(2, 1);
  EXPECT_TRUE(joined) << "the clients were not told of the new local adapter";
  EXPECT_EQ(GSid_array_count(f.st(0).my_group), 2) << "net_a's group must be kept";
}

// Address takeover is on for a network only when the list that adds it asks for it.
TEST(RefreshApply, ANetworkAddedByARefreshTakesOverAddressesOnlyWhenTheListSaysSo) {
  struct Case {
    const char* what;
    std::string directive;
    int enable_config;
  };
  for (const Case& c : {Case{"without TS_EnableIPAT", "", 0}, Case{"with TS_EnableIPAT", "*!TS_EnableIPAT\n", 1}}) {
    RefreshFixture f(1);
    f.own("10.1.0.1", 0);
    f.own("10.2.0.1", 1);
    ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2})}, true, c.directive))) << c.what;
    ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2}), net("net_b", "eth1", 2, {1, 2})}, true,
                                     c.directive)),
              refresh_request_result::kStarted)
        << c.what;
    EXPECT_EQ(f.st(1).enable_config, c.enable_config) << c.what << ": the network the refresh added";
    EXPECT_NE(f.log().find(c.enable_config ? "IPAT enabled on offset 1" : "IPAT disabled on offset 1"),
              std::string::npos)
        << c.what;
  }
}

// The own adapter of net_a_1 (eth0) leaves the list and the node's eth1, idle on
// net_a_2, slides into net_a_1's group in its place: the group's partners are lost
// to this node, and the own adapter is the one that was removed.
TEST(RefreshApply, AnOwnAdapterThatSlidIntoAGroupReadsAsRemovedAndItsPartnersAsLost) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  f.own("10.2.0.1", 1);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a_1", "eth0", 1, {1, 2, 3}), net("net_a_2", "eth1", 2, {1, 2, 3})})));
  f.form_group(0, {1, 2, 3});
  Net a1 = net("net_a_1", "eth0", 1, {2, 3});
  a1.adapters.emplace_back(1, "eth1", "10.2.0.1");
  ASSERT_EQ(f.refresh_to(list_text(6, {a1, net("net_a_2", "eth1", 2, {2, 3})})), refresh_request_result::kStarted);

  ASSERT_NE(f.log().find("Adapter with interface eth1 node 1 has slid into network net_a_1"), std::string::npos);
  std::vector<Event> deaths = f.events_of(Hb_Death);
  const Event* on_a1 = nullptr;
  for (const Event& e : deaths)
    if (e.offset == 0) on_a1 = &e;
  ASSERT_NE(on_a1, nullptr) << "the clients were not told what net_a_1's group lost";
  ASSERT_EQ(on_a1->members.size(), 3u) << "the own adapter and both partners leave net_a_1's group";
  EXPECT_TRUE(has_died_because_removed_flag(*member(*on_a1, a(1, 1)))) << "the own adapter was removed";
  EXPECT_FALSE(has_died_because_removed_flag(*member(*on_a1, a(1, 2)))) << "node2's adapter was not removed";
  EXPECT_FALSE(has_died_because_removed_flag(*member(*on_a1, a(1, 3)))) << "node3's adapter was not removed";
}

// The trip period the controller asked for outlives a refresh, which recomputes the
// daemon-wide intervals from the new networks; it fell back to the detection time.
TEST(RefreshApply, TheControllersDeadManSwitchTripPeriodOutlivesARefresh) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2})})));
  f.form_group(0, {1, 2});
  f.engine->daemonwide().ext_dms_expire_sec = 30;
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2})})), refresh_request_result::kStarted);
  EXPECT_EQ(f.engine->daemonwide().TdmsExpireInterval.tv_sec, 30) << "the refresh put the detection time in its place";
}

TEST(RefreshApply, InstanceAndIdMoveOnAndTheOldIdIsAcceptedThroughTheGracePeriod) {
  RefreshFixture f(1);
  f.own("10.1.0.1", 0);
  ASSERT_TRUE(f.start(list_text(5, {net("net_a", "eth0", 1, {1, 2})})));
  f.form_group(0, {1, 2});

  // The same adapters, a new instance: only the tunables could have changed.
  ASSERT_EQ(f.refresh_to(list_text(6, {net("net_a", "eth0", 1, {1, 2})})), refresh_request_result::kStarted);
  EXPECT_EQ(f.engine->settings().machinesInst, 6u);
  EXPECT_TRUE(f.services.events.empty());
  EXPECT_EQ(f.services.module_shutdowns, 0) << "a refresh without topology change keeps the modules";
  EXPECT_EQ(f.services.heartbeat_restarts, 1) << "the modules should take the new intervals";
  EXPECT_EQ(GSid_array_count(f.st(0).my_group), 2);
  EXPECT_TRUE(f.refresh->is_in_refresh_grace_period());
  ASSERT_EQ(f.services.grace_requests.size(), 1u);
  EXPECT_EQ(f.services.grace_requests[0].tv_sec, 10) << "no-quiesce mode: a 10 s grace period";
  EXPECT_EQ(f.services.monitoring_resumes, 0) << "monitoring resumes only when the grace period ends";

  // The services keep no grace period here: the refresh ends its own.
  f.clock.advance(11);
  f.refresh->refresh_checks();
  EXPECT_FALSE(f.refresh->is_in_refresh_grace_period());
  EXPECT_EQ(f.services.monitoring_resumes, 1);
}

}  // namespace
