// Guards adapter administration on one daemon's protocol engine: the client adapter
// table and its interests, the answers to moving a service address onto an adapter
// and back (with the retries while a remote member still uses the address), swapping
// adapters, configuring an adapter down and up, the client's disable of an enabled
// adapter, and simulated death (its length, the adapters it disables and gives back,
// a stop, a delay during a grace period, a client that slept through it).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pulsard/admin/admin_fixture.h"

namespace {

using admin_test::Daemon;
using admin_test::ip;

TEST(ClientAdapterTable, EntriesByAddressAndNumberFollowTheirInterests) {
  mon_adapters_class t;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps, moves;
  t.set_interest_hooks([&](std::uint32_t a, std::uint32_t b) { swaps.push_back({a, b}); },
                       [&](std::uint32_t a, std::uint32_t b) { moves.push_back({a, b}); });
  t.init_mon_adapters(3);
  t.fill_mon_adapter_entry_t(48, ip("10.0.0.1"), "eth0");
  t.fill_mon_adapter_entry_t(96, ip("10.0.0.2"), "eth0");
  t.fill_mon_adapter_entry_t(49, ip("10.1.0.1"), "eth1");
  EXPECT_EQ(t.size_of_mon_adapters(), 3u);
  EXPECT_EQ(t.find_by_address(ip("10.0.0.2")), 1u);
  EXPECT_EQ(t.find_by_adap_no(49), 2u);
  EXPECT_EQ(t.find_by_address(ip("10.9.9.9")), kUnfilled);
  EXPECT_EQ(t.find_by_interface_name("eth1"), 2u);

  t.modify_address(0, ip("10.0.0.100"));
  EXPECT_EQ(t.find_by_address(ip("10.0.0.1")), kUnfilled) << "the old address leaves the table";
  EXPECT_EQ(t.find_by_address(ip("10.0.0.100")), 0u);

  t.swap_adapters(0, 2);
  EXPECT_EQ(t[0].address, ip("10.1.0.1"));
  EXPECT_EQ(t[2].address, ip("10.0.0.100"));
  EXPECT_EQ(t[0].adapter_number, 48u) << "numbers stay with their entries";
  EXPECT_EQ(t[0].dense_index, 0u);
  ASSERT_EQ(swaps.size(), 1u);
  EXPECT_EQ(swaps[0], (std::pair<std::uint32_t, std::uint32_t>{0, 2})) << "the interests follow the addresses";

  mon_adapter_entry from = t[1];
  t.replace_entry(from, 0, false);
  EXPECT_EQ(t[0].address, ip("10.0.0.2"));
  EXPECT_STREQ(t[0].type, "eth0") << "the interface name stays unless asked";
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], (std::pair<std::uint32_t, std::uint32_t>{1, 0}));

  mon_adapters_class copy;
  copy = t;
  EXPECT_EQ(copy.size_of_mon_adapters(), 3u);
  EXPECT_EQ(copy.find_by_adap_no(96), 1u);
}

TEST(ClientAdapterTableDeath, MoreThanEveryAdapterOfTheClusterIsAnInconsistency) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mon_adapters_class t;
  t.init_mon_adapters(kMaxClientAdapters);
  EXPECT_EQ(t.capacity(), 98352u) << "the table holds every adapter of 2049 nodes";
  EXPECT_DEATH(t.init_mon_adapters(kMaxClientAdapters + 1), "Assertion");
  EXPECT_DEATH(t.retrieve_entry_by_index(0), "Assertion");
}

TEST(AdapterAdmin, MovingAServiceAddressOntoAnAdapterAndBack) {
  Daemon d;
  ASSERT_TRUE(d.logs.ok);
  AdapterAdmin& a = *d.admin;
  const ClientId c = 7;
  a.handle_configure_adapter(c, 48, ip("10.0.0.100"));
  EXPECT_EQ(d.last_reply(), HB_NO_SUCH_NETWORK);
  EXPECT_TRUE(d.logs.has_error(75)) << "an offset outside 0..47 is reported";
  a.handle_configure_adapter(c, 5, ip("10.0.0.100"));
  EXPECT_EQ(d.last_reply(), HB_ADAPTER_NOT_CONFIG) << "offset 5 has no local adapter";
  a.handle_configure_adapter(c, 0, ip("10.0.0.1"));
  EXPECT_EQ(d.last_reply(), HB_SAME_ADDRESS);

  const int updates = d.services.config_updates;
  a.handle_configure_adapter(c, 0, ip("10.0.0.100"));
  EXPECT_EQ(d.last_reply(), HB_REQUEST_SUCCESSFUL);
  EXPECT_EQ(d.engine->state(0).myself.address, ip("10.0.0.100"));
  EXPECT_EQ(d.engine->state(0).myself.defined, ip("10.0.0.1")) << "the boot address stays";
  EXPECT_EQ(d.table.find_by_address(ip("10.0.0.100")), 0u);
  EXPECT_EQ(d.engine->lookup_node_number(0, ip("10.0.0.100")), 1) << "the address table knows the new address";
  EXPECT_EQ(d.services.config_updates, updates + 1) << "clients are sent the new configuration";

  a.handle_configure_adapter(c, 0, ip("10.0.0.150"));
  EXPECT_EQ(d.last_reply(), HB_INVALID_SERVICE_ADDRESS) << "a second service address on one adapter";

  a.handle_unconfigure_adapter(c, 0);
  EXPECT_EQ(d.last_reply(), HB_REQUEST_SUCCESSFUL);
  EXPECT_EQ(d.engine->state(0).myself.address, ip("10.0.0.1"));
  EXPECT_EQ(d.table.find_by_address(ip("10.0.0.100")), kUnfilled);
  EXPECT_EQ(d.engine->lookup_node_number(0, ip("10.0.0.100")), -1);

  d.enable(0);
  ASSERT_TRUE(d.engine->adapter_is_enabled(0));
  a.handle_configure_adapter(c, 0, ip("10.0.0.100"));
  EXPECT_EQ(d.last_reply(), HB_ADAPTER_ENABLED) << "an enabled adapter keeps its address";
  EXPECT_EQ(d.engine->state(0).myself.address, ip("10.0.0.1"));
  a.handle_unconfigure_adapter(c, 0);
  EXPECT_EQ(d.last_reply(), HB_ADAPTER_ENABLED);
}

TEST(AdapterAdmin, AnAddressARemoteMemberStillUsesIsTriedFiveTimesTenSecondsApart) {
  Daemon d;
  // node2's 10.1.0.2 is a member of the current group of ether_1.
  server_state& s1 = d.engine->state_for_update(1);
  GSid_t member{{ip("10.1.0.2"), 0x4329c559}};
  ASSERT_TRUE(add_id_to_GSid_array(s1.my_group, member));
  d.admin->handle_configure_adapter(9, 0, ip("10.1.0.2"));
  ASSERT_TRUE(d.services.replies.empty()) << "the answer waits for the retries, not " << d.last_reply();
  for (int retry = 1; retry <= 5; ++retry) {
    d.clock.advance(9);
    d.engine->timers().execute_events(d.clock.now);
    EXPECT_TRUE(d.services.replies.empty()) << "retry " << retry << " came before its 10 s";
    d.clock.advance(2);
    d.engine->timers().execute_events(d.clock.now);
  }
  ASSERT_EQ(d.services.replies.size(), 1u);
  EXPECT_EQ(d.services.replies[0].client, 9u);
  EXPECT_EQ(d.services.replies[0].status, HB_INVALID_SERVICE_ADDRESS) << "given up at the fifth retry";

  // A client that goes away takes its retries with it.
  d.admin->handle_configure_adapter(10, 0, ip("10.1.0.2"));
  d.admin->client_removed(10);
  d.clock.advance(60);
  d.engine->timers().execute_events(d.clock.now);
  EXPECT_EQ(d.services.replies.size(), 1u);
}

TEST(AdapterAdmin, SwappingAdaptersExchangesEntriesAndSendReceiveSwitches) {
  Daemon d;
  d.engine->set_send_receive_enabled(1, false);
  d.admin->handle_swap_adapters(3, 0, ip("10.1.0.1"));
  EXPECT_EQ(d.last_reply(), HB_REQUEST_SUCCESSFUL);
  EXPECT_EQ(d.table[0].address, ip("10.1.0.1"));
  EXPECT_EQ(d.table[2].address, ip("10.0.0.1"));
  ASSERT_EQ(d.swaps.size(), 1u) << "the subscriptions follow the addresses";
  EXPECT_FALSE(d.engine->send_receive_is_enabled(0));
  EXPECT_TRUE(d.engine->send_receive_is_enabled(1));
  d.admin->handle_swap_adapters(3, 0, ip("10.9.9.9"));
  EXPECT_EQ(d.last_reply(), HB_ADAPTER_NOT_CONFIG);
}

TEST(AdapterAdmin, ConfiguredDownAndUpAgainTheAdapterReturnsToControl) {
  Daemon d;
  d.enable(0);
  ASSERT_TRUE(d.engine->adapter_is_enabled(0));
  d.admin->handle_ifconfig_down(0);
  EXPECT_FALSE(d.engine->send_receive_is_enabled(0));
  EXPECT_FALSE(d.engine->adapter_is_enabled(0));
  EXPECT_TRUE(d.engine->adapter_is_controlled(0)) << "kept under control so that it comes back";
  ASSERT_FALSE(d.services.closed.empty());
  EXPECT_EQ(d.services.closed.front(), ip("10.0.0.1"));
  d.admin->handle_ifconfig_down(0);
  EXPECT_NE(d.logs.service_log().find("has already been configured down"), std::string::npos);
  d.admin->handle_ifconfig_up(0);
  EXPECT_TRUE(d.engine->send_receive_is_enabled(0));
  ASSERT_FALSE(d.services.opened.empty());
  EXPECT_EQ(d.services.opened.back(), 0) << "the module is opened again";
}

TEST(AdapterAdmin, AClientsDisableReportsTheGroupDeadAndStopsWatching) {
  Daemon d;
  d.enable(0);
  ASSERT_TRUE(d.engine->adapter_is_enabled(0));
  d.admin->disable_adapter(0, true);
  EXPECT_FALSE(d.engine->adapter_is_enabled(0));
  EXPECT_FALSE(d.engine->adapter_is_controlled(0));
  EXPECT_EQ(d.engine->state(0).adapter_state, Hb_Adapter_Not_Monitored);
  ASSERT_FALSE(d.hooks.notifications.empty());
  EXPECT_EQ(d.hooks.notifications.back().event, Hb_Death) << "the clients are told the whole group died";
  EXPECT_EQ(d.hooks.notifications.back().members, 1);
  EXPECT_EQ(d.hooks.nct_disabled, 1);
  EXPECT_GE(d.hooks.reachability_computed, 1) << "the node's reachability is computed again";
  EXPECT_EQ(d.engine->state(0).my_group.last_id, -1);
  d.admin->disable_adapter(0, false);
  EXPECT_NE(d.logs.service_log().find("Attempted to disable an already disabled adapter"), std::string::npos);
}

TEST(SimulatedDeath, RunsForWhatIsLeftOfThePeriodAndGivesTheAdaptersBack) {
  Daemon d;
  d.enable(0);
  d.enable(1);
  ASSERT_EQ(d.admin->simulated_death_period().tv_sec, 56) << "7 T F on networks of two nodes, T 1 s, F 8";
  d.admin->handle_simulate_death(1, 53);
  auto sd = d.engine->simulated_death();
  ASSERT_EQ(sd.hbSimDeath, 1);
  EXPECT_EQ(d.engine->daemonwide().Tsimdeath_interval.tv_sec, 3);
  EXPECT_EQ(sd.nodeMembershipStatus, Hb_Group_Unstable);
  for (int o = 0; o < 2; ++o) {
    EXPECT_FALSE(d.engine->adapter_is_enabled(o));
    EXPECT_TRUE(d.engine->adapter_is_controlled(o));
    EXPECT_EQ(d.engine->state(o).was_up_before_simulate_death, 1);
  }
  EXPECT_EQ(d.services.closed.size(), 2u) << "both adapters' modules closed";
  long period = 0, remaining = 0;
  d.admin->simulated_death_times(period, remaining);
  EXPECT_EQ(period, 3);
  EXPECT_EQ(remaining, 3);
  d.clock.advance(2);
  d.admin->simulated_death_times(period, remaining);
  EXPECT_EQ(remaining, 1);

  d.admin->handle_simulate_death(1, -1);
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 0);
  EXPECT_EQ(d.services.opened.size(), 2u) << "both modules opened again to bring the adapters back";
}

TEST(SimulatedDeath, WaitsForAGracePeriodAndIgnoresAClientThatSleptThroughIt) {
  Daemon d;
  d.enable(0);
  d.services.grace = true;
  d.admin->handle_simulate_death(1, 0);
  EXPECT_EQ(d.engine->simulated_death().delaySimDeath, 1);
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 0);
  EXPECT_TRUE(d.engine->adapter_is_enabled(0)) << "nothing happens during the grace period";
  d.services.grace = false;
  d.admin->resume_pending_simulated_death();
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 1);
  EXPECT_EQ(d.engine->daemonwide().Tsimdeath_interval.tv_sec, 56);
  d.admin->stop_simulate_death();

  d.engine->simulated_death().nodeMembershipStatus = Hb_Group_Stable;
  d.admin->handle_simulate_death(1, 100);
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 0) << "a client that slept beyond the period needs no death";
  EXPECT_EQ(d.services.node_new_groups, 1) << "it is told the node membership instead";
  d.engine->simulated_death().nodeMembershipStatus = Hb_Group_Unstable;
  d.admin->handle_simulate_death(1, 100);
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 0);
  d.admin->handle_simulate_death(1, -7);
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 0) << "a negative time other than -1 is ignored";
}

// A client whose previous incarnation ended before this daemon started (the
// node's daemons were all stopped and started again) needs no death: the
// node's adapters were never in this daemon's groups and the other nodes saw
// the old daemon go. One that ended after the start, as when only the client
// was restarted, still gets what is left of the period; a death within the
// second either way counts as after the start.
TEST(SimulatedDeath, NoneForAClientWhoseLastIncarnationEndedBeforeTheDaemonStarted) {
  struct Case {
    long running, slept;
    bool dies;
  } cases[] = {{0, 5, false}, {1, 30, false}, {3, 5, false}, {3, 4, true}, {10, 5, true}, {100, 50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("running " + std::to_string(c.running) + " s, client down " + std::to_string(c.slept) + " s");
    Daemon d;
    d.make_admin();
    d.enable(0);
    d.clock.advance(c.running);
    d.admin->handle_simulate_death(1, static_cast<int>(c.slept));
    auto sd = d.engine->simulated_death();
    EXPECT_EQ(sd.hbSimDeath, c.dies ? 1 : 0);
    EXPECT_EQ(d.engine->adapter_is_enabled(0), !c.dies);
    EXPECT_EQ(d.services.closed.size(), c.dies ? 2u : 0u) << "the modules stay open unless the node dies";
    if (c.dies) {
      EXPECT_EQ(d.engine->daemonwide().Tsimdeath_interval.tv_sec, 56 - c.slept);
    }
    EXPECT_EQ(d.services.node_new_groups, 0) << "the node membership is not stable yet";
  }
}

// A critical client's exit during a grace period leaves a simulated death
// waiting; the next client that asks for none (-1) does not cancel it but
// makes it last no time at all: when the grace ends the node leaves and comes
// back at once, as it does when the exit finds nothing under way. Back, its
// node membership waits for the nodes it left (the state checks).
TEST(SimulatedDeath, AStopMakesTheDeathThatWaitsForTheGracePeriodLastNoTime) {
  Daemon d;
  d.enable(0);
  d.services.grace = true;
  d.admin->critical_client_lost();
  ASSERT_EQ(d.engine->simulated_death().delaySimDeath, 1);
  d.admin->handle_simulate_death(2, -1);
  EXPECT_EQ(d.engine->simulated_death().delaySimDeath, 1);
  EXPECT_TRUE(d.engine->adapter_is_enabled(0)) << "the node left during the grace period";
  d.services.grace = false;
  d.admin->resume_pending_simulated_death();
  EXPECT_EQ(d.engine->simulated_death().hbSimDeath, 1) << "the node never left";
  EXPECT_FALSE(d.engine->adapter_is_enabled(0));
  EXPECT_EQ(d.engine->daemonwide().Tsimdeath_interval.tv_sec, 0) << "it stays out for the full period";
  d.admin->stop_simulate_death();
  EXPECT_EQ(d.engine->simulated_death().backFromSimDeath, 1);
  EXPECT_NE(std::find(d.services.opened.begin(), d.services.opened.end(), 0), d.services.opened.end())
      << "the module is not opened again to bring the adapter back";
}

// Back from a simulated death the node hears the nodes it left again one by
// one: a quiet spell of the node-stability period while node 2 is not reached
// does not make its node membership stable (its clients would take this node
// alone for the cluster); node 2 reached again does, and so does the end of
// the default period whoever is reached. A node that was never away still
// settles on the quiet spell.
TEST(SimulatedDeath, BackFromItTheNodeMembershipWaitsForTheNodesItLeft) {
  struct Case {
    const char* what;
    bool back;
    int reachable;
    long sinceDefault;  // s since the default period started
    bool stable;
  };
  const Case cases[] = {
      {"back, node 2 not reached, quiet spell over", true, 1, 0, false},
      {"back, node 2 reached again", true, 2, 0, true},
      {"back, node 2 not reached, default period over", true, 1, 1000, true},
      {"never away, node 2 not reached, quiet spell over", false, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Daemon d;
    d.enable(0);
    d.hooks.configured = 2;
    d.hooks.reachable = c.reachable;
    auto sd = d.engine->simulated_death();
    if (c.back) {
      d.admin->handle_simulate_death(1, 0);
      ASSERT_EQ(sd.hbSimDeath, 1);
      d.admin->handle_simulate_death(1, -1);
      ASSERT_EQ(sd.hbSimDeath, 0);
      EXPECT_EQ(sd.backFromSimDeath, 1);
    }
    sd.nodeMembershipStatus = Hb_Group_Unstable;
    const timeval now = d.clock.monotonic_now();
    const long quiet = d.engine->daemonwide().Tnode_unstable_interval.tv_sec;
    const long fallback = d.engine->daemonwide().Tdefault_node_unstable_interval.tv_sec;
    sd.Tnode_unstable = timeval{now.tv_sec - quiet - 1, 0};
    sd.Tdefault_node_unstable = timeval{now.tv_sec - (c.sinceDefault ? fallback + 1 : 0), 0};
    d.engine->check_state_3p();
    EXPECT_EQ(sd.nodeMembershipStatus, c.stable ? Hb_Group_Stable : Hb_Group_Unstable);
    EXPECT_EQ(d.hooks.stable_reports, c.stable ? 1 : 0);
    if (c.stable) {
      EXPECT_EQ(sd.backFromSimDeath, 0) << "the wait outlives the instability";
    }
  }
}

}  // namespace
