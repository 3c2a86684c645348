// Two serialnetmon processes joined into a null-modem link: node A's module on one
// pseudo-terminal, node B's on another, a relay between the two that the test can
// cut, hold back and feed, and the test playing both pulsards. Guards heartbeats
// flowing both ways, the neighbour death when the link is cut (within the check
// interval and sensitivity the commands set), daemon packets passing both ways
// unchanged, and damaged frames dropped, counted and reported while the stream
// resynchronises.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "netmon/serial/serial_frame_codec.h"
#include "serial_link_support.h"

using namespace std::chrono_literals;
using serial_test::link_relay;
using serial_test::pty_pair;
using serial_test::serial_module;

namespace {

const std::uint32_t kGroup[2] = {0x0101A8C0, 0x2A};
constexpr std::uint32_t kInst = 3;
constexpr std::uint32_t kHeartbeatMs = 100;
constexpr std::uint32_t kCheckMs = 200;
constexpr std::uint32_t kSensitivity = 4;

std::vector<std::uint8_t> framed(const std::vector<char>& packet) {
  std::vector<std::uint8_t> out(kSerialOutputBufferSize);
  std::size_t n = 0;
  encode_serial_frame(packet.data(), static_cast<int>(packet.size()), out.data(), out.size(), n);
  out.resize(n);
  return out;
}

struct serial_link {
  pty_pair tty_a, tty_b;
  link_relay relay{tty_a, tty_b};
  serial_module a, b;

  void open_both() {
    ASSERT_TRUE(a.open_ok(tty_a.slave_path())) << "node A could not open its tty";
    ASSERT_TRUE(b.open_ok(tty_b.slave_path())) << "node B could not open its tty";
    // A module's receive thread notices the open within a second.
    std::this_thread::sleep_for(1200ms);
  }
  // Both nodes watch each other's heartbeats, then heartbeat each other (watching
  // first, so no heartbeat arrives before its end knows it is watched).
  void heartbeat_both(std::uint32_t sensitivity = kSensitivity) {
    auto hb_a = serial_test::daemon_packet(serial_test::kHeartbeatKind, kGroup, kInst, 76, 1);
    auto hb_b = serial_test::daemon_packet(serial_test::kHeartbeatKind, kGroup, kInst, 76, 2);
    ASSERT_TRUE(a.start_monitor(serial_test::monitor_info(kGroup, kInst, kCheckMs, sensitivity)));
    ASSERT_TRUE(b.start_monitor(serial_test::monitor_info(kGroup, kInst, kCheckMs, sensitivity)));
    // A module answers its daemon's requests in order: once it answers, it watches.
    ASSERT_TRUE(a.statistics()) << "node A's module did not answer";
    ASSERT_TRUE(b.statistics()) << "node B's module did not answer";
    ASSERT_TRUE(a.start_hb(hb_a, kHeartbeatMs));
    ASSERT_TRUE(b.start_hb(hb_b, kHeartbeatMs));
  }
};

std::size_t incoming(serial_module& m, std::int32_t kind) {
  return serial_test::count_of(m.daemon(), HA_NIM_INCOMING_MSG, [&](const netmon_test::module_event& e) {
    return serial_test::packet_kind(e.packet) == kind;
  });
}

}  // namespace

TEST(SerialnetmonLink, HeartbeatsFlowAndACutLinkIsReportedWithinTheSensitivity) {
  serial_link link;
  link.open_both();
  link.heartbeat_both();
  for (serial_module* m : {&link.a, &link.b})
    ASSERT_TRUE(m->daemon().wait_for(HA_NIM_ADAPTER_STATUS, 3s)) << "heartbeats did not bring a link end up";

  // Heartbeats flow for 2 s: no death; each goes to pulsard to be checked and
  // counts once sent back.
  std::this_thread::sleep_for(2s);
  for (serial_module* m : {&link.a, &link.b}) {
    EXPECT_FALSE(m->daemon().wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms)) << "a neighbour died on a working link";
    EXPECT_GE(incoming(*m, serial_test::kHeartbeatKind), 15u) << "the watched heartbeats were not passed to pulsard";
    auto stats = m->statistics();
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->packets_rcvd, 15u) << "heartbeats every 100 ms for 2 s";
    EXPECT_EQ(stats->missed_hbs_total, 0u);
    EXPECT_EQ(stats->dropped, 0u);
  }

  // Node A's cable is pulled: both ends miss their neighbour.
  auto cut = std::chrono::steady_clock::now();
  link.relay.cut_both(true);
  for (serial_module* m : {&link.a, &link.b}) {
    auto dead = m->daemon().wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 4s);
    ASSERT_TRUE(dead) << "no neighbour death within 4 s of cutting the link";
    EXPECT_EQ(dead->status.state, HA_NIM_ADAPTER_IS_DOWN);
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(dead->when - cut).count();
    // Sensitivity 4 at 200 ms: the fourth check without a heartbeat, 600 to 1000 ms
    // after the last one came, plus the time the last frame took.
    EXPECT_GE(after, static_cast<long>((kSensitivity - 1) * kCheckMs) - 100) << "death reported too early";
    EXPECT_LE(after, static_cast<long>((kSensitivity + 1) * kCheckMs) + 400) << "death reported too late";
  }
  // The death stopped heartbeating: nothing but link pings leaves a node.
  link.relay.cut_both(false);
  std::this_thread::sleep_for(300ms);
  auto before = link.relay.bytes(link_relay::dir::a_to_b);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(link.relay.bytes(link_relay::dir::a_to_b) - before, 200u)
      << "node A still heartbeats after reporting its neighbour dead";
}

TEST(SerialnetmonLink, DaemonPacketsPassBothWaysUnchanged) {
  serial_link link;
  link.open_both();
  // Start bytes everywhere, single and doubled; the smallest and a large packet.
  std::vector<std::vector<char>> from_a = {serial_test::daemon_packet(40, kGroup, kInst, 76, 5),
                                           serial_test::daemon_packet(41, kGroup, kInst, 1000, 6),
                                           serial_test::daemon_packet(42, kGroup, kInst, 6000, 7)};
  std::vector<std::vector<char>> from_b = {serial_test::daemon_packet(50, kGroup, kInst, 300, 8)};
  // A heartbeat of another group is an ordinary packet while B watches kGroup.
  const std::uint32_t other[2] = {kGroup[0], kGroup[1] + 1};
  from_a.push_back(serial_test::daemon_packet(serial_test::kHeartbeatKind, other, kInst, 76, 9));
  ASSERT_TRUE(link.b.start_monitor(serial_test::monitor_info(kGroup, kInst, 2000, 8)));
  for (const auto& p : from_a) ASSERT_TRUE(link.a.send_msg(p));
  for (const auto& p : from_b) ASSERT_TRUE(link.b.send_msg(p));

  auto expect_delivered = [](serial_module& to, const std::vector<std::vector<char>>& sent, const char* path) {
    for (const auto& p : sent) {
      auto e = to.daemon().wait_for(HA_NIM_INCOMING_MSG, 5s,
                                    [&](const netmon_test::module_event& ev) { return ev.packet == p; });
      ASSERT_TRUE(e) << path << ": a packet of " << p.size() << " bytes (kind " << serial_test::packet_kind(p)
                     << ") did not arrive unchanged";
      EXPECT_EQ(e->addr.addrtype, NIM_ADDR_DEVICE);
      EXPECT_STREQ(e->addr.addr.device, "<remote>");
    }
  };
  expect_delivered(link.b, from_a, "A to B");
  expect_delivered(link.a, from_b, "B to A");
  auto stats = link.b.statistics();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->dropped, 0u);
}

TEST(SerialnetmonLink, DamagedFramesAreDroppedCountedAndReportedAndTheStreamResynchronises) {
  serial_link link;
  link.open_both();
  // Node A's side stays quiet; the test writes into node B's line itself.
  link.relay.cut(link_relay::dir::a_to_b, true);
  // Without start bytes, so that every damage below hits a plain data byte.
  std::vector<char> good(200, 0x11);
  good[8] = 60;
  auto f = framed(good);
  ASSERT_EQ(f.size(), 1 + 8 + 200 + 8u);

  std::vector<std::uint8_t> stream;
  auto add = [&](std::vector<std::uint8_t> b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});  // noise
  for (int i = 0; i < 5; ++i) {               // five checksum errors
    auto bad = f;
    bad[30 + i] ^= 0x40;
    add(bad);
  }
  add(std::vector<std::uint8_t>(f.begin(), f.begin() + 50));  // cut off by the next frame
  add({0xA5, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});           // a length beyond any frame
  std::vector<std::uint8_t> random(700);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
  add(random);
  add(f);
  ASSERT_TRUE(link.tty_b.feed(stream));

  auto e = link.b.daemon().wait_for(HA_NIM_INCOMING_MSG, 5s,
                                    [&](const netmon_test::module_event& ev) { return ev.packet == good; });
  ASSERT_TRUE(e) << "the good frame behind the damage never reached pulsard";
  EXPECT_EQ(serial_test::count_of(link.b.daemon(), HA_NIM_INCOMING_MSG), 1u)
      << "a damaged frame was passed to pulsard";
  auto report = link.b.daemon().wait_for(HA_NIM_ERROR, 3s, [](const netmon_test::module_event& ev) {
    return ev.error.error_code == HA_NIM_ERROR_CODE_READ;
  });
  ASSERT_TRUE(report) << "the fifth checksum error was not reported";
  EXPECT_EQ(report->error.value1, 5);
  EXPECT_EQ(report->error.error_level, HA_NIM_ERROR_LEVEL_ERROR);
  EXPECT_STREQ(report->error.error_string, "checksum error    value1: count");
  auto stats = link.b.statistics();
  ASSERT_TRUE(stats) << "node B stopped answering after the damaged frames";
  EXPECT_GE(stats->dropped, 6u) << "damaged frames must be counted as dropped";
  EXPECT_EQ(stats->packets_rcvd, 1u);

  // The link still carries traffic from node A once the cable is back.
  link.relay.cut(link_relay::dir::a_to_b, false);
  auto later = serial_test::daemon_packet(61, kGroup, kInst, 120, 12);
  ASSERT_TRUE(link.a.send_msg(later));
  EXPECT_TRUE(link.b.daemon().wait_for(HA_NIM_INCOMING_MSG, 5s,
                                       [&](const netmon_test::module_event& ev) { return ev.packet == later; }))
      << "node A's packet did not arrive after the damage";
}

TEST(SerialnetmonLink, AHoldShorterThanTheDetectionTimeIsNoDeath) {
  serial_link link;
  link.open_both();
  link.heartbeat_both(6);
  ASSERT_TRUE(link.b.daemon().wait_for(HA_NIM_ADAPTER_STATUS, 3s));
  std::this_thread::sleep_for(500ms);
  // A to B held back for two check intervals (sensitivity 6), then delivered.
  link.relay.hold(link_relay::dir::a_to_b, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * kCheckMs));
  link.relay.hold(link_relay::dir::a_to_b, false);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(link.b.daemon().wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 0ms))
      << "node B declared node A dead after a pause shorter than its detection time";
  auto stats = link.b.statistics();
  ASSERT_TRUE(stats);
  EXPECT_GE(stats->missed_hbs_total, 1u) << "the held-back heartbeats should have been missed";
  EXPECT_EQ(stats->dropped, 0u) << "frames held back and delivered late must arrive whole";
}
