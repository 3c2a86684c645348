// Guards the heartbeat client library against the daemon's real client code over a
// real local socket, as peergrpd and the topology tools use it: the configuration
// walks, the error numbers while the daemon cannot be reached and after it died,
// subscriptions to all nodes, all adapters, a network and other instances with the
// events they bring (members, incarnations, the removed flag, first-failure ids),
// a descriptor that stays readable for events read ahead, the acknowledgement of
// a critical client's node events, stale-message discarding, refusals for a user
// other than root, and a forked child that must not use its parent's connection.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/hb_client/hb_client.h"
#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

// Asks poll once, so a wait_ms of 0 only samples the present state. A hangup or an error also
// makes poll return more than 0: true means that a read will not find the descriptor idle, not
// that an event is there. The test of a dying daemon relies on this.
bool readable(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

// Holds what one hb_get_event_message call hands back. The same object may be passed to call after
// call; each one fills the group again, so nodes and adapters must be read out before the next
// event is taken.
struct Event {
  int event = -1;
  std::string name;
  std::unique_ptr<Hb_Group> group = std::make_unique<Hb_Group>();
  Hb_Seq_Num seq = 0;
};

// The tests run the client library in their own process against a MonitorHost that plays the
// daemon from topo. SetUp only prepares topo and the environment; a test changes topo where it
// needs to and then calls start. Events are made on the daemon's side by node_event and
// adapter_event and taken on the client's side by next and next_of.
class HbClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hb_ calls take no connection handle, so their connection belongs to the whole process.
    // Closing here and in TearDown keeps one test from carrying on with the connection of another.
    hb_close();
    capture_client_log();
    ::setenv("HB_SERVER_SOCKET", dir.file("server_socket").c_str(), 1);
    ::unsetenv("HA_DOMAIN_NAME");
    ::unsetenv("HA_SYSPAR_NAME");
    ::setenv("HB_CLIENT_TIMEOUT", "5", 1);
    // Network 1 gets no name and node 2 no adapter on network 2. That makes the counts the walks
    // expect: three nodes, two networks and 3 + 2 = 5 adapters.
    topo.name_network(0, "net_0", "ether");
    topo.name_network(2, "net_2", "ether");
    topo.add_adapter(1, 0, "10.0.0.1", "eth0");
    topo.add_adapter(2, 0, "10.0.0.2", "eth0");
    topo.add_adapter(3, 0, "10.0.0.3", "eth0");
    topo.add_adapter(1, 2, "10.0.2.1", "eth2");
    topo.add_adapter(3, 2, "10.0.2.3", "eth2");
    topo.reachable[1] = topo.reachable[2] = topo.reachable[3] = Hb_True;
    // Only network 0 has a group from the start; a test that needs one on network 2 forms it
    // before start.
    topo.form_group(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  }
  void TearDown() override { hb_close(); }
  // With listen false the host exists but takes no connections until host->listen() is called. A
  // failed assertion in this helper returns from the helper only, not from the test that called
  // it.
  void start(bool listen = true) {
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"), listen);
    ASSERT_TRUE(host->ok());
  }
  // The next event within wait_ms, through the descriptor as peergrpd waits for it.
  bool next(Event& e, int wait_ms = 3000) {
    int fd = -1;
    // The poll is what limits the wait: the read below is made without HB_EVENT_NOWAIT, so it is
    // tried only once the descriptor shows something.
    if (hb_get_socket_descriptor(&fd) != Hb_Success || !readable(fd, wait_ms)) return false;
    char name[32];
    if (hb_get_event_message(0, &e.event, name, e.group.get(), &e.seq) != Hb_Success) return false;
    e.name = name;
    return true;
  }
  // Events until one of name and event comes.
  bool next_of(const std::string& name, int event, Event& e, int wait_ms = 3000) {
    // Events that do not match are taken and dropped, so a test must wait for events in the order
    // they are sent. Each try polls for at most 200 ms, so the whole wait can overrun wait_ms by
    // about that much. After a false return, e may hold the last event that was dropped.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end)
      if (next(e, 200) && e.name == name && e.event == event) return true;
    return false;
  }
  // Returns the node numbers in the order the library walks them. Any return other than Hb_Success
  // ends the walk, so an error looks like the end of the list, and an empty group gives an empty
  // vector.
  std::vector<int> nodes(Event& e) {
    std::vector<int> out;
    Hb_Node_Number n;
    for (Hb_Rc rc = hb_get_first_node(e.group.get(), &n); rc == Hb_Success; rc = hb_get_next_node(e.group.get(), &n))
      out.push_back(n);
    return out;
  }
  std::vector<Hb_Adapter_Identifier> adapters(Event& e) {
    std::vector<Hb_Adapter_Identifier> out;
    Hb_Adapter_Identifier id;
    for (Hb_Rc rc = hb_get_first_adapter(e.group.get(), &id); rc == Hb_Success;
         rc = hb_get_next_adapter(e.group.get(), &id))
      out.push_back(id);
    return out;
  }
  // Turns the list into one flag per node number, the form the daemon code takes: {2} sets l[2]
  // and leaves the others Hb_False. The numbers must lie from 0 to HB_MAX_NODES - 1, as they index
  // the vector unchecked. The arguments are captured by reference, which relies on host->run
  // returning only after the lambda has run.
  void node_event(int event, std::vector<int> list, const char* ffdc = nullptr) {
    host->run([&](ClientMonitor& m) {
      std::vector<Hb_Boolean> l(HB_MAX_NODES, Hb_False);
      for (int n : list) l[static_cast<std::size_t>(n)] = Hb_True;
      m.send_node_mon_messages(event, l.data(), ffdc);
    });
  }
  // The offset picks the network whose group the event is for: 0 for net_0, 2 for net_2. The ids
  // are added in the order given, and tests index the adapters they get back by that order.
  void adapter_event(int event, std::vector<GSid_t> members, int offset) {
    host->run([&](ClientMonitor& m) {
      auto g = std::make_unique<GSid_array>();
      clear_GSid_array(*g);
      for (const GSid_t& id : members) add_id_to_GSid_array(*g, id);
      m.send_adapter_mon_messages(event, *g, offset);
    });
  }
  // The group is emptied before anything is added to it, as in each subscription made here. The
  // name given is the one the events carry later, so next_of must be asked for the same string.
  void subscribe_all_nodes(const char* name = "peergrpd_pm_client") {
    auto g = std::make_unique<Hb_Subscription_Group>();
    ASSERT_EQ(hb_empty_subscription_group(g.get()), Hb_Success);
    ASSERT_EQ(hb_add_all_nodes_to_subscription_group(g.get()), Hb_Success);
    ASSERT_EQ(hb_subscribe(name, g.get(), Hb_Death | Hb_Join | Hb_New_Group), Hb_Success)
        << "subscribing all nodes failed with hb_errno " << hb_get_errno();
  }

  // Members are destroyed in reverse order: host goes first, while topo and the directory that
  // holds its socket still exist. Keep host declared last.
  TempDir dir;
  FakeTopology topo;
  std::unique_ptr<MonitorHost> host;
};

TEST_F(HbClient, ConfigurationWalks) {
  start();
  Hb_Node_Number me = -1;
  ASSERT_EQ(hb_get_my_node_number(&me), Hb_Success) << "hb_errno " << hb_get_errno();
  EXPECT_EQ(me, 1);
  int count = 0;
  ASSERT_EQ(hb_get_number_of_configured_nodes(&count), Hb_Success);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(hb_get_number_of_configured_networks(&count), Hb_Success);
  EXPECT_EQ(count, 2) << "only named networks are configured";
  ASSERT_EQ(hb_get_number_of_configured_adapters(&count), Hb_Success);
  EXPECT_EQ(count, 5);

  std::vector<int> nodes, nets;
  Hb_Cursor cur;
  Hb_Node_Number n;
  for (Hb_Rc rc = hb_get_first_configured_node_number(&n, &cur); rc == Hb_Success;
       rc = hb_get_next_configured_node_number(&n, &cur))
    nodes.push_back(n);
  // Read straight after the loop, because the call that ended the walk is the one that set the
  // number. This also tells a real end from a walk broken off by another error.
  EXPECT_EQ(hb_get_errno(), HB_ENONE) << "the end of a walk is not told by error number 1";
  EXPECT_EQ(nodes, (std::vector<int>{1, 2, 3}));
  Hb_Network_Number net;
  for (Hb_Rc rc = hb_get_first_configured_network_number(&net, &cur); rc == Hb_Success;
       rc = hb_get_next_configured_network_number(&net, &cur))
    nets.push_back(net);
  EXPECT_EQ(nets, (std::vector<int>{0, 2}));

  std::vector<Hb_Adapter_Number> in_net2;
  Hb_Adapter_Number a;
  for (Hb_Rc rc = hb_get_first_configured_adapter_in_network(2, &a, &cur); rc == Hb_Success;
       rc = hb_get_next_configured_adapter_in_network(2, &a, &cur))
    in_net2.push_back(a);
  // An adapter number is the node number times 48 plus the network number: node 1 on network 2 is
  // 50 and node 3 is 146. Node 2 has no adapter there and is passed over.
  EXPECT_EQ(in_net2, (std::vector<Hb_Adapter_Number>{1 * 48 + 2, 3 * 48 + 2}));
  // A network that is not configured gives the same answer as a walk already at its end, HB_ENONE,
  // and not HB_ENOTFOUND.
  EXPECT_EQ(hb_get_first_configured_adapter_in_network(5, &a, &cur), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENONE);

  Hb_IP_address addr = 0;
  ASSERT_EQ(hb_get_adapter_address_by_number(3 * 48 + 2, &addr), Hb_Success);
  EXPECT_EQ(addr, ip("10.0.2.3"));
  char type[16], name[48];
  ASSERT_EQ(hb_get_adapter_type_by_number(3 * 48 + 2, type), Hb_Success);
  EXPECT_STREQ(type, "eth2");
  ASSERT_EQ(hb_get_node_number_by_adapter_number(3 * 48 + 2, &n), Hb_Success);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(hb_get_number_of_configured_adapters_in_node(3, &count), Hb_Success);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(hb_get_network_name_by_number(2, name), Hb_Success);
  EXPECT_STREQ(name, "net_2");
  ASSERT_EQ(hb_get_network_type_by_number(0, type), Hb_Success);
  EXPECT_STREQ(type, "ether");
  // 7 * 48 = 336 would be node 7 on network 0, a possible number that nobody has, so it is not
  // found. Network 48 below is past the 0 to 47 that the numbering leaves room for, so it is an
  // invalid argument instead.
  EXPECT_EQ(hb_get_adapter_address_by_number(7 * 48, &addr), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENOTFOUND);
  EXPECT_EQ(hb_get_network_name_by_number(48, name), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_EINVAL);

  Hb_Adapter_state state;
  ASSERT_EQ(hb_get_adapter_state(0, &state), Hb_Success);
  EXPECT_EQ(state, Hb_Adapter_Up);
}

// Takes one client through a daemon that is absent, bound but not listening, listening, and gone.
// The first two failures are not remembered: the same call succeeds once the daemon listens. The
// last one is remembered, and later calls keep failing with HB_EDIED.
TEST_F(HbClient, NotReachableUntilTheDaemonListensThenDiedWhenItGoes) {
  Hb_Node_Number me;
  EXPECT_EQ(hb_get_my_node_number(&me), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENOTREACHABLE) << "no daemon at all is not error 15";
  start(false);
  EXPECT_EQ(hb_get_my_node_number(&me), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENOTREACHABLE) << "a daemon not yet listening is not error 15";
  host->listen();
  ASSERT_EQ(hb_get_my_node_number(&me), Hb_Success);
  subscribe_all_nodes();
  host->stop();
  Event e;
  int fd = -1;
  ASSERT_EQ(hb_get_socket_descriptor(&fd), Hb_Success);
  bool ended = false;
  // What the daemon sent for the subscription before it stopped may still be waiting and is handed
  // out first, so the loop allows for several good reads before the one that fails.
  for (int i = 0; i < 10 && !ended; ++i) {
    ASSERT_TRUE(readable(fd, 3000)) << "the descriptor did not show the daemon's end";
    char name[32];
    ended = hb_get_event_message(0, &e.event, name, e.group.get(), &e.seq) != Hb_Success;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(hb_get_errno(), HB_EDIED) << "a daemon that closed the connection is not error 16";
  EXPECT_EQ(hb_get_my_node_number(&me), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_EDIED) << "after the daemon died a later call pretended to carry on";
}

// With local_node at -1 the daemon is there but cannot say which node it is on. The caller gets
// the same error as for a daemon it cannot reach, so one retry loop covers both cases.
TEST_F(HbClient, AnUnknownNodeNumberMeansKeepWaiting) {
  topo.local_node = -1;
  start();
  Hb_Node_Number me;
  EXPECT_EQ(hb_get_my_node_number(&me), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENOTREACHABLE);
  host->run([&](ClientMonitor&) { topo.local_node = 1; });
  ASSERT_EQ(hb_get_my_node_number(&me), Hb_Success) << "the node number was not asked for again";
  EXPECT_EQ(me, 1);
}

TEST_F(HbClient, ASilentDaemonTimesOut) {
  ::setenv("HB_CLIENT_TIMEOUT", "1", 1);
  // This socket listens but nobody accepts or answers. The kernel completes the connect from the
  // backlog, so the client gets past connecting and it is the wait for the reply that has to run
  // out.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, dir.file("server_socket").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  // The limit was lowered to 1 second above; with the 5 seconds from SetUp the check for less than
  // 3 could not hold.
  auto t0 = std::chrono::steady_clock::now();
  Hb_Node_Number me;
  EXPECT_EQ(hb_get_my_node_number(&me), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ETIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "the wait for an answer has no limit";
  ::close(s);
}

TEST_F(HbClient, NodeAndAdapterEventsAsPeergrpdReadsThem) {
  start();
  subscribe_all_nodes();
  auto g = std::make_unique<Hb_Subscription_Group>();
  hb_empty_subscription_group(g.get());
  hb_add_all_adapters_to_subscription_group(g.get());
  ASSERT_EQ(hb_subscribe("allAdapter_14_0_ether", g.get(), Hb_All_Events), Hb_Success);

  Event e;
  ASSERT_TRUE(next(e));
  EXPECT_EQ(e.name, "Hb_Config_Group") << "the configuration did not come first";
  EXPECT_EQ(e.event, Hb_Config_Update);
  ASSERT_TRUE(next_of("peergrpd_pm_client", Hb_New_Group, e));
  EXPECT_EQ(nodes(e), (std::vector<int>{1, 2, 3}));
  Hb_Group_Status status;
  ASSERT_EQ(hb_get_group_status(e.group.get(), &status), Hb_Success);
  EXPECT_EQ(status, Hb_Group_Stable);
  ASSERT_TRUE(next_of("allAdapter_14_0_ether", Hb_New_Group, e));
  auto ids = adapters(e);
  ASSERT_EQ(ids.size(), 3u);
  // Node 3 on network 0 is 3 * 48 + 0 = 144. The members come in the order given to form_group, so
  // index 2 is 10.0.0.3.
  EXPECT_EQ(ids[2].Hb_adapter_number, 3u * 48);
  EXPECT_EQ(hb_adapter_incarnation(&ids[2]), 0x40000102);

  // The id fills all 43 bytes and has no terminating null, so it has to be carried and compared by
  // length and not as a string.
  char ffdc[43];
  std::memset(ffdc, 'Z', sizeof ffdc);
  node_event(Hb_Death, {2}, ffdc);
  ASSERT_TRUE(next_of("peergrpd_pm_client", Hb_Death, e));
  EXPECT_EQ(nodes(e), std::vector<int>{2});
  Hb_FFDC_Id id;
  ASSERT_EQ(hb_get_FFDC_id(e.group.get(), &id), Hb_Success) << "the death's first-failure id was lost";
  EXPECT_EQ(0, std::memcmp(id, ffdc, 43));
  // This client has not made itself critical, so there is nothing to acknowledge and the number is
  // 0.
  EXPECT_EQ(e.seq, 0u);

  // Node 3's adapter was removed by a refresh; 10.0.0.2 just died; 10.9.9.9 is unknown.
  adapter_event(Hb_Death,
                {GSid_t{{ip("10.0.0.2"), 0x40000101}}, GSid_t{{ip("10.0.0.3"), 0x40000102 | 0x08000000}},
                 GSid_t{{ip("10.9.9.9"), 0x40000103}}},
                0);
  ASSERT_TRUE(next_of("allAdapter_14_0_ether", Hb_Death, e));
  ids = adapters(e);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].Hb_adapter_number, 2u * 48);
  EXPECT_EQ(hb_has_adapter_died_because_removed(&ids[0]), 0);
  // The daemon sent 0x40000102 | 0x08000000 = 0x48000102 for this adapter. The library gives the
  // 0x08000000 bit back as the removed flag and the rest as the incarnation.
  EXPECT_EQ(ids[1].Hb_adapter_number, 3u * 48);
  EXPECT_EQ(hb_has_adapter_died_because_removed(&ids[1]), 1) << "the removed flag of a refresh death was lost";
  EXPECT_EQ(hb_adapter_incarnation(&ids[1]), 0x40000102) << "the removed flag changed the incarnation";
  // An address outside the configuration still takes its place in the list, so the group keeps
  // three entries. Its number cannot be turned into a node, as the failing lookup below shows.
  EXPECT_EQ(ids[2].Hb_adapter_number, HB_UNKNOWN_ADAPTER);
  Hb_Node_Number node;
  EXPECT_EQ(hb_get_node_number_by_adapter_number(ids[2].Hb_adapter_number, &node), Hb_Failure);
}

TEST_F(HbClient, TheDescriptorStaysReadableForEventsReadAhead) {
  start();
  subscribe_all_nodes();
  Event e;
  int fd = -1;
  // Fetched once and used to the end, as a caller would keep it in its own poll loop. The test
  // therefore also needs the descriptor to stay the same one throughout.
  ASSERT_EQ(hb_get_socket_descriptor(&fd), Hb_Success);
  // Take everything the subscription brought.
  while (readable(fd, 300)) ASSERT_TRUE(next(e, 0));
  EXPECT_FALSE(readable(fd, 0)) << "readable with no event waiting";

  // Both events are sent before the query below, so they stand ahead of its answer on the stream.
  node_event(Hb_Join, {3});
  node_event(Hb_Death, {2});
  // A call that awaits an answer reads both events ahead of it.
  Hb_Adapter_state state;
  ASSERT_EQ(hb_get_adapter_state(0, &state), Hb_Success);
  // Both events have left the socket by now, so the socket's own readiness would no longer show
  // them. The descriptor has to stay readable until the last queued event is taken, and no longer.
  EXPECT_TRUE(readable(fd, 0)) << "events read ahead left the descriptor unreadable: peergrpd would stall";
  ASSERT_TRUE(next(e, 0));
  EXPECT_EQ(e.event, Hb_Join);
  EXPECT_TRUE(readable(fd, 0)) << "the second event read ahead left the descriptor unreadable";
  ASSERT_TRUE(next(e, 0));
  EXPECT_EQ(e.event, Hb_Death);
  EXPECT_FALSE(readable(fd, 0));
  char name[32];
  EXPECT_EQ(hb_get_event_message(HB_EVENT_NOWAIT, &e.event, name, e.group.get(), &e.seq), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_ENONE);
}

TEST_F(HbClient, ConfigurationUpdatesReachTheWalksWhenTheirEventIsTaken) {
  start();
  subscribe_all_nodes();
  Event e;
  // Takes events until 300 ms pass without one. The configuration that came with the subscription
  // must be gone, or the wait for Hb_Config_Update below would be met by it and not by the new
  // one.
  while (next(e, 300)) {
  }
  host->run([&](ClientMonitor& m) {
    topo.add_adapter(4, 0, "10.0.0.4", "eth0");
    m.send_config_update_messages();
  });
  int fd = -1;
  ASSERT_EQ(hb_get_socket_descriptor(&fd), Hb_Success);
  ASSERT_TRUE(readable(fd, 3000));
  int count = 0;
  // The update is already waiting, yet the walks still show three nodes. The client's copy changes
  // only when the caller takes the event, so a walk does not change halfway without the caller
  // knowing.
  ASSERT_EQ(hb_get_number_of_configured_nodes(&count), Hb_Success);
  EXPECT_EQ(count, 3) << "the walks changed before the update was taken";
  ASSERT_TRUE(next_of("Hb_Config_Group", Hb_Config_Update, e));
  ASSERT_EQ(hb_get_number_of_configured_nodes(&count), Hb_Success);
  EXPECT_EQ(count, 4) << "the configuration update did not reach the walks";
}

TEST_F(HbClient, NetworkSubscriptionsUnsubscribingAndOtherInstances) {
  // SetUp forms a group on network 0 only; this one gives net_2_sub members to be told of in its
  // first Hb_New_Group.
  topo.form_group(2, {"10.0.2.1", "10.0.2.3"});
  start();
  auto g = std::make_unique<Hb_Subscription_Group>();
  hb_empty_subscription_group(g.get());
  ASSERT_EQ(hb_add_network_to_subscription_group(g.get(), 2), Hb_Success);
  ASSERT_EQ(hb_subscribe("net_2_sub", g.get(), Hb_All_Events), Hb_Success);
  EXPECT_EQ(hb_add_network_to_subscription_group(g.get(), 5), Hb_Failure) << "an unconfigured network was taken";
  // The group object still holds network 2 from the subscription before. Hb_Diff_Inst_Num_Event is
  // subscribed with an empty group, so it has to be emptied again.
  hb_empty_subscription_group(g.get());
  ASSERT_EQ(hb_subscribe("peergrpd_pm_instance", g.get(), Hb_Diff_Inst_Num_Event), Hb_Success)
      << "the emptied different-instance subscription was refused";

  Event e;
  ASSERT_TRUE(next_of("net_2_sub", Hb_New_Group, e));
  EXPECT_EQ(adapters(e).size(), 2u);
  // Network 0's death goes out first, so if it were wrongly delivered it would be the very next
  // event. That is why next is used here: next_of would drop it unseen.
  adapter_event(Hb_Death, {GSid_t{{ip("10.0.0.2"), 1}}}, 0);
  adapter_event(Hb_Death, {GSid_t{{ip("10.0.2.3"), 1}}}, 2);
  ASSERT_TRUE(next(e));
  EXPECT_EQ(e.name, "net_2_sub");
  ASSERT_EQ(adapters(e).size(), 1u) << "network 2's subscription was told of network 0";
  EXPECT_EQ(adapters(e)[0].Hb_adapter_number, 3u * 48 + 2);

  host->run([](ClientMonitor& m) { m.send_diff_instnum_mon_messages(Hb_Diff_Inst_Num_Event, {ip("10.0.2.9"), 12}); });
  ASSERT_TRUE(next_of("peergrpd_pm_instance", Hb_Diff_Inst_Num_Event, e))
      << "the different-instance subscription brought no notice";
  Hb_Diff_Instance_Info info;
  ASSERT_EQ(hb_get_different_instance_sender(e.group.get(), &info), Hb_Success);
  EXPECT_EQ(info.addr, ip("10.0.2.9"));
  EXPECT_EQ(info.machinesInst, 12u);

  ASSERT_EQ(hb_unsubscribe("net_2_sub"), Hb_Success);
  adapter_event(Hb_Death, {GSid_t{{ip("10.0.2.1"), 1}}}, 2);
  EXPECT_FALSE(next(e, 300)) << "an event came for an unsubscribed network: " << e.name;
  // What confirms a subscription is no error in the daemon's log.
  EXPECT_FALSE(clients_test::client_log_has("2523-074")) << "a subscription made the daemon log an invalid offset";
}

TEST_F(HbClient, FirstFailureIdsComeAsTheirOwnGroup) {
  start();
  subscribe_all_nodes();
  host->run([](ClientMonitor& m) { m.send_FFDC_id_messages("0123456789012345678901234567890123456789AB"); });
  Event e;
  // The client subscribed to nodes only; the id comes all the same, under a group name of its own
  // and with event number 0.
  ASSERT_TRUE(next_of("Hb_FFDC_Group", 0, e)) << "a first-failure id did not arrive under Hb_FFDC_Group";
  Hb_FFDC_Id id;
  ASSERT_EQ(hb_get_FFDC_id(e.group.get(), &id), Hb_Success);
  // The id is 42 characters long, and with its terminating null it fills the 43 bytes that the
  // other test compares.
  EXPECT_EQ(std::string(id, 42), "0123456789012345678901234567890123456789AB");
}

TEST_F(HbClient, ACriticalClientAcknowledgesInTime) {
  topo.dms_armed = true;
  topo.cluster_realm = true;
  // The client has 400 ms to acknowledge an event.
  topo.ack_limit = timeval{0, 400000};
  start();
  ASSERT_EQ(hb_simulate_death(-1), Hb_Success);
  EXPECT_TRUE(topo.has_action("simulate -1 critical")) << "hb_simulate_death(-1) did not make the client critical";
  subscribe_all_nodes();
  // Each death carries its own number, and it is that number which goes back through
  // hb_client_heartbeat.
  for (int round = 0; round < 3; ++round) {
    node_event(Hb_Death, {2});
    Event e;
    ASSERT_TRUE(next_of("peergrpd_pm_client", Hb_Death, e));
    ASSERT_NE(e.seq, 0u) << "the number the daemon wants acknowledged was not handed over";
    ASSERT_EQ(hb_client_heartbeat(e.seq), Hb_Success);
  }
  // 700 ms is well past the 400 ms limit, so an acknowledgement that did not count would have left
  // its critical action in topo by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(topo.has_action_prefix("critical ")) << "the node was halted although the client acknowledged";
  EXPECT_EQ(hb_simulate_death(-3), Hb_Failure);
  EXPECT_EQ(hb_get_errno(), HB_EINVAL);
}

TEST_F(HbClient, StaleMessageDiscarding) {
  start();
  ASSERT_EQ(hb_discard_stale_messages(1), Hb_Success);
  ASSERT_EQ(hb_discard_stale_messages(0), Hb_Success);
  EXPECT_EQ(topo.actions(), (std::vector<std::string>{"stale 1", "stale 0"}));
}

TEST_F(HbClient, AUserOtherThanRootIsToldItMayNotChangeTheDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // The child gives up root before it connects, and without search permission on this directory it
  // could not reach the socket at all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  start();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither runs the fixture's teardown nor goes on with the
  // other tests. Its exit status tells the parent which step failed.
  if (child == 0) {
    // The group has to change first, since a process that has given up root may no longer change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    Hb_Node_Number me;
    // A query must work for this user, which shows that the refusals below are about permission
    // and not about the connection.
    if (hb_get_my_node_number(&me) != Hb_Success) ::_exit(91);
    if (hb_discard_stale_messages(1) == Hb_Success) ::_exit(92);
    if (hb_get_errno() != HB_ENOTPERMITTED) ::_exit(93);
    if (hb_simulate_death(-1) == Hb_Success) ::_exit(94);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "91: a query was refused; 92/94: a state change was reported done; "
                                       "93: the refusal was not error 17";
  // The exit status tells only what the client was told; this checks what the daemon did. Actions
  // that begin with "removed " are the only ones allowed.
  for (const std::string& a : topo.actions())
    EXPECT_EQ(a.rfind("removed ", 0), 0u) << "carried out for another user: " << a;
}

TEST_F(HbClient, AForkedChildConnectsOnItsOwn) {
  start();
  // Subscribing before the fork makes sure that the child inherits a live connection, which is the
  // case under test.
  subscribe_all_nodes();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Hb_Node_Number me;
    ::_exit(hb_get_my_node_number(&me) == Hb_Success && me == 1 ? 0 : 10 + hb_get_errno());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not ask the daemon on a connection of its own";
  EXPECT_FALSE(client_log_has("2523-030")) << "the child used its parent's connection";
  // Sent after the child has ended, so it arrives only if the child's use of the library and its
  // exit left the parent's subscription working.
  node_event(Hb_Join, {3});
  Event e;
  EXPECT_TRUE(next_of("peergrpd_pm_client", Hb_Join, e)) << "the parent's connection suffered from the child";
}

}  // namespace
