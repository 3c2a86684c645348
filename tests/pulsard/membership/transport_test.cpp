// Guards the daemon transport: packets to the node's own adapters stay local and are
// bounded, signed packets (heartbeats included, whatever the signature's length)
// travel and are checked, and forged or damaged signatures are refused; proclaims
// sent one by one go to the ids of the proclaim table; a routed messaging payload
// leaves whatever the adapter's own sending state.
#include <gtest/gtest.h>

#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "sim_cluster.h"

namespace {

// Packets to the node's own adapter stay local; the queue holds only the daemon's own
// packets, so one over its limit (500 on a small network) stops the daemon when it
// is next read, after the queue is listed.
TEST(TransportDeathTest, PacketsToOwnAdapterStayLocalAndAQueueOverItsLimitStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::Options o;
  o.nodes = 2;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  ProtocolEngine& e = w.engine(0);
  const server_state& s = e.state(0);
  const unsigned long module_before = w.module_sends(0);
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(e.GSsend(s.my_id, s.my_gid, s.my_id, s.my_gid, 99, nullptr, 0, s.my_gstatus, kDaemonVersion),
                Hb_Success);
  };
  send(500);
  EXPECT_EQ(w.module_sends(0), module_before) << "a packet to the node's own adapter went to the module";
  EXPECT_EQ(s.numberOfInserts, 500);
  int served = 0;
  while (e.serve_local_queue_once()) ++served;
  EXPECT_EQ(served, 500) << "a queue at its limit is served";
  EXPECT_EQ(s.numberOfInserts, 0);
  send(501);
  EXPECT_DEATH(e.serve_local_queue_once(), "") << "a queue over its limit was served";
}

TEST(Transport, SignatureLongerThanTheClassicHeartbeatRoomStillHeartbeats) {
  sim::Options o;
  o.nodes = 3;
  o.signature_bytes = 40;  // the classic 100-byte store leaves room for 24
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << w.log_tail(2);
  EXPECT_EQ(w.heartbeat_size(0), PACKET_HEADER_SIZE + 40) << "the signed heartbeat was not handed to the module whole";
  w.run_for(3);
  const sim::usec killed_at = w.now();
  w.kill_node(1);
  EXPECT_TRUE(w.run_until([&] { return w.first_notification(2, Hb_Death, w.address(1), killed_at) != nullptr; }, 40))
      << "signed heartbeats did not carry death detection";
}

TEST(Transport, HeartbeatStoreIsSizedFromTheSignature) {
  for (std::size_t sig : {0u, 24u, 25u, 128u}) {
    HeartbeatStore store(sig);
    EXPECT_GE(store.capacity(), PACKET_HEADER_SIZE + sig) << "signature of " << sig << " bytes";
    std::vector<std::uint8_t> hb(PACKET_HEADER_SIZE + sig, 0x5A);
    HeartbeatStore::Key key{};
    EXPECT_EQ(store.fill(3, key, hb.data(), hb.size(), 0x0100000A, true), HeartbeatStore::FillResult::kStored);
    std::vector<std::uint8_t> too_big(store.capacity() + 1, 0);
    key.machinesInst = 9;
    EXPECT_EQ(store.fill(4, key, too_big.data(), too_big.size(), 0x0100000A, true),
              HeartbeatStore::FillResult::kTooLarge);
  }
}

TEST(Transport, DamagedSignatureIsRefusedAndTheIntactOneTaken) {
  // Node 3 is configured but not started, so the stable leader 10.1.0.3 keeps
  // proclaiming to it; one of those proclaims is replayed to 10.1.0.2.
  sim::Options o;
  o.nodes = 4;
  o.signature_bytes = 16;
  sim::World w(o);
  sim::WirePacket proclaim{};
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == GROUP_PROCLAIM && p.from_node == 2) proclaim = p;
    return false;
  };
  for (int i = 0; i < 3; ++i) w.start_node(i);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  proclaim = sim::WirePacket{};
  ASSERT_TRUE(w.run_until([&] { return !proclaim.bytes.empty(); }, 60)) << "the leader never proclaimed";
  ProtocolEngine& e = w.engine(1);
  unsigned long before = e.dropped_packets();
  w.inject(1, proclaim.bytes, proclaim.source);
  EXPECT_EQ(e.dropped_packets(), before) << "an intact signed packet was refused";
  for (std::size_t at : {proclaim.bytes.size() - 1, std::size_t{30}}) {
    std::vector<std::uint8_t> damaged = proclaim.bytes;
    damaged[at] ^= 0x10;
    before = e.dropped_packets();
    w.inject(1, damaged, proclaim.source);
    EXPECT_EQ(e.dropped_packets(), before + 1) << "a packet damaged at byte " << at << " was taken";
  }
  std::vector<std::uint8_t> unsigned_copy(proclaim.bytes.begin(), proclaim.bytes.end() - 16);
  before = e.dropped_packets();
  w.inject(1, unsigned_copy, proclaim.source);
  EXPECT_EQ(e.dropped_packets(), before + 1) << "a packet without its signature was taken";
  EXPECT_TRUE(w.converged());
}

// A refused packet is named once for each source while the failure interval runs:
// junk from one address does not keep a forgery from another out of the log.
TEST(Transport, EachSourceOfRefusedPacketsIsNamedOnce) {
  sim::Options o;
  o.nodes = 4;
  o.signature_bytes = 16;
  sim::World w(o);
  sim::WirePacket proclaim{};
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == GROUP_PROCLAIM && p.from_node == 2) proclaim = p;
    return false;
  };
  const std::string from_leader = "that can not be authenticated", named_leader = "message from 10.1.0.3 that";
  const std::string named_other = "message from 10.1.0.4 (claiming to be 10.1.0.3) that";
  for (const std::string& phrase : {from_leader, named_leader, named_other}) w.watch_log(phrase);
  for (int i = 0; i < 3; ++i) w.start_node(i);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  proclaim = sim::WirePacket{};
  ASSERT_TRUE(w.run_until([&] { return !proclaim.bytes.empty(); }, 60)) << "the leader never proclaimed";
  std::vector<std::uint8_t> damaged = proclaim.bytes;
  damaged.back() ^= 0x10;
  w.inject(1, damaged, proclaim.source);
  w.inject(1, damaged, proclaim.source);
  w.inject(1, damaged, w.address(3));
  w.inject(1, damaged, w.address(3));
  EXPECT_EQ(w.log_hits(1, named_leader), 1u) << w.log_tail(1);
  EXPECT_EQ(w.log_hits(1, named_other), 1u) << "a second source of refused packets was not named\n" << w.log_tail(1);
  EXPECT_EQ(w.log_hits(1, from_leader), 2u) << w.log_tail(1);
}

// Without broadcast, node 0 alone proclaims to nodes 1 and 2 one by one: each
// proclaim goes to the table's id, whose instance word is the placeholder (the
// subnet's host-bit count over the low bits of 0xDEADBEEF), not node 0's own.
TEST(Transport, ProclaimsSentOneByOneGoToTheTablesIds) {
  sim::Options o;
  o.nodes = 3;
  o.broadcast = false;
  sim::World w(o);
  std::vector<sim::WirePacket> proclaims;
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (p.kind == GROUP_PROCLAIM && p.from_node == 0) proclaims.push_back(p);
    return false;
  };
  w.start_node(0);
  ASSERT_TRUE(w.run_until([&] { return proclaims.size() >= 4; }, 60)) << w.log_tail(0);
  const std::uint32_t own = w.state(0).my_id.w[1];
  for (const sim::WirePacket& p : proclaims) {
    packet_str h{};
    ByteOrder order = kHostOrder;
    ASSERT_EQ(decode_packet_header(p.bytes.data(), p.bytes.size(), h, order), PacketError::kNone);
    EXPECT_EQ(h.to_id.w[0], p.destination);
    EXPECT_EQ(h.to_id.w[1] & 0x07FFFFFFu, 0xDEADBEEFu & 0x07FFFFFFu)
        << std::hex << "proclaim to 0x" << h.to_id.w[0] << " carries instance word 0x" << h.to_id.w[1];
    EXPECT_EQ(h.to_id.w[1] >> 27, own >> 27) << "the placeholder lost the subnet's host-bit count";
  }
}

// A routed payload for the messaging library (kind 30) goes to the module of the
// first hop's network while the node simulates its death or its adapter may not
// send: neither stops the daemon's routing service.
TEST(Transport, ARoutedPayloadLeavesUnderSimulatedDeathAndDisabledSending) {
  sim::Options o;
  o.nodes = 2;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  ProtocolEngine& e = w.engine(0);
  const GSid_t hop{{w.address(1), 0xDEADBEEF}};
  const GSgid_t port{{12347, 0xDEADBEEF}};
  const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    bool simulated_death, sending;
  };
  for (const Case& c : {Case{"simulated death", true, true}, Case{"sending disabled", false, false}}) {
    SCOPED_TRACE(c.what);
    e.simulated_death().hbSimDeath = c.simulated_death ? 1 : 0;
    e.set_send_receive_enabled(0, c.sending);
    const unsigned long before = w.module_sends(0);
    EXPECT_EQ(e.GSsend(hop, port, hop, port, DAEMON_ROUTING_PRM_MESSAGE, payload, sizeof payload,
                       Hb_Group_Stable, kDaemonVersion),
              Hb_Success);
    EXPECT_EQ(w.module_sends(0), before + 1) << "the payload did not leave through the module";
  }
  e.simulated_death().hbSimDeath = 0;
  e.set_send_receive_enabled(0, true);
}

}  // namespace
