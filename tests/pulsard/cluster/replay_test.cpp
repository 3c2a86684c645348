// Guards the group against packets captured on the wire and played back: a
// member's topology software restarts, and while it is alone it answers its
// former neighbour's heartbeats with NOT_YOUR_NEIGHBOR; those answers are
// captured as they arrive at the neighbour and, once the member is in the group
// again under the same incarnation, sent again from the member's own address.
// No node may declare the member dead or leave its group, with signing off and
// with signing on (the replay then lies well inside the signatures' 120 s
// window, so only the group the answer names can tell it is old).
// Hosts: node1..node3 on one bridge, each running pulsard and ipnetmon under
// its own controller. The capture is a packet socket on the neighbour's eth0;
// the replay goes out of a raw socket in the member's namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

constexpr int kNodes = 3;
constexpr std::uint16_t kDaemonPort = 4890;
constexpr std::uint32_t kNotYourNeighbor = 31;

std::vector<int> all_nodes() { return {1, 2, 3}; }

// A daemon packet's kind (offset 8) in either byte order.
bool is_kind(std::span<const std::uint8_t> p, std::uint32_t kind) {
  if (p.size() < 76) return false;
  std::uint32_t le = 0, be = 0;
  for (int i = 0; i < 4; ++i) {
    le |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
    be = be << 8 | p[8 + i];
  }
  return le == kind || be == kind;
}

class PlayedBack : public ::testing::TestWithParam<bool> {};

TEST_P(PlayedBack, NotYourNeighborFromTheRestartDeclaresNobodyDead) {
  HA_CLUSTER_REQUIRE();
  const bool signing = GetParam();
  TopologyCluster c({.nodes = kNodes, .interval = 250ms, .sensitivity = 4, .signing = signing});
  const std::vector<int> nodes = all_nodes();
  c.start(nodes);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(nodes); }, 60s))
      << "the nodes did not form one stable group:\n" << c.describe_groups(nodes);

  // The member restarts; the member above it heartbeats it and gets the answers.
  const int member = c.by_priority(nodes).front();
  const int neighbour = c.upstream_of(member, nodes);
  UdpTap tap(c.harness(), neighbour, "eth0", kDaemonPort,
             [](std::span<const std::uint8_t> p) { return is_kind(p, kNotYourNeighbor); });
  c.kill_daemons(member);
  c.start(member);
  const auto restarted = std::chrono::steady_clock::now();
  std::vector<CapturedDatagram> answers;
  ASSERT_TRUE(c.wait_until(
      [&] {
        tap.poll();
        answers.clear();
        for (const CapturedDatagram& d : tap.taken())
          if (d.source == c.address(member)) answers.push_back(d);
        return !answers.empty();
      },
      30s))
      << node_text(c, member) << " never answered " << node_text(c, neighbour) << " with NOT_YOUR_NEIGHBOR";
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(nodes); }, 60s))
      << node_text(c, member) << " did not get back into the group:\n" << c.describe_groups(nodes);
  c.wait_until([] { return false; }, 3s);  // the group settles
  const GroupReport before = *c.log(neighbour).latest_group_report();

  const auto replayed = Clock::now();
  RawSender sender(c.harness(), member);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < answers.size() && i < 4; ++i)
      ASSERT_TRUE(sender.send_packet(answers[i])) << "the replay could not be sent";
  const double age = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
  if (signing) {
    ASSERT_LT(age, 100) << "the replay came too late to be inside the signatures' window";
  }

  // Several detection times (2·T·F = 2 s) for anything to happen.
  c.wait_until([] { return false; }, 12s);
  const std::regex dead("Received NOT_YOUR_NEIGHBOR message for id|Adapter .* is dead\\.|Notifying leader .* of death");
  for (int n : nodes) {
    EXPECT_FALSE(c.log(n).first_time_of(dead, replayed))
        << node_text(c, n) << " took a played-back NOT_YOUR_NEIGHBOR for a death";
    auto latest = c.log(n).latest_group_report();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->group, before.group) << node_text(c, n) << " left its group after the replay:\n"
                                           << c.describe_groups(nodes);
  }
  EXPECT_TRUE(c.in_one_stable_group(nodes)) << c.describe_groups(nodes);
}

INSTANTIATE_TEST_SUITE_P(Signing, PlayedBack, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "SigningOn" : "SigningOff"); });

}  // namespace
}  // namespace topo_test
