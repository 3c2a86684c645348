// Guards the connectivity handlers against malformed and misleading messages: each
// NODE_CONNECTIVITY and GROUP_CONNECTIVITY below, sent from a configured adapter into
// a formed three-node cluster, is dropped (or stops at its bad part) without a crash,
// and afterwards every node still reaches every other and no node death was reported.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "conn_sim.h"
#include "pulsard/connectivity/connectivity_ids.h"
#include "pulsard/connectivity/group_connections_codec.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "tests/support/wire_bytes.h"

namespace {

using csim::World;

// An address word as the daemon holds it (network-order bytes).
std::vector<std::uint8_t> word(std::uint32_t a) {
  std::vector<std::uint8_t> b(4);
  std::memcpy(b.data(), &a, 4);
  return b;
}

class HostileConnectivity : public ::testing::Test {
 protected:
  void SetUp() override {
    o.nodes = 3;
    o.networks = 1;
    w = std::make_unique<World>(o);
    w->start_all();
    ASSERT_TRUE(w->run_until([&] { return w->converged() && all_reach(); }, 120)) << w->log_tail(2);
    w->run_for(10);
    settled = w->now();
  }
  bool all_reach() {
    for (int i = 0; i < 3; ++i)
      for (int n = 1; n <= 3; ++n)
        if (!w->reaches(i, n)) return false;
    return true;
  }
  // A packet of kind from node 1's adapter (in its group) to the leader, node 3.
  std::vector<std::uint8_t> packet(int kind, const std::vector<std::uint8_t>& body, GSgid_t from_group = {}) {
    packet_str p{};
    p.kind = kind;
    p.vers = kDaemonVersion;
    p.from_id = w->adapter_id(0);
    p.from_group = from_group.w[0] != 0 ? from_group : w->state(0).my_gid;
    p.to_id = w->adapter_id(2);
    p.to_group = p.from_group;
    p.origin.server.machinesId = 7;
    p.origin.server.machinesInst = 1;
    p.len = static_cast<std::int32_t>(body.size());
    std::memcpy(p.message, body.data(), body.size());
    std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + body.size());
    bytes.resize(encode_packet(p, kHostOrder, bytes.data(), bytes.size()));
    return bytes;
  }
  GSgid_t gid() { return w->state(2).my_gid; }

  csim::Options o;
  std::unique_ptr<World> w;
  csim::usec settled = 0;
};

TEST_F(HostileConnectivity, MalformedAndMisleadingMessagesChangeNoReachability) {
  const GSgid_t g = gid();
  auto ncm = [&](std::int32_t last_id, std::size_t entries, std::function<void(Wire&)> fill = {}) {
    Wire x(false);
    x.i32(last_id).u32(0).u32(0);
    if (fill) fill(x);
    else
      for (std::size_t i = 0; i < entries; ++i) x.u32(UNKNOWN_IP_ADDR).u32(0);
    return x.b;
  };
  auto gcm = [&](std::uint32_t serial, std::int32_t msg_len, std::int32_t count, const std::vector<std::uint8_t>& recs) {
    Wire x(false);
    x.u32(serial).i32(msg_len).i32(count).raw(word(g.w[0])).u32(w->adapter_id(2).w[1]).raw(word(g.w[0])).u32(g.w[1]).raw(recs);
    return x.b;
  };
  auto unpacked = [&](std::uint32_t addr, std::uint32_t inst, std::uint8_t offset, int node) {
    Wire x(false);
    x.raw(word(addr)).u32(inst).u8(offset).u8(16).u8(0).u8(1);
    std::vector<std::uint8_t> bits(257, 0);
    if (node >= 0) bits[static_cast<std::size_t>(node / 8)] = static_cast<std::uint8_t>(0x80 >> (node % 8));
    x.raw(bits).zeros(3);
    return x.b;
  };
  struct Case {
    const char* what;
    int kind;
    std::vector<std::uint8_t> body;
  };
  const std::vector<Case> cases = {
      {"NODE_CONNECTIVITY with a negative count", NODE_CONNECTIVITY, ncm(-1, 0)},
      {"NODE_CONNECTIVITY claiming 1000 offsets", NODE_CONNECTIVITY, ncm(1000, 2)},
      {"NODE_CONNECTIVITY shorter than its header", NODE_CONNECTIVITY, {1, 0}},
      {"NODE_CONNECTIVITY naming a group of an unknown leader", NODE_CONNECTIVITY,
       ncm(1, 1, [](Wire& x) { x.ip("10.9.9.9").u32(0x40000001); })},
      {"NODE_CONNECTIVITY of 48 offsets for a one-network table", NODE_CONNECTIVITY, ncm(48, 48)},
      {"GROUP_CONNECTIVITY with a length beyond the packet", GROUP_CONNECTIVITY, gcm(1000, 5000, 0, {})},
      {"GROUP_CONNECTIVITY with 521 records", GROUP_CONNECTIVITY, gcm(1000, 28, 521, {})},
      {"GROUP_CONNECTIVITY with a record on offset 40", GROUP_CONNECTIVITY,
       gcm(1001, 28 + 272, 1, unpacked(g.w[0], g.w[1], 40, 1))},
      {"GROUP_CONNECTIVITY naming node 2000", GROUP_CONNECTIVITY,
       gcm(1002, 28 + 272, 1, unpacked(g.w[0], g.w[1], 0, 2000))},
      {"GROUP_CONNECTIVITY moving node 2 into a group of an unknown leader", GROUP_CONNECTIVITY,
       gcm(1003, 28 + 272, 1, unpacked(0x0909090A, 0x40000001, 0, 2))},
      {"GROUP_CONNECTIVITY with an old serial number moving node 2 out", GROUP_CONNECTIVITY,
       gcm(0, 28 + 272, 1, unpacked(DISABLED_IP_ADDR, 0, 0, 2))},
  };
  for (const Case& c : cases) {
    w->inject(2, packet(c.kind, c.body), w->address(0));
    w->inject(1, packet(c.kind, c.body), w->address(0));
    w->run_for(1);
  }
  w->run_for(20);
  EXPECT_TRUE(all_reach()) << "a hostile message made a node unreachable";
  for (int i = 0; i < 3; ++i)
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(w->first_node_event(i, Hb_Death, n, settled), nullptr)
          << "node " << i << " reported node " << n << " dead after the hostile messages";
  EXPECT_GT(w->layer(2).connectivity().refused() + w->layer(1).connectivity().refused(), 5u);
}

TEST_F(HostileConnectivity, NodeConnectivityFromOutsideTheGroupIsIgnored) {
  Wire x(false);
  x.i32(1).u32(0).u32(0).u32(DISABLED_IP_ADDR).u32(0);
  // Node 1 claims a group id that is not the leader's.
  w->inject(2, packet(NODE_CONNECTIVITY, x.b, GSgid_t{{w->address(0), 0x1234}}), w->address(0));
  w->run_for(20);
  EXPECT_TRUE(all_reach());
  GSgid_t cell;
  w->with_node(2, [&](ProtocolEngine&, ConnectivityLayer& l) { l.nct()->node_adapter_number_to_amg(1, 0, cell); });
  EXPECT_EQ(cell, w->state(2).my_gid) << "the leader applied a report from outside its group";
}

}  // namespace
