// Guards the detection of a cut member against a host that keeps sending the
// member's heartbeats without the domain key: node2 is cut off while node3,
// not in the configuration, sends node1 heartbeats in node2's name every
// heartbeat interval, unsigned (key version 0) and with a wrong signature, each
// from its own address and from node2's. node1 must report node2 dead within
// the usual detection time, leave it out of its group, and count every forged
// packet as one that cannot be authenticated (and say so in its log, naming the
// address the first one came from and the one it claimed).
// Hosts: node1 and node2 form the group on one bridge with signing on; node3
// is on the bridge and sends from a raw socket; node1's eth0 is captured to
// take one of node2's real heartbeats.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDaemonPort = 4890;
constexpr std::int32_t kHeartBeat = 10;
constexpr std::size_t kHeader = 76;

bool is_heartbeat(std::span<const std::uint8_t> p) {
  if (p.size() < kHeader) return false;
  std::uint32_t le = 0, be = 0;
  for (int i = 0; i < 4; ++i) {
    le |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
    be = be << 8 | p[8 + i];
  }
  return le == static_cast<std::uint32_t>(kHeartBeat) || be == static_cast<std::uint32_t>(kHeartBeat);
}

// "Number of invalid messages that are ignored: N" of the long status report (0
// when the line is absent: nothing was refused).
long invalid_messages(TopologyCluster& c, int node) {
  auto st = c.status(node);
  if (!st) return -1;
  std::smatch m;
  static const std::regex line("Number of invalid messages that are ignored: ([0-9]+)");
  return std::regex_search(st->text, m, line) ? std::stol(m[1]) : 0;
}

TEST(ForgedHeartbeats, ACutMemberIsReportedDeadWhileAnotherHostSendsItsHeartbeats) {
  HA_CLUSTER_REQUIRE();
  const auto interval = 250ms;
  const int sensitivity = 4;
  TopologyCluster c({.nodes = 3, .interval = interval, .sensitivity = sensitivity, .signing = true, .configured = 2});
  const std::vector<int> members = {1, 2};
  c.start(members);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(members); }, 60s))
      << "node1 and node2 did not form one stable group:\n" << c.describe_groups(members);

  // One of node2's heartbeats as node1 receives it: signed with the domain key.
  UdpTap at_node1(c.harness(), 1, "eth0", kDaemonPort, is_heartbeat);
  std::vector<std::uint8_t> signed_hb;
  ASSERT_TRUE(c.wait_until([&] {
    at_node1.poll();
    for (const CapturedDatagram& d : at_node1.taken())
      if (d.source == c.address(2) && d.payload().size() > kHeader) {
        signed_hb.assign(d.payload().begin(), d.payload().end());
        return true;
      }
    return false;
  }, 20s)) << "no signed heartbeat of node2 reached node1";
  // The same heartbeat unsigned: key version and signature length 0, no body.
  std::vector<std::uint8_t> unsigned_hb(signed_hb.begin(), signed_hb.begin() + kHeader);
  std::fill(unsigned_hb.begin(), unsigned_hb.begin() + 8, 0);
  std::fill(unsigned_hb.begin() + 12, unsigned_hb.begin() + 16, 0);  // len, either byte order
  // And with a wrong signature: the key version stays, the signature's bytes change.
  std::vector<std::uint8_t> wrong_mac = signed_hb;
  for (std::size_t i = kHeader; i < wrong_mac.size(); ++i) wrong_mac[i] ^= 0x5A;

  const long invalid_before = invalid_messages(c, 1);
  ASSERT_GE(invalid_before, 0) << "node1's controller gave no status report";
  RawSender forger(c.harness(), 3);
  const auto began = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
  const Clock::time_point cut_at = c.cut(2);
  long forged = 0;
  std::optional<Clock::time_point> reported;
  const std::regex dead("Received notification from NIM that neighbor adapter is dead\\.");
  // Forged heartbeats for three times the bound, whatever node1 does meanwhile.
  const auto bound = 2 * interval * sensitivity + 2 * interval + 1500ms;
  while (Clock::now() - cut_at < 3 * bound) {
    for (const std::string& source : {c.address(3), c.address(2)})
      for (const auto* bytes : {&unsigned_hb, &wrong_mac}) {
        ASSERT_TRUE(forger.send_udp(source, kDaemonPort, c.address(1), kDaemonPort, *bytes)) << "the kernel refused";
        ++forged;
      }
    if (!reported) reported = c.log(1).first_time_of(dead, began);
    std::this_thread::sleep_for(interval);
  }
  ASSERT_TRUE(reported) << "node1 never reported node2 dead while node3 sent node2's heartbeats for "
                        << std::chrono::duration<double>(3 * bound).count() << " s";
  const double took = std::chrono::duration<double>(*reported - cut_at).count();
  std::cout << "death reported " << took << " s after the cut, " << forged << " forged heartbeats\n";
  EXPECT_LE(*reported - cut_at, bound) << "node1 reported node2 dead only " << took << " s after the cut";
  EXPECT_TRUE(c.wait_until([&] { return c.in_one_stable_group({1}); }, 20s))
      << "node1 kept node2 in its group:\n" << c.describe_groups({1});

  const long invalid_after = invalid_messages(c, 1);
  EXPECT_GE(invalid_after - invalid_before, forged)
      << "node1 counted " << invalid_after - invalid_before << " invalid messages for " << forged << " forged heartbeats";
  // The first forged heartbeat came from node3's address in node2's name.
  auto dotted = [](const std::string& a) { return std::regex_replace(a, std::regex("\\."), "\\."); };
  const std::regex from_node3("2523-233 Received a HEART_BEAT message from " + dotted(c.address(3)) +
                              " \\(claiming to be " + dotted(c.address(2)) + "\\)");
  EXPECT_TRUE(c.log(1).first_time_of(from_node3, began))
      << "the forged heartbeats were not reported as coming from node3's address in node2's name";
}

}  // namespace
}  // namespace topo_test
