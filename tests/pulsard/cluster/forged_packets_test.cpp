// Guards the topology daemons against a host on their network that is not in
// their configuration and forges packets of another configuration instance:
// a thousand naming the host itself, sent from its own address and from a
// member's, bring it not one datagram; a thousand naming a member, from that
// member's address, are answered at most once a second (with signing on, not
// at all: the forger has no key); none of them makes a daemon look for its
// refresh command, except (signing off) those that pass for the member's own;
// the group stays as it was.
// Hosts: node1 and node2 form the group on one bridge; node3 is on the bridge
// but not in the machines list: it forges the packets (a raw socket) and
// captures what arrives at it and at node2 (packet sockets on eth0).
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/pulsard/cluster/forged_packets.h"
#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDaemonPort = 4890;
constexpr std::int32_t kHeartBeat = 10;
constexpr std::int32_t kRefreshPropagation = 20;
constexpr std::uint32_t kConfigId = 99, kOtherInstance = 6;  // the list's id; its instance is 5

bool is_kind(std::span<const std::uint8_t> p, std::int32_t kind) {
  if (p.size() < 76) return false;
  std::uint32_t le = 0, be = 0;
  for (int i = 0; i < 4; ++i) {
    le |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
    be = be << 8 | p[8 + i];
  }
  return le == static_cast<std::uint32_t>(kind) || be == static_cast<std::uint32_t>(kind);
}

std::size_t from_address(const UdpTap& tap, const std::string& source) {
  std::size_t n = 0;
  for (const CapturedDatagram& d : tap.taken()) n += d.source == source;
  return n;
}

class ForgedPackets : public ::testing::TestWithParam<bool> {};

TEST_P(ForgedPackets, AnotherInstanceIsAnsweredOnlyToAMemberAndAtABoundedRate) {
  HA_CLUSTER_REQUIRE();
  const bool signing = GetParam();
  TopologyCluster c({.nodes = 3, .interval = 250ms, .sensitivity = 4, .signing = signing, .configured = 2});
  const std::vector<int> members = {1, 2};
  c.start(members);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(members); }, 60s))
      << "node1 and node2 did not form one stable group:\n" << c.describe_groups(members);
  const GroupReport before = *c.log(1).latest_group_report();
  const GroupReport of_member = *c.log(2).latest_group_report();
  const DaemonPids pids = c.daemon_pids(1);

  UdpTap at_forger(c.harness(), 3, "eth0", kDaemonPort, nullptr);
  UdpTap at_member(c.harness(), 2, "eth0", kDaemonPort,
                   [](std::span<const std::uint8_t> p) { return is_kind(p, kRefreshPropagation); });
  RawSender forger(c.harness(), 3);
  const LoggedId itself{c.address(3), 0x40000001};
  auto heartbeat = [&](const LoggedId& from) {
    return encode_forged({.kind = kHeartBeat,
                          .from = from,
                          .from_group = from,
                          .to = before.me,
                          .to_group = before.group,
                          .machines_id = kConfigId,
                          .machines_inst = kOtherInstance});
  };
  auto flood = [&](const std::string& source, const std::vector<std::uint8_t>& bytes) {
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(forger.send_udp(source, kDaemonPort, c.address(1), kDaemonPort, bytes)) << "the kernel refused";
  };

  // Naming the forger, from its own address and from node2's.
  // The logs stamp whole milliseconds.
  const auto began = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  flood(c.address(3), heartbeat(itself));
  flood(c.address(2), heartbeat(itself));
  c.wait_until([] { return false; }, 3s);
  at_forger.poll();
  EXPECT_EQ(from_address(at_forger, c.address(1)), 0u)
      << "node1 sent the host that its packets named datagrams";
  const std::regex dispatch("Dispatching a request to obtain the latest Configuration|not found in the search path");
  EXPECT_FALSE(c.log(1).first_time_of(dispatch, began))
      << "packets from outside the configuration made node1 look for its refresh command";

  // Naming node2, from node2's address: node2 is answered, a few times at most.
  flood(c.address(2), heartbeat(of_member.me));
  c.wait_until([] { return false; }, 3s);
  at_member.poll();
  const std::size_t answers = from_address(at_member, c.address(1));
  if (signing) {
    EXPECT_EQ(answers, 0u) << "an unsigned packet was answered with signing on";
    // Reported once for the interval the refusals began in.
    EXPECT_TRUE(c.log(1).first_time_of(std::regex("2523-233"), began)) << "the refusals were not reported";
  } else {
    EXPECT_GE(answers, 1u) << "a member of another instance was not told to refresh";
    EXPECT_LE(answers, 5u) << "1000 packets in well under a second were answered " << answers << " times";
    EXPECT_LE(c.log(1).times_of(std::regex("not found in the search path"), began).size(), 1u)
        << "the missing refresh command was reported more than once";
  }
  at_forger.poll();
  EXPECT_EQ(from_address(at_forger, c.address(1)) + from_address(at_forger, c.address(2)), 0u)
      << "the forger got answers";

  const DaemonPids after = c.daemon_pids(1);
  EXPECT_EQ(after.daemon, pids.daemon) << "node1's topology daemon restarted";
  EXPECT_TRUE(c.in_one_stable_group(members)) << c.describe_groups(members);
  EXPECT_EQ(c.log(1).latest_group_report()->group, before.group) << "the group was formed again";
}

// Another host on the network takes a member's own signed packet (one the daemon
// reads: the module keeps the heartbeats of its neighbour), changes its key
// version word (as if another key had signed it) and sends it, with the member's
// source address, ten times a second for 45 s, while the member's own packets keep
// passing: nobody is named as lacking the domain key, and the group
// stays as it was.
TEST(ForgedKeyVersion, AHealthyMemberIsNotNamedForPacketsSentInItsName) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 3, .interval = 250ms, .sensitivity = 4, .signing = true, .configured = 2});
  const std::vector<int> members = {1, 2};
  c.start(members);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(members); }, 60s))
      << "node1 and node2 did not form one stable group:\n" << c.describe_groups(members);
  const GroupReport before = *c.log(1).latest_group_report();
  UdpTap at_member(c.harness(), 1, "eth0", kDaemonPort,
                   [](std::span<const std::uint8_t> p) { return p.size() >= 76 && !is_kind(p, kHeartBeat); });
  ASSERT_TRUE(c.wait_until([&] {
    at_member.poll();
    return from_address(at_member, c.address(2)) > 0;
  }, 30s)) << "no packet of node2 but heartbeats reached node1";
  std::vector<std::uint8_t> forged;
  for (const CapturedDatagram& d : at_member.taken())
    if (d.source == c.address(2)) {
      const auto p = d.payload();
      forged.assign(p.begin(), p.end());
      break;
    }
  ASSERT_GE(forged.size(), 76u);
  forged[0] ^= 0x01;  // the key version word, whatever the sender's byte order
  RawSender forger(c.harness(), 3);
  const auto began = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  for (int i = 0; i < 450; ++i) {
    ASSERT_TRUE(forger.send_udp(c.address(2), kDaemonPort, c.address(1), kDaemonPort, forged)) << "the kernel refused";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(c.log(1).first_time_of(std::regex("2523-233"), began)) << "the forged packets were not refused";
  EXPECT_FALSE(c.log(1).first_time_of(std::regex("may not share this node's domain key"), began))
      << "node1 named node2, whose own packets pass, for packets another host sent in its name";
  EXPECT_FALSE(c.log(1).first_time_of(std::regex("lacks the domain key|does not share this node's domain key"), began));
  EXPECT_TRUE(c.in_one_stable_group(members)) << c.describe_groups(members);
  EXPECT_EQ(c.log(1).latest_group_report()->group, before.group) << "the group was formed again";
}

INSTANTIATE_TEST_SUITE_P(Signing, ForgedPackets, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "SigningOn" : "SigningOff"); });

}  // namespace
}  // namespace topo_test
