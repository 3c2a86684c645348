// ipnetmon on real adapters: hosts are network namespaces on a bridge; the test
// plays pulsard over the module socket and, on the other hosts, the neighbour's
// module with a UDP socket of its own.
//   node1 runs ipnetmon on eth0; node2 (and node3 where named) is the neighbour.
// Guards: open and broadcast address, heartbeats downstream at the set interval,
// daemon packets both ways, probes for life with counters, death of the watched
// neighbour with the timing the commands set (and longer while it answers echoes),
// death of the local adapter (link down inside node1), two modules heartbeating
// each other until a partition makes each report the other dead, and heartbeats
// that do not count: those pulsard does not send back as checked, and those from
// another host than the watched neighbour (node3).
#include <gtest/gtest.h>

#include <thread>

#include "module_on_node.h"

using namespace std::chrono_literals;
using namespace netmon_test;
using cluster::Harness;

namespace {

std::string why(module_on_node& m) { return "\n--- module log ---\n" + m.log(); }

nim_hb_monitor_info_t monitor_info(std::uint32_t group_addr, std::uint32_t group_number, std::uint32_t every_ms,
                                   std::uint32_t sensitivity, std::uint32_t instance) {
  nim_hb_monitor_info_t info{};
  info.group[0] = group_addr;
  info.group[1] = group_number;
  info.how_often_msec = every_ms;
  info.sensitivity = sensitivity;
  info.machinesInst = instance;
  return info;
}

// Heartbeats from the peer until stop is set; returns when stopped.
void heartbeat_loop(udp_peer& peer, const sockaddr_in& to, const std::vector<char>& hb, std::atomic<bool>& stop) {
  for (int i = 0; i < 1000 && !stop.load(); ++i) {
    peer.send_to(to, hb);
    std::this_thread::sleep_for(150ms);
  }
}

}  // namespace

TEST(IpnetmonOnAdapter, OpensHeartbeatsAndPassesPacketsBothWays) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  module_on_node m(h, 1);
  udp_peer peer(h, 2);

  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << "the open of eth0 on node1 failed" << why(m);
  auto response = m.daemon->wait_for(HA_NIM_OPEN_RESPONSE, 1s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->addr.addrtype, NIM_ADDR_IPV4);
  EXPECT_EQ(response->addr.addr.in4.sin_addr.s_addr, raw_address(h.broadcast())) << "wrong broadcast address";
  EXPECT_EQ(ntohs(response->addr.addr.in4.sin_port), kTestPort);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << "pulsard never learned that eth0 on node1 is up" << why(m);

  // Heartbeats to the downstream neighbour every 200 ms.
  std::vector<char> hb = daemon_packet(10, 100, raw_address(h.address(1)), 0x11, 3, 'h');
  ASSERT_TRUE(m.daemon->start_hb(m.address(2), hb, 200));
  auto first = peer.receive(3s);
  ASSERT_TRUE(first) << "node2 received no heartbeat" << why(m);
  EXPECT_EQ(*first, hb) << "the heartbeat arrived changed";
  int in_two_seconds = peer.count(10, 2s);
  EXPECT_GE(in_two_seconds, 7) << "heartbeats every 200 ms arrived too rarely" << why(m);
  EXPECT_LE(in_two_seconds, 13) << "heartbeats every 200 ms arrived too often";

  // A daemon packet to send once, while heartbeating: it leaves at once.
  std::vector<char> msg = daemon_packet(5, 120, 0, 0, 0, 'm');
  auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.daemon->send_msg(m.address(2), msg));
  bool got_msg = false;
  for (int i = 0; i < 30 && !got_msg; ++i) {
    auto d = peer.receive(1s);
    got_msg = d && *d == msg;
  }
  EXPECT_TRUE(got_msg) << "the SEND_MSG packet never reached node2" << why(m);
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 1500ms) << "the SEND_MSG packet waited for the heartbeat";

  // A daemon packet from the neighbour goes up with its source; a runt is dropped.
  std::vector<char> from_peer = daemon_packet(7, 90, 0, 0, 0, 'p');
  ASSERT_TRUE(peer.send_to(m.address(1), std::vector<char>(50, 'r')));
  ASSERT_TRUE(peer.send_to(m.address(1), from_peer));
  auto incoming = m.daemon->wait_for(HA_NIM_INCOMING_MSG, 5s);
  ASSERT_TRUE(incoming) << "the packet from node2 never reached pulsard" << why(m);
  EXPECT_EQ(incoming->packet, from_peer) << "only the whole packet of node2 should reach pulsard";
  EXPECT_EQ(incoming->addr.addr.in4.sin_addr.s_addr, raw_address(h.address(2)));
  EXPECT_EQ(ntohs(incoming->addr.addr.in4.sin_port), kTestPort);

  // Stop heartbeating: nothing more arrives.
  ASSERT_TRUE(m.daemon->stop_hb(m.address(2)));
  std::this_thread::sleep_for(500ms);
  peer.drain();
  EXPECT_EQ(peer.count(10, 1s), 0) << "heartbeats went on after STOP HB";

  auto probe_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.daemon->are_you_alive());
  auto alive = m.daemon->wait_for(HA_NIM_I_AM_ALIVE, 5s, [&](const module_event& e) { return e.when >= probe_at; });
  ASSERT_TRUE(alive) << "no answer to the probe for life" << why(m);
  EXPECT_GE(alive->stats.packets_sent, 8u);
  EXPECT_GE(alive->stats.packets_rcvd, 1u);
  EXPECT_GE(alive->stats.dropped, 1u) << "the 50-byte runt was not counted as dropped";
  EXPECT_TRUE(m.daemon->events().size() > 0);
  ASSERT_TRUE(m.daemon->exit());
  auto status = h.wait(m.proc, 10s);
  ASSERT_TRUE(status) << "the module did not end after HA_NIM_EXIT";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << cluster::describe_status(*status);
}

TEST(IpnetmonOnAdapter, ReportsTheNeighbourDeadWithTheTimingOfTheCommand) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  // Without echoes the limit is exactly the sensitivity.
  module_on_node m(h, 1, {{"HA_NIM_DISABLE_ECHOs", "YES"}});
  udp_peer peer(h, 2);
  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << why(m);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);

  const std::uint32_t group = raw_address(h.address(2));
  ASSERT_TRUE(m.daemon->start_monitor(m.address(2), monitor_info(group, 0x2345, 500, 4, 9)));
  std::vector<char> hb = daemon_packet(10, 80, group, 0x2345, 9);
  std::atomic<bool> stop{false};
  std::thread sender([&] { heartbeat_loop(peer, m.address(1), hb, stop); });
  std::this_thread::sleep_for(3s);
  // A heartbeat of another configuration instance does not count and goes up.
  peer.send_to(m.address(1), daemon_packet(10, 80, group, 0x2345, 8));
  std::this_thread::sleep_for(1s);
  stop.store(true);
  sender.join();
  auto stopped_at = std::chrono::steady_clock::now();

  EXPECT_FALSE(m.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms))
      << "the neighbour was reported dead while its heartbeats arrived" << why(m);
  auto passed_up = m.daemon->wait_for(HA_NIM_INCOMING_MSG, 2s, [](const module_event& e) {
    return packet_kind(e.packet) == 10 && load_u32(e.packet.data() + 72, kHostOrder) == 8u;
  });
  ASSERT_TRUE(passed_up) << "a heartbeat of another instance should reach pulsard as a packet";

  auto dead = m.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 15s);
  ASSERT_TRUE(dead) << "node2 stopped heartbeating but was never reported dead" << why(m);
  auto took = dead->when - stopped_at;
  EXPECT_EQ(dead->status.state, HA_NIM_ADAPTER_IS_DOWN);
  EXPECT_EQ(dead->addr.addr.in4.sin_addr.s_addr, raw_address(h.address(2)));
  EXPECT_GE(took, 1400ms) << "reported dead before 4 checks of 500 ms had passed";
  EXPECT_LE(took, 4500ms) << "reported dead long after 4 missed checks of 500 ms" << why(m);
  EXPECT_FALSE(m.wait_status(HA_NIM_ADAPTER_IS_DOWN, 0ms)) << "the local adapter was blamed";
}

TEST(IpnetmonOnAdapter, ANeighbourThatAnswersEchoesGetsAGracePeriod) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  module_on_node m(h, 1);
  udp_peer peer(h, 2);
  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << why(m);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);

  const std::uint32_t group = raw_address(h.address(2));
  ASSERT_TRUE(m.daemon->start_monitor(m.address(2), monitor_info(group, 7, 400, 3, 1)));
  std::vector<char> hb = daemon_packet(10, 80, group, 7, 1);
  for (int i = 0; i < 8; ++i) {
    peer.send_to(m.address(1), hb);
    std::this_thread::sleep_for(150ms);
  }
  auto stopped_at = std::chrono::steady_clock::now();
  // node2's host still answers the module's echoes: 3 x 3 checks of 400 ms.
  auto dead = m.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 15s);
  ASSERT_TRUE(dead) << "node2 was never reported dead" << why(m);
  auto took = dead->when - stopped_at;
  EXPECT_GE(took, 2800ms) << "the echo replies of node2 did not extend the limit" << why(m);
  EXPECT_LE(took, 6000ms) << why(m);
  EXPECT_NE(m.log().find("No HBs but got reply to our ping"), std::string::npos) << why(m);
}

TEST(IpnetmonOnAdapter, ReportsTheLocalAdapterDownWhenItsLinkGoesDown) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  module_on_node m(h, 1);
  udp_peer peer(h, 2);
  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << why(m);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);

  // No neighbour watched: the continuous health polling notices.
  auto down_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "link", "set", "dev", "eth0", "down"}}).ok());
  auto down = m.wait_status(HA_NIM_ADAPTER_IF_FLAG_DOWN, 15s, down_at);
  ASSERT_TRUE(down) << "pulsard was not told that eth0 on node1 went down" << why(m);
  EXPECT_LE(down->when - down_at, 10s) << "eth0 down reported late" << why(m);

  auto up_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "link", "set", "dev", "eth0", "up"}}).ok());
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 20s, up_at)) << "eth0 on node1 came back but no up status" << why(m);

  // While a neighbour is watched, the heartbeat check blames the local adapter.
  const std::uint32_t group = raw_address(h.address(2));
  ASSERT_TRUE(m.daemon->start_monitor(m.address(2), monitor_info(group, 1, 500, 4, 1)));
  std::atomic<bool> stop{false};
  std::vector<char> hb = daemon_packet(10, 80, group, 1, 1);
  std::thread sender([&] { heartbeat_loop(peer, m.address(1), hb, stop); });
  std::this_thread::sleep_for(2s);
  auto second_down_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.exec(1, {.argv = {"ip", "link", "set", "dev", "eth0", "down"}}).ok());
  auto local = m.daemon->wait_for(
      HA_NIM_ADAPTER_STATUS, 15s, [&](const module_event& e) { return e.when >= second_down_at; });
  stop.store(true);
  sender.join();
  ASSERT_TRUE(local) << "the watching module never reported its own adapter down" << why(m);
  EXPECT_TRUE(local->status.state == HA_NIM_ADAPTER_IF_FLAG_DOWN || local->status.state == HA_NIM_ADAPTER_IS_DOWN)
      << "state " << local->status.state;
  EXPECT_FALSE(m.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms))
      << "node2 was blamed for node1's link going down" << why(m);
}

// The watched group's heartbeats arrive every 150 ms throughout, yet the neighbour
// is reported dead after its 4 checks of 500 ms: either pulsard sends none of them
// back as checked (no key signed them), or they come from node3, which is not the
// neighbour (pulsard sends back whatever it is given here; the module must look
// at the source itself).
TEST(IpnetmonOnAdapter, HeartbeatsCountOnlyFromTheNeighbourOnceCheckedByPulsard) {
  HA_CLUSTER_REQUIRE();
  struct Case {
    const char* what;
    int sender;
    bool checked;
  };
  for (const Case& c : {Case{"node2's heartbeats, none sent back as checked", 2, false},
                        Case{"node3's heartbeats, each sent back as checked", 3, true}}) {
    SCOPED_TRACE(c.what);
    Harness h({.nodes = 3});
    module_on_node m(h, 1, {{"HA_NIM_DISABLE_ECHOs", "YES"}});
    udp_peer peer(h, c.sender);
    ASSERT_EQ(m.open({2, 3}), HA_NIM_OPEN_OK) << why(m);
    ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);
    if (!c.checked) m.daemon->verify_heartbeats({});

    const std::uint32_t group = raw_address(h.address(2));
    std::vector<char> hb = daemon_packet(10, 80, group, 0x2345, 9);
    std::atomic<bool> stop{false};
    std::thread sender([&] { heartbeat_loop(peer, m.address(1), hb, stop); });
    auto started_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(m.daemon->start_monitor(m.address(2), monitor_info(group, 0x2345, 500, 4, 9)));
    auto dead = m.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 8s);
    stop.store(true);
    sender.join();
    ASSERT_TRUE(dead) << "heartbeats that should not count kept node2 alive" << why(m);
    EXPECT_LE(dead->when - started_at, 4500ms) << why(m);
    auto up = m.daemon->wait_for(HA_NIM_INCOMING_MSG, 0ms, [](const module_event& e) { return packet_kind(e.packet) == 10; });
    ASSERT_TRUE(up) << "the heartbeats were not passed up to pulsard";
    EXPECT_EQ(up->addr.addr.in4.sin_addr.s_addr, raw_address(h.address(c.sender)));
    if (c.checked) {
      EXPECT_GE(m.daemon->verified_count(), 4u) << "the fake pulsard sent nothing back";
    }
  }
}

TEST(IpnetmonOnAdapter, TwoModulesHeartbeatEachOtherUntilAPartition) {
  HA_CLUSTER_REQUIRE();
  // node1 and node2 run modules; node3 only answers their health probes.
  Harness h({.nodes = 3});
  module_on_node m1(h, 1);
  module_on_node m2(h, 2);
  ASSERT_EQ(m1.open({2, 3}), HA_NIM_OPEN_OK) << why(m1);
  ASSERT_EQ(m2.open({1, 3}), HA_NIM_OPEN_OK) << why(m2);
  ASSERT_TRUE(m1.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m1);
  ASSERT_TRUE(m2.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m2);

  const std::uint32_t group = raw_address(h.address(1));
  std::vector<char> hb = daemon_packet(10, 90, group, 0x42, 5);
  nim_hb_monitor_info_t info = monitor_info(group, 0x42, 500, 4, 5);
  ASSERT_TRUE(m1.daemon->start_hb(m1.address(2), hb, 250));
  ASSERT_TRUE(m2.daemon->start_hb(m2.address(1), hb, 250));
  ASSERT_TRUE(m1.daemon->start_monitor(m1.address(2), info));
  ASSERT_TRUE(m2.daemon->start_monitor(m2.address(1), info));
  std::this_thread::sleep_for(4s);
  ASSERT_FALSE(m1.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms)) << "node1 lost node2's heartbeats" << why(m1);
  ASSERT_FALSE(m2.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms)) << "node2 lost node1's heartbeats" << why(m2);

  auto cut_at = std::chrono::steady_clock::now();
  h.partition({1}, {2});
  auto dead1 = m1.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 15s);
  auto dead2 = m2.daemon->wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 15s);
  ASSERT_TRUE(dead1) << "node1 never reported node2 dead after the partition" << why(m1);
  ASSERT_TRUE(dead2) << "node2 never reported node1 dead after the partition" << why(m2);
  EXPECT_EQ(dead1->addr.addr.in4.sin_addr.s_addr, raw_address(h.address(2)));
  EXPECT_EQ(dead2->addr.addr.in4.sin_addr.s_addr, raw_address(h.address(1)));
  EXPECT_LE(dead1->when - cut_at, 8s);
  EXPECT_LE(dead2->when - cut_at, 8s);
  auto blamed_self = [&](module_on_node& m) {
    return m.daemon->wait_for(HA_NIM_ADAPTER_STATUS, 0ms, [&](const module_event& e) {
      return e.when >= cut_at && e.status.state != HA_NIM_ADAPTER_IS_UP;
    });
  };
  EXPECT_FALSE(blamed_self(m1)) << "node1 blamed its own adapter for the partition" << why(m1);
  EXPECT_FALSE(blamed_self(m2)) << "node2 blamed its own adapter for the partition" << why(m2);
}

TEST(IpnetmonOnAdapter, ClosesAndOpensAgain) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  module_on_node m(h, 1);
  udp_peer peer(h, 2);
  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << why(m);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);
  ASSERT_TRUE(m.daemon->start_hb(m.address(2), daemon_packet(10, 80), 200));
  ASSERT_TRUE(peer.receive(3s)) << why(m);

  ASSERT_TRUE(m.daemon->close(m.address(1)));
  std::this_thread::sleep_for(500ms);
  peer.drain();
  // Closing takes the quiescing waits and a 3 s pause; heartbeats stop at once.
  EXPECT_EQ(peer.count(10, 1s), 0) << "heartbeats went on after CLOSE" << why(m);
  // Packets to the closed adapter do not reach pulsard.
  peer.send_to(m.address(1), daemon_packet(7, 90));
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(m.daemon->wait_for(HA_NIM_INCOMING_MSG, 0ms)) << "a packet of a closed adapter reached pulsard";
  EXPECT_NE(m.log().find("CLOSE command completed."), std::string::npos) << why(m);

  auto reopen_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.daemon->open(m.address(1), {}, {m.address(2)}, fake_daemon::default_open_data(true)));
  auto second = m.daemon->wait_for(HA_NIM_OPEN_RESPONSE, 10s,
                                   [&](const module_event& e) { return e.when >= reopen_at; });
  ASSERT_TRUE(second) << "no answer to the second OPEN" << why(m);
  EXPECT_EQ(second->open_response.status, HA_NIM_OPEN_OK) << "the second OPEN failed: " << second->open_response.fct_name;
  EXPECT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s, reopen_at)) << why(m);
  std::vector<char> again = daemon_packet(7, 90, 0, 0, 0, 'a');
  peer.send_to(m.address(1), again);
  EXPECT_TRUE(m.daemon->wait_for(HA_NIM_INCOMING_MSG, 5s, [&](const module_event& e) { return e.packet == again; }))
      << "the reopened adapter does not receive" << why(m);
}

TEST(IpnetmonOnAdapter, AStoppedModuleReportsItsThreadsStuckOnceOpen) {
  HA_CLUSTER_REQUIRE();
  Harness h({.nodes = 2});
  module_on_node m(h, 1);
  ASSERT_EQ(m.open({2}), HA_NIM_OPEN_OK) << why(m);
  ASSERT_TRUE(m.wait_status(HA_NIM_ADAPTER_IS_UP, 15s)) << why(m);
  ASSERT_TRUE(m.daemon->start_hb(m.address(2), daemon_packet(10, 80), 500));
  std::this_thread::sleep_for(1s);
  h.signal(m.proc, SIGSTOP);
  std::this_thread::sleep_for(7500ms);
  h.signal(m.proc, SIGCONT);
  auto main_stuck = m.daemon->wait_for(HA_NIM_ERROR, 10s, [](const module_event& e) {
    return e.error.error_code == HA_NIM_ERROR_CODE_STUCK && std::string(e.error.error_string) == "main thread";
  });
  ASSERT_TRUE(main_stuck) << "pulsard was not told the main thread was stuck" << why(m);
  EXPECT_EQ(main_stuck->error.error_level, HA_NIM_ERROR_LEVEL_ERROR);
  EXPECT_GE(main_stuck->error.value1, 7);
  EXPECT_LE(main_stuck->error.value1, 9);
  EXPECT_TRUE(m.daemon->wait_for(HA_NIM_ERROR, 5s, [](const module_event& e) {
    return std::string(e.error.error_string) == "send thread";
  })) << "the heartbeating send thread did not report itself stuck" << why(m);
  // Still serving afterwards.
  auto probe_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(m.daemon->are_you_alive());
  EXPECT_TRUE(m.daemon->wait_for(HA_NIM_I_AM_ALIVE, 5s, [&](const module_event& e) { return e.when >= probe_at; }));
}
