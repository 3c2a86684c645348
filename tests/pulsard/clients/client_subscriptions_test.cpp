// Guards client subscriptions and the notifications they bring, as a client reads
// them off the socket: the configuration first, then the current groups; a name
// used again replacing its subscription; the last unsubscription ending
// configuration updates; node and adapter events folded per subscription with only
// the members that subscription watches; network subscriptions and their
// placeholder; first-failure ids and other-instance notices; and the acknowledged
// node events of critical clients with their time limit and the halt it leads to.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/diff_instance_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/node_list_record_codec.h"
#include "proto/hb_client/subscription_record_codec.h"
#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

// A body that does not decode gives {-1}, which no node number can equal, so a test comparing
// lists fails instead of taking a broken record for an empty list. The scan runs upwards, so the
// result is in ascending order and can be compared directly.
std::vector<int> nodes_of(const Reply& r) {
  auto l = std::make_unique<Hb_Node_List>();
  std::vector<int> out;
  if (!decode_node_list(r.body.data(), r.body.size(), kHostOrder, *l)) return {-1};
  for (int i = 0; i < HB_MAX_NODES; ++i)
    if (l->node[i]) out.push_back(i);
  return out;
}

// Keeps just the address word of each member, in the order the record lists them. A body that does
// not decode gives {0} rather than an empty vector, so a test that expects no members also proves
// that the record was readable.
std::vector<std::uint32_t> members_of(const Reply& r) {
  auto a = std::make_unique<GSid_array>();
  std::vector<std::uint32_t> out;
  if (!decode_member_list(r.body.data(), r.body.size(), kHostOrder, *a)) return {0};
  for (int i = 0; i < GSid_array_count(*a); ++i) out.push_back(a->id[i].w[0]);
  return out;
}

class ClientSubscriptions : public ::testing::Test {
 protected:
  // Fills the topology but starts no monitor: each test can still change topo before it calls
  // start(), and host is null until then.
  void SetUp() override {
    capture_client_log();
    topo.name_network(0, "net_0", "ether");
    topo.name_network(1, "net_1", "ether");
    // Nodes 1 (local), 2 and 3 on network 0; nodes 1 and 2 on network 1.
    topo.add_adapter(1, 0, "10.0.0.1", "eth0");
    topo.add_adapter(2, 0, "10.0.0.2", "eth0");
    topo.add_adapter(3, 0, "10.0.0.3", "eth0");
    topo.add_adapter(1, 1, "10.0.1.1", "eth1");
    topo.add_adapter(2, 1, "10.0.1.2", "eth1");
    // Node 7 is defined but has no adapter, is in no group and is not marked reachable. Events can
    // name it without it ever being among the current nodes.
    topo.defined[7] = true;
    topo.reachable[1] = topo.reachable[2] = topo.reachable[3] = Hb_True;
    // Only network 0 gets a group here. A test that needs one on network 1 forms it itself before
    // start().
    topo.form_group(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  }
  void start() {
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"));
    ASSERT_TRUE(host->ok());
  }
  // The members are plain node numbers for a node subscription, and node * 48 + network offset for
  // adapter and network subscriptions: node 3 on network 0 is 3 * 48 + 0 = 144. The result tells
  // only how the sending went, so a test calls sync() or waits for a notification before it relies
  // on the subscription.
  bool subscribe(RawClient& c, const char* name, int type, int events, std::vector<long> members = {}) {
    auto g = std::make_unique<Hb_Subscription_Group>();
    g->Hb_subscription_type = type;
    g->Hb_events = events;
    std::strncpy(g->Hb_name, name, 31);
    for (long m : members) subscription_add_member(*g, m);
    std::vector<std::uint8_t> body(kSubscriptionRecordSize);
    encode_subscription_group(*g, kHostOrder, body.data());
    return c.request(HB_SUBSCRIBE, 0, body);
  }
  // A query whose answer shows that everything sent before it was handled.
  bool sync(RawClient& c) {
    NetworkBody b;
    b.network = 48;
    Reply r;
    // Records of other kinds that arrive before the answer are set aside in skipped(). That is how
    // the tests show that something was not sent: sync first, then look through what was passed
    // over.
    return c.request(HB_GET_ADAPTER_STATE, 0, encode_body(b, kHostOrder)) && c.wait_for(HB_ADAPTER_STATE, r);
  }
  // The nodes become a flag list of HB_MAX_NODES entries, so their order and repeats do not
  // matter. The lambda captures the arguments by reference and therefore needs run() to finish it
  // before returning.
  void node_event(int event, std::vector<int> nodes, const char* ffdc = nullptr) {
    host->run([&](ClientMonitor& m) {
      std::vector<Hb_Boolean> list(HB_MAX_NODES, Hb_False);
      for (int n : nodes) list[static_cast<std::size_t>(n)] = Hb_True;
      m.send_node_mon_messages(event, list.data(), ffdc);
    });
  }
  // The offset is passed on as given and is not derived from the addresses, so the caller must
  // name the network the members belong to. Member i gets the instance number 0x40000100 + i,
  // which differs from the group id that form_group() sets.
  void adapter_event(int event, std::vector<const char*> members, int offset) {
    host->run([&](ClientMonitor& m) {
      auto g = std::make_unique<GSid_array>();
      clear_GSid_array(*g);
      for (std::size_t i = 0; i < members.size(); ++i)
        add_id_to_GSid_array(*g, GSid_t{{ip(members[i]), 0x40000100u + static_cast<std::uint32_t>(i)}});
      m.send_adapter_mon_messages(event, *g, offset);
    });
  }

  TempDir dir;
  FakeTopology topo;
  // Declared last so that it is destroyed first: the monitor works on topo and has its socket
  // inside dir, and both must outlive it.
  std::unique_ptr<MonitorHost> host;
};

TEST_F(ClientSubscriptions, TheConfigurationComesFirstThenTheCurrentNodes) {
  topo.node_status = Hb_Group_Unstable;
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "peergrpd_pm_client", Hb_All_Nodes_Subscription, Hb_Death | Hb_Join | Hb_New_Group));
  Reply first, second;
  // read() takes the very next record, where wait_for() would pass over others, so these two reads
  // check the order as well as the content.
  ASSERT_TRUE(c.read(first));
  EXPECT_EQ(first.h.kind, HB_CONFIGURATION_UPDATE) << "the first subscription did not bring the configuration first";
  EXPECT_STREQ(first.h.subscription_name, "Hb_Config_Group");
  EXPECT_EQ(first.h.value, static_cast<std::int32_t>(first.body.size()));
  Hb_Configuration cfg;
  ASSERT_EQ(decode_configuration(first.body.data(), first.body.size(), kHostOrder, cfg), ConfigError::kNone);
  // The five adapters that SetUp adds.
  EXPECT_EQ(cfg.adapters.size(), 5u);
  ASSERT_TRUE(c.read(second));
  EXPECT_EQ(second.h.kind, HB_NODE_NEW_GROUP);
  EXPECT_STREQ(second.h.subscription_name, "peergrpd_pm_client");
  EXPECT_EQ(nodes_of(second), (std::vector<int>{1, 2, 3}));
  // Zero means that no acknowledgement is asked for.
  EXPECT_EQ(second.h.notification_sequence_no, 0u);
  EXPECT_EQ(second.h.group_status, Hb_Group_Unstable) << "the node membership's status is not in the first new group";

  // A second subscription does not bring the configuration again.
  ASSERT_TRUE(subscribe(c, "other", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(sync(c));
  // The new subscription watches deaths only, so no current group is due either. The first two
  // records were taken by read() and are not among the skipped ones.
  EXPECT_TRUE(c.skipped().empty()) << "a further subscription was sent something";
}

TEST_F(ClientSubscriptions, ANameUsedAgainReplacesItsSubscription) {
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "mine", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(subscribe(c, "mine", Hb_Node_Subscription, Hb_Death, {3}));
  ASSERT_TRUE(sync(c));
  // The two are "mine" and the configuration subscription that the first request brought along.
  host->run([](ClientMonitor& m) { EXPECT_EQ(m.subscription_count(1), 2u) << "two subscriptions under one name"; });
  // Node 7 is watched by the replaced subscription but not by the new one, so a death notification
  // here could come only from the old one. The death of node 3 further down shows that the new one
  // works.
  node_event(Hb_Death, {7});
  ASSERT_TRUE(sync(c));
  for (const Reply& r : c.skipped())
    EXPECT_NE(r.h.kind, HB_NODE_DEATH) << "the replaced all-nodes subscription still receives deaths";
  node_event(Hb_Death, {3});
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_NODE_DEATH, r));
  EXPECT_EQ(nodes_of(r), std::vector<int>{3});
}

TEST_F(ClientSubscriptions, TheLastUnsubscriptionEndsConfigurationUpdates) {
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "mine", Hb_All_Nodes_Subscription, Hb_Death));
  // Moves the configuration sent for the first subscription out of the way, so that the update
  // awaited below can only be the one sent by the next call.
  ASSERT_TRUE(sync(c));
  host->run([](ClientMonitor& m) { m.send_config_update_messages(); });
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_UPDATE, r));
  SubscriptionNameBody name;
  std::strcpy(name.name, "mine");
  ASSERT_TRUE(c.request(HB_UNSUBSCRIBE, 0, encode_body(name, kHostOrder)));
  ASSERT_TRUE(sync(c));
  host->run([](ClientMonitor& m) {
    // Zero, not one: the configuration subscription goes together with the last named one.
    EXPECT_EQ(m.subscription_count(1), 0u);
    m.send_config_update_messages();
  });
  EXPECT_TRUE(c.silent()) << "a client without subscriptions still gets configuration updates";
}

// A client left with only its configuration subscription (its network subscription
// was not found): unsubscribing a name it never used changes nothing, and its next
// subscription (which unsubscribes its name first) brings no second configuration.
TEST_F(ClientSubscriptions, AnUnknownNameLeavesTheConfigurationSubscriptionAlone) {
  start();
  RawClient c(host->listener_path());
  // The number is 2000 * 48 + 5 = 96005, which no adapter in the topology has. The request still
  // brings the configuration, which leaves the client with that subscription alone.
  ASSERT_TRUE(subscribe(c, "nowhere", Hb_Network_Subscription, Hb_All_Events, {2000 * 48 + 5}));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_UPDATE, r));
  ASSERT_TRUE(sync(c));
  host->run([](ClientMonitor& m) { ASSERT_EQ(m.subscription_count(1), 1u); });

  SubscriptionNameBody name;
  std::strcpy(name.name, "never_used");
  ASSERT_TRUE(c.request(HB_UNSUBSCRIBE, 0, encode_body(name, kHostOrder)));
  ASSERT_TRUE(sync(c));
  host->run([](ClientMonitor& m) {
    EXPECT_EQ(m.subscription_count(1), 1u) << "an unknown name removed the configuration subscription";
    // The count alone would not show that the remaining subscription still works, so an update is
    // sent through it.
    m.send_config_update_messages();
  });
  EXPECT_TRUE(c.wait_for(HB_CONFIGURATION_UPDATE, r)) << "the client no longer gets configuration updates";

  // The configuration would come ahead of the current nodes, so once the new group has arrived a
  // repeated configuration must already be among the skipped records.
  ASSERT_TRUE(subscribe(c, "mine", Hb_All_Nodes_Subscription, Hb_New_Group));
  ASSERT_TRUE(c.wait_for(HB_NODE_NEW_GROUP, r));
  for (const Reply& x : c.skipped())
    EXPECT_NE(x.h.kind, HB_CONFIGURATION_UPDATE) << "the configuration was sent again for the next subscription";
}

TEST_F(ClientSubscriptions, NodeEventsCarryOnlyTheWatchedNodes) {
  start();
  RawClient watcher(host->listener_path()), everything(host->listener_path());
  ASSERT_TRUE(subscribe(watcher, "node3", Hb_Node_Subscription, Hb_Death | Hb_Join, {3}));
  ASSERT_TRUE(subscribe(everything, "all", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(sync(watcher) && sync(everything));
  // The monitor is running by now and reads topo itself, so the change is made inside run()
  // instead of from the test's own thread of control.
  host->run([&](ClientMonitor&) { topo.node_status = Hb_Group_Unstable; });
  char ffdc[43];
  // All 43 bytes are filled and there is no terminator, so the id has to be compared with memcmp,
  // and a copy that stopped one byte short would show.
  std::memset(ffdc, 'Q', sizeof ffdc);
  node_event(Hb_Death, {3, 7}, ffdc);
  Reply r;
  ASSERT_TRUE(watcher.wait_for(HB_NODE_DEATH, r));
  EXPECT_EQ(nodes_of(r), std::vector<int>{3}) << "a node subscription on node 3 was told of node 7";
  EXPECT_EQ(r.h.group_status, Hb_Group_Unstable) << "the node membership's status is not in the notification";
  EXPECT_EQ(0, std::memcmp(r.h.ffdc_id, ffdc, 43)) << "the first-failure id of the death was lost";
  ASSERT_TRUE(everything.wait_for(HB_NODE_DEATH, r));
  EXPECT_EQ(nodes_of(r), (std::vector<int>{3, 7}));
  EXPECT_EQ(r.h.value, 8196);

  // The watcher did ask for joins, so only the filter on its node can hold this event back.
  node_event(Hb_Join, {7});
  ASSERT_TRUE(sync(watcher));
  for (const Reply& s : watcher.skipped()) EXPECT_NE(s.h.kind, HB_NODE_JOIN) << "told of a node it does not watch";
}

TEST_F(ClientSubscriptions, AdapterEventsFoldTheWatchedAdaptersIntoOneNotification) {
  start();
  RawClient pick(host->listener_path()), all(host->listener_path()), net1(host->listener_path());
  // These are 48 and 144, nodes 1 and 3 on network 0. Node 2 is left out on purpose, so that the
  // death of all three tells a filtered list from a whole one.
  ASSERT_TRUE(subscribe(pick, "pick", Hb_Adapter_Subscription, Hb_All_Events, {1 * 48 + 0, 3 * 48 + 0}));
  ASSERT_TRUE(subscribe(all, "all", Hb_All_Adapters_Subscription, Hb_Death));
  // These are 49 and 97, nodes 1 and 2 on network 1, so nothing that happens on network 0 concerns
  // this client.
  ASSERT_TRUE(subscribe(net1, "net1", Hb_Network_Subscription, Hb_Death, {1 * 48 + 1, 2 * 48 + 1}));
  Reply r;
  ASSERT_TRUE(pick.wait_for(HB_ADAPTER_NEW_GROUP, r)) << "an adapter subscription got no current group";
  // The current group comes with all three members although only two of them are watched; only
  // events such as deaths are cut down to the watched adapters.
  EXPECT_EQ(members_of(r).size(), 3u);
  ASSERT_TRUE(sync(pick) && sync(all) && sync(net1));

  adapter_event(Hb_Death, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0);
  ASSERT_TRUE(pick.wait_for(HB_ADAPTER_DEATH, r));
  EXPECT_EQ(members_of(r), (std::vector<std::uint32_t>{ip("10.0.0.1"), ip("10.0.0.3")}))
      << "one notification should list exactly the watched adapters that died";
  // One notification has been taken already. Anything sent per adapter would follow it and be
  // caught by this sync.
  ASSERT_TRUE(sync(pick));
  for (const Reply& s : pick.skipped()) EXPECT_NE(s.h.kind, HB_ADAPTER_DEATH) << "more than one notification";
  ASSERT_TRUE(all.wait_for(HB_ADAPTER_DEATH, r));
  EXPECT_EQ(members_of(r).size(), 3u);
  ASSERT_TRUE(sync(net1));
  for (const Reply& s : net1.skipped()) EXPECT_NE(s.h.kind, HB_ADAPTER_DEATH) << "network 1 was told of network 0";

  adapter_event(Hb_Death, {"10.0.1.2"}, 1);
  ASSERT_TRUE(net1.wait_for(HB_ADAPTER_DEATH, r));
  EXPECT_EQ(members_of(r), std::vector<std::uint32_t>{ip("10.0.1.2")});

  // A new group goes out whole, with the group id of the offset it leads.
  adapter_event(Hb_New_Group, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 0);
  ASSERT_TRUE(pick.wait_for(HB_ADAPTER_NEW_GROUP, r));
  EXPECT_EQ(members_of(r).size(), 3u);
  // form_group() makes the last member the leader, here 10.0.0.3.
  EXPECT_EQ(r.h.leader_id.w[0], ip("10.0.0.3"));
  // This is the id that form_group() stored in the topology. The members passed with the event
  // carry 0x40000100 to 0x40000102, so the value shows that the group id is looked up by offset
  // and not taken from the event.
  EXPECT_EQ(r.h.group_id.w[1], 0x40000999u);
}

TEST_F(ClientSubscriptions, SubscriptionsFollowTheAddressesOfSwappedAdapters) {
  start();
  RawClient c(host->listener_path());
  // The number is 2 * 48 + 0 = 96, which is entry 1 with the address 10.0.0.2.
  ASSERT_TRUE(subscribe(c, "node2net0", Hb_Adapter_Subscription, Hb_Death, {2 * 48 + 0}));
  ASSERT_TRUE(sync(c));
  // Entries 1 (10.0.0.2) and 4 (10.0.1.2) exchange their addresses, and with them
  // their interests, as the daemon's adapter swap does.
  host->run([&](ClientMonitor& m) {
    std::swap(topo.adapters[1].address, topo.adapters[4].address);
    m.swap_adapter_interests(1, 4);
  });
  // This address is now found at entry 1, where the subscription was first placed. A notification
  // would mean that the interest had not moved along with the address.
  adapter_event(Hb_Death, {"10.0.1.2"}, 1);
  ASSERT_TRUE(sync(c));
  for (const Reply& s : c.skipped())
    EXPECT_NE(s.h.kind, HB_ADAPTER_DEATH) << "the subscription stayed with the entry instead of the address";
  adapter_event(Hb_Death, {"10.0.0.2"}, 0);
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_DEATH, r)) << "the subscription lost the address it watches";
  EXPECT_EQ(members_of(r), std::vector<std::uint32_t>{ip("10.0.0.2")});
}

TEST_F(ClientSubscriptions, NetworkSubscriptionsAndThePlaceholderOfADisabledNetwork) {
  // Set before start(), so the network is already disabled when the subscription asks for its
  // current group.
  topo.offsets[1].enabled = false;
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "net1", Hb_Network_Subscription, Hb_All_Events, {1 * 48 + 1}));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_NEW_GROUP, r));
  // The leader of the placeholder is the local node's own adapter on that network, with all bits
  // set in place of an instance number.
  EXPECT_EQ(r.h.leader_id.w[0], ip("10.0.1.1"));
  EXPECT_EQ(r.h.leader_id.w[1], 0xFFFFFFFFu);
  EXPECT_EQ(r.h.group_id.w[1], 0xFFFFFFFFu);
  EXPECT_EQ(r.h.group_status, Hb_Group_Unstable);
  // An unreadable record would give {0}, so an empty result also shows that a proper member list
  // was sent.
  EXPECT_TRUE(members_of(r).empty()) << "a disabled network's placeholder has members";

  ASSERT_TRUE(subscribe(c, "nowhere", Hb_Network_Subscription, Hb_All_Events, {2000 * 48 + 5}));
  ASSERT_TRUE(sync(c));
  EXPECT_TRUE(client_log_has("2523-106 Network for Subscription[nowhere] Not Found."));
  // The configuration subscription and "net1".
  host->run([](ClientMonitor& m) { EXPECT_EQ(m.subscription_count(1), 2u) << "the unfound subscription was kept"; });
}

TEST_F(ClientSubscriptions, AllAdaptersGetOneNewGroupPerEnabledNetwork) {
  // SetUp forms a group on network 0 only; with this one both networks are enabled and have
  // members to report.
  topo.form_group(1, {"10.0.1.1", "10.0.1.2"});
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "all", Hb_All_Adapters_Subscription, Hb_All_Events));
  Reply a, b;
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_NEW_GROUP, a));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_NEW_GROUP, b));
  // Groups of different sizes tell the two networks apart: network 0 with three members is
  // expected ahead of network 1 with two.
  EXPECT_EQ(members_of(a).size(), 3u);
  EXPECT_EQ(members_of(b).size(), 2u);
}

TEST_F(ClientSubscriptions, FirstFailureIdsAndOtherInstances) {
  start();
  RawClient c(host->listener_path()), d(host->listener_path());
  ASSERT_TRUE(subscribe(c, "peergrpd_pm_instance", Hb_Diff_Inst_Num_Subscription, Hb_Diff_Inst_Num_Event));
  ASSERT_TRUE(subscribe(d, "all", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(sync(c) && sync(d));
  host->run([](ClientMonitor& m) {
    // The id has 42 characters, which with the terminating zero fill the 43 bytes that the header
    // carries.
    m.send_FFDC_id_messages("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop");
    m.send_diff_instnum_mon_messages(Hb_Death, Hb_Diff_Instance_Info{ip("10.0.0.8"), 4});
    m.send_diff_instnum_mon_messages(Hb_Diff_Inst_Num_Event, Hb_Diff_Instance_Info{ip("10.0.0.9"), 5});
  });
  // Neither client asked for first-failure ids. Both get them under the name of the configuration
  // subscription, which every subscribed client in this test holds.
  for (RawClient* cl : {&c, &d}) {
    Reply r;
    ASSERT_TRUE(cl->wait_for(HB_FFDC_ID, r)) << "a subscribed client missed the first-failure id";
    EXPECT_STREQ(r.h.subscription_name, "Hb_Config_Group");
    EXPECT_EQ(std::string(r.h.ffdc_id, 42), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop");
    EXPECT_TRUE(r.body.empty());
  }
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_DIFF_INSTANCE_NUM, r));
  Hb_Diff_Instance_Info info;
  ASSERT_TRUE(decode_diff_instance(r.body.data(), r.body.size(), kHostOrder, info));
  EXPECT_EQ(info.addr, ip("10.0.0.9")) << "a notice for another event than 0x100 went out";
  EXPECT_STREQ(r.h.subscription_name, "peergrpd_pm_instance");
  ASSERT_TRUE(sync(d));
  for (const Reply& s : d.skipped()) EXPECT_NE(s.h.kind, HB_DIFF_INSTANCE_NUM);
}

TEST_F(ClientSubscriptions, EventsThatCannotBeSentAreLoggedAndDropped) {
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(subscribe(c, "all", Hb_All_Nodes_Subscription, Hb_All_Events));
  ASSERT_TRUE(sync(c));
  // The configuration and the current nodes have already been passed over by the sync, so the
  // later count is compared with this one and not with zero.
  std::size_t before = c.skipped().size();
  // The subscription asks for all events, so it is the event value that stops these three and not
  // the filter: none at all, the mask of all events, and a bit that names no known event.
  node_event(0, {2});
  node_event(Hb_All_Events, {2});
  node_event(0x40, {2});
  ASSERT_TRUE(sync(c));
  EXPECT_EQ(c.skipped().size(), before);
  EXPECT_TRUE(client_log_has("2523-077 Cannot send Hb_No_Event to clients."));
  EXPECT_TRUE(client_log_has("2523-078 Cannot send Hb_All_Events to clients."));
  EXPECT_TRUE(client_log_has("2523-079 Cannot send Unknown event to clients."));
}

class CriticalClients : public ClientSubscriptions {
 protected:
  // Must come before start(). The limit is 400000 microseconds, or 0.4 seconds, which the waits in
  // the tests below are measured against.
  void arm() {
    topo.dms_armed = true;
    topo.cluster_realm = true;
    topo.ack_limit = timeval{0, 400000};
  }
  // A value of -1 in this request marks the sender as critical. The sync makes sure that the mark
  // is in place before the caller subscribes, raises an event or closes the connection.
  void make_critical(RawClient& c) {
    IntBody b;
    b.value = -1;
    ASSERT_TRUE(c.request(HB_SIMULATE_DEATH, 0, encode_body(b, kHostOrder)));
    ASSERT_TRUE(sync(c));
  }
};

TEST_F(CriticalClients, NodeEventsAreNumberedAndAnAcknowledgementStopsTheClock) {
  arm();
  start();
  RawClient critical(host->listener_path()), plain(host->listener_path());
  make_critical(critical);
  ASSERT_TRUE(subscribe(critical, "pm", Hb_All_Nodes_Subscription, Hb_All_Events));
  // Both clients use the name "pm": a name replaces a subscription only within its own client.
  ASSERT_TRUE(subscribe(plain, "pm", Hb_All_Nodes_Subscription, Hb_All_Events));
  Reply r;
  ASSERT_TRUE(critical.wait_for(HB_NODE_NEW_GROUP, r));
  EXPECT_EQ(r.h.notification_sequence_no, 0u) << "a new group asks for an acknowledgement";
  ASSERT_TRUE(sync(plain));

  Hb_Seq_Num last = 0;
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 2 are deaths and round 1 is a join, so both kinds of event are seen to carry a
    // number.
    node_event(round % 2 ? Hb_Join : Hb_Death, {2});
    ASSERT_TRUE(critical.wait_for(round % 2 ? HB_NODE_JOIN : HB_NODE_DEATH, r));
    EXPECT_NE(r.h.notification_sequence_no, 0u) << "a critical client's node event carries no number";
    // The numbers must rise from one event to the next, so that an acknowledgement can be matched
    // to the event it answers.
    EXPECT_GT(r.h.notification_sequence_no, last);
    last = r.h.notification_sequence_no;
    SeqBody ack;
    ack.sequence = last;
    // The acknowledgement is a client heartbeat with the number just received. It has to go out in
    // every round, as each event starts a time limit of its own.
    ASSERT_TRUE(critical.request(HB_CLIENT_HEARTBEAT, 0, encode_body(ack, kHostOrder)));
    Reply p;
    ASSERT_TRUE(plain.wait_for(round % 2 ? HB_NODE_JOIN : HB_NODE_DEATH, p));
    EXPECT_EQ(p.h.notification_sequence_no, 0u) << "a client that is not critical was asked to acknowledge";
  }
  // Longer than the limit of 0.4 seconds, so a clock still running after the last acknowledgement
  // would have run out by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(topo.has_action_prefix("critical")) << "the node was halted although every event was acknowledged";
}

TEST_F(CriticalClients, AStaleAcknowledgementLeavesTheClockRunningAndTheNodeIsHalted) {
  arm();
  start();
  RawClient critical(host->listener_path());
  make_critical(critical);
  ASSERT_TRUE(subscribe(critical, "pm", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(sync(critical));
  node_event(Hb_Death, {2});
  Reply r;
  ASSERT_TRUE(critical.wait_for(HB_NODE_DEATH, r));
  SeqBody ack;
  // A number that was never handed out, so it must not count as an answer to the pending event.
  ack.sequence = r.h.notification_sequence_no + 100;
  ASSERT_TRUE(critical.request(HB_CLIENT_HEARTBEAT, 0, encode_body(ack, kHostOrder)));
  // The halt is due after 0.4 seconds. The loop looks every 20 milliseconds and ends as soon as it
  // is recorded; three seconds is only the bound for a failing run.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!topo.has_action_prefix("critical BLOCKED") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(topo.has_action_prefix("critical BLOCKED "))
      << "a critical client that did not acknowledge in time did not halt the node";
}

TEST_F(CriticalClients, NoClockWhileTheDeadManSwitchIsOff) {
  // arm() is left out here. The client is critical and receives the death, but without the switch
  // its event carries no number and so nothing has to be acknowledged.
  start();
  RawClient critical(host->listener_path());
  make_critical(critical);
  ASSERT_TRUE(subscribe(critical, "pm", Hb_All_Nodes_Subscription, Hb_Death));
  ASSERT_TRUE(sync(critical));
  node_event(Hb_Death, {2});
  Reply r;
  ASSERT_TRUE(critical.wait_for(HB_NODE_DEATH, r));
  EXPECT_EQ(r.h.notification_sequence_no, 0u);
}

TEST_F(CriticalClients, ACriticalClientThatLeavesHaltsTheNodeOrStartsASimulatedDeath) {
  arm();
  // Decides what the loss of a critical client leads to: the node is halted while this is set, and
  // a simulated death begins once it is cleared further down.
  topo.domain_manager = true;
  start();
  {
    // The inner scope closes the connection when the client is destroyed, and that is the exit
    // under test.
    RawClient critical(host->listener_path());
    make_critical(critical);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!topo.has_action_prefix("critical EXITED") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(topo.has_action_prefix("critical EXITED ")) << "the exit of a critical client did not halt the node";

  // Switched inside run() because the monitor is live, and before the second client connects, so
  // that its exit is handled under the new setting.
  host->run([&](ClientMonitor&) { topo.domain_manager = false; });
  {
    RawClient critical(host->listener_path());
    make_critical(critical);
  }
  // The first wait may have used up most of its time, so the second one gets a fresh limit.
  end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!topo.has_action("critical-lost") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(topo.has_action("critical-lost")) << "outside the domain manager's environment no simulated death began";
  EXPECT_TRUE(client_log_has("Connection Closed to Client"));
}

}  // namespace
