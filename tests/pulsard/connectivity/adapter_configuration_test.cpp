// Guards the adapter configuration exchange. Hosts: four nodes on networks A and B;
// node 4 is cut from network A, so it is not in A's group and learns A's addresses
// only from configuration messages forwarded over network B. An address moved on A
// reaches node 4's tables; a repeated message is recognised and dropped; entries that
// would take another adapter's address, or configurations of unknown adapters, change
// nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "conn_sim.h"
#include "pulsard/connectivity/adapter_configuration_codec.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"

namespace {

using csim::World;

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

class AdapterConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    o.nodes = 4;
    o.networks = 2;
    o.enable_config = true;
    w = std::make_unique<World>(o);
    w->cut(3, 0);
    w->start_all();
    ASSERT_TRUE(w->run_until(
        [&] {
          return w->state(2, 0).my_group.last_id == 2 && w->state(2, 0).my_gstatus == Hb_Group_Stable &&
                 w->converged(1);
        },
        120))
        << w->log_tail(2);
    w->run_for(5);
  }

  // An ADAPTER_CONFIGURATION for network A from node 2's adapter on network B.
  std::vector<std::uint8_t> packet(const adapter_configuration_hdr& msg) {
    const auto body = encode_adapter_configuration(msg);
    packet_str p{};
    p.kind = ADAPTER_CONFIGURATION;
    p.vers = kDaemonVersion;
    p.from_id = w->adapter_id(1, 1);
    p.from_group = w->state(1, 1).my_gid;
    p.to_id = w->adapter_id(3, 1);
    p.to_group = p.from_group;
    p.origin.server.machinesId = 7;
    p.origin.server.machinesInst = 1;
    p.len = static_cast<std::int32_t>(body.size());
    std::memcpy(p.message, body.data(), body.size());
    std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + body.size());
    bytes.resize(encode_packet(p, kHostOrder, bytes.data(), bytes.size()));
    return bytes;
  }

  std::unique_ptr<adapter_configuration_hdr> message_moving(int node, std::uint32_t to, std::uint32_t serial) {
    auto m = std::make_unique<adapter_configuration_hdr>();
    std::memset(m.get(), 0, sizeof *m);
    m->gid = w->state(2, 0).my_gid;
    m->serial_number = serial;
    m->config.max_networks = 48;
    m->config.last_node = 0;
    m->config.node[0].adapter = static_cast<std::uint32_t>((node + 1) * 48);
    m->config.node[0].defined = w->address(node, 0);
    m->config.node[0].address = to;
    return m;
  }

  std::uint32_t address_seen_by_node4(int node) {
    const server_state& s = w->state(3, 0);
    for (int i = 0; i <= s.all_nodes.last_node; ++i)
      if (s.all_nodes.node[i].defined == w->address(node, 0)) return s.all_nodes.node[i].address;
    return 0;
  }

  csim::Options o;
  std::unique_ptr<World> w;
};

TEST_F(AdapterConfig, AnAddressMovedOnANetworkReachesANodeOutsideItsGroup) {
  const std::uint32_t moved = ip("10.1.0.77");
  // Node 2's adapter on network A now answers at 10.1.0.77, as every member of A's
  // group knows.
  for (int i : {0, 1, 2})
    if (config_entry* e = config_array_search(w->engine(i).state_for_update(0).my_config, w->address(1, 0)))
      e->address = moved;
  int sent = 0;
  w->drop_filter = [&](const csim::WirePacket& p) {
    sent += p.kind == ADAPTER_CONFIGURATION || p.kind == ADAPTER_CONFIGURATION_BROADCAST;
    return false;
  };
  ASSERT_TRUE(w->run_until([&] { return address_seen_by_node4(1) == moved; }, 120))
      << "node 4 never learned the moved address; node 4 log:\n" << w->log_tail(3);
  EXPECT_EQ(w->engine(3).lookup_node_number(0, moved), 2) << "node 4 does not find node 2 by its new address";
  for (int i : {0, 1, 2}) EXPECT_EQ(w->layer(i).adapter_configuration().refused(), 0u);
  const int after_learning = sent;
  w->run_for(60);
  EXPECT_LT(sent - after_learning, 200) << "configuration messages keep circulating: " << sent - after_learning
                                        << " in a minute";
}

TEST_F(AdapterConfig, ARepeatedMessageIsRecognisedAndTheCacheKeepsTheLatestHundred) {
  auto m = message_moving(0, ip("10.1.0.88"), 900);
  w->inject(3, packet(*m), w->address(1, 1), 1);
  EXPECT_EQ(address_seen_by_node4(0), ip("10.1.0.88"));
  // The same id again, now claiming another address: recognised, nothing applied.
  m->config.node[0].address = ip("10.1.0.89");
  w->inject(3, packet(*m), w->address(1, 1), 1);
  EXPECT_EQ(address_seen_by_node4(0), ip("10.1.0.88")) << "a repeated message id was applied again";

  AdapterConfigurationRelay& relay = w->layer(3).adapter_configuration();
  const GSgid_t g{{ip("10.2.9.9"), 0x40000001}};
  w->with_node(3, [&](ProtocolEngine&, ConnectivityLayer&) {
    for (std::uint32_t s = 1; s <= 101; ++s) EXPECT_FALSE(relay.have_we_seen_this_adapter_configuration_msg(g, s));
    EXPECT_FALSE(relay.have_we_seen_this_adapter_configuration_msg(g, 1)) << "the 101st message did not push out the first";
    EXPECT_TRUE(relay.have_we_seen_this_adapter_configuration_msg(g, 50));
    EXPECT_TRUE(relay.have_we_seen_this_adapter_configuration_msg(g, 50)) << "a repeated id is not kept as the newest";
  });
}

TEST_F(AdapterConfig, EntriesThatWouldStealAnAddressAndUnknownAdaptersChangeNothing) {
  struct Case {
    const char* what;
    int node;
    std::uint32_t to;
  };
  const std::vector<Case> cases = {
      {"another node's adapter address", 0, w->address(2, 0)},
      {"node 4's own address", 0, w->address(3, 0)},
  };
  std::uint32_t serial = 500;
  for (const Case& c : cases) {
    const std::uint32_t before = address_seen_by_node4(c.node);
    w->inject(3, packet(*message_moving(c.node, c.to, ++serial)), w->address(1, 1), 1);
    EXPECT_EQ(address_seen_by_node4(c.node), before) << "a configuration moved node " << c.node + 1 << " onto " << c.what;
    EXPECT_EQ(w->engine(3).lookup_node_number(0, c.to), c.to == w->address(3, 0) ? 4 : 3)
        << "the owner of " << c.what << " changed";
  }
  // A configuration naming an adapter no network has: dropped, not passed on.
  auto m = message_moving(0, ip("10.1.0.99"), ++serial);
  m->config.node[0].defined = ip("10.7.7.7");
  int forwarded = 0;
  w->drop_filter = [&](const csim::WirePacket& p) {
    forwarded += p.from_node == 3 && (p.kind == ADAPTER_CONFIGURATION || p.kind == ADAPTER_CONFIGURATION_BROADCAST);
    return false;
  };
  w->inject(3, packet(*m), w->address(1, 1), 1);
  w->run_for(1);
  EXPECT_EQ(forwarded, 0) << "a configuration of unknown adapters was passed on";
  // Malformed: a configuration claiming 64 entries in a short body.
  std::vector<std::uint8_t> bad = packet(*message_moving(0, ip("10.1.0.98"), ++serial));
  store_u32(bad.data() + PACKET_HEADER_SIZE + 12, 63, kHostOrder);
  const unsigned long refused = w->layer(3).adapter_configuration().refused();
  w->inject(3, bad, w->address(1, 1), 1);
  EXPECT_EQ(w->layer(3).adapter_configuration().refused(), refused + 1);
}

}  // namespace
