// Guards daemon routing. Hosts: node 1 only on network A, node 3 only on network B,
// node 2 on both, so node 1 reaches node 3 only through node 2. A payload for node 3
// is handed to node 2's daemon and delivered from there to node 3's messaging port;
// one for node 1 itself goes to its loopback path; destinations that share a first
// hop travel together. Ports other than the reliable-messaging port, unconfigured
// nodes, a spent time-to-live and another version deliver nothing.
#include <gtest/gtest.h>

#include <netdb.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "conn_sim.h"
#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/daemon_routing_policy.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"

namespace {

using csim::World;

constexpr std::uint16_t kPort = 7001;

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    o.nodes = 3;
    o.networks = 2;
    o.routing_ports = {kPort};
    w = std::make_unique<World>(o);
    w->cut(0, 1);
    w->cut(2, 0);
    w->start_all();
    ASSERT_TRUE(w->run_until([&] { return w->reaches(0, 3) && w->reaches(2, 1) && w->reaches(1, 1) && w->reaches(1, 3); },
                             120))
        << "node 1 never learned to reach node 3 through node 2; node 1 log:\n" << w->log_tail(0);
    w->run_for(5);
  }

  std::vector<std::uint8_t> request(std::vector<std::int32_t> dests, std::uint32_t port = kPort, std::int32_t ttl = 4,
                                    std::uint32_t vers = 1, std::string payload = "hello over two hops") {
    daemon_routing_request r{};
    r.port_number = port;
    r.ttl = ttl;
    r.daemon_routing_version = vers;
    std::memset(r.expansion, 0xA5, sizeof r.expansion);
    r.msg.assign(payload.begin(), payload.end());
    return encode_daemon_routing(r, dests);
  }

  void client_routes(int node, const std::vector<std::uint8_t>& body) {
    w->with_node(node, [&](ProtocolEngine&, ConnectivityLayer& l) {
      l.router().handle_daemon_routing_request(body.data(), body.size());
    });
    w->run_for(2);
  }

  std::vector<csim::PortDelivery> deliveries_since(std::size_t from) {
    const auto& all = w->port_deliveries();
    return std::vector<csim::PortDelivery>(all.begin() + static_cast<long>(from), all.end());
  }

  csim::Options o;
  std::unique_ptr<World> w;
};

TEST_F(Routing, APayloadReachesANodeTwoHopsAwayThroughTheMiddleDaemon) {
  const auto hops = w->route(0, 3);
  ASSERT_EQ(hops.size(), 2u) << "node 1's route to node 3 is not two hops";
  EXPECT_EQ(hops[0], w->address(1, 0)) << "the first hop is not node 2 on network A";
  int routed = 0;
  w->drop_filter = [&](const csim::WirePacket& p) {
    routed += p.kind == DAEMON_ROUTING_MESSAGE;
    return false;
  };
  const std::size_t before = w->port_deliveries().size();
  client_routes(0, request({3}));
  const auto got = deliveries_since(before);
  ASSERT_EQ(got.size(), 1u) << "the payload for node 3 was delivered " << got.size() << " times";
  EXPECT_EQ(got[0].node, 2) << "the payload arrived at the wrong node";
  EXPECT_EQ(got[0].port, kPort);
  EXPECT_FALSE(got[0].loopback);
  EXPECT_EQ(std::string(got[0].payload.begin(), got[0].payload.end()), "hello over two hops");
  EXPECT_EQ(routed, 1) << "node 1 did not hand the payload to node 2's daemon exactly once";
  EXPECT_EQ(w->layer(1).router().forwarded(), 0u);
  EXPECT_EQ(w->layer(1).router().delivered(), 1u);
}

TEST_F(Routing, TheLocalNodeGetsItThroughLoopbackAndSharedFirstHopsTravelTogether) {
  int routed = 0;
  w->drop_filter = [&](const csim::WirePacket& p) {
    routed += p.kind == DAEMON_ROUTING_MESSAGE;
    return false;
  };
  std::size_t before = w->port_deliveries().size();
  client_routes(0, request({1}));
  auto got = deliveries_since(before);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].loopback) << "node 1's own payload left the node";
  EXPECT_EQ(got[0].node, 0);
  EXPECT_EQ(routed, 0) << "a payload for the local node became a daemon message";

  // Nodes 2 and 3 both start at node 2 on network A: one message lists both.
  before = w->port_deliveries().size();
  client_routes(0, request({2, 3}));
  got = deliveries_since(before);
  ASSERT_EQ(got.size(), 2u);
  std::set<int> at;
  for (const auto& d : got) at.insert(d.node);
  EXPECT_EQ(at, (std::set<int>{1, 2})) << "the payloads did not reach nodes 2 and 3";
  EXPECT_EQ(routed, 1) << "destinations sharing a first hop were not sent together";
}

TEST_F(Routing, OnlyTheMessagingPortAndConfiguredNodesAreServed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
  };
  const std::vector<Case> cases = {
      {"another port", request({3}, 22)},
      {"a node outside the configuration", request({7})},
      {"node number 2049", request({2049})},
      {"a spent time-to-live at the second daemon", request({3}, kPort, 1)},
      {"version 2", request({3}, kPort, 4, 2)},
      {"no destinations", request({})},
  };
  for (const Case& c : cases) {
    const std::size_t before = w->port_deliveries().size();
    client_routes(0, c.body);
    EXPECT_EQ(w->port_deliveries().size(), before) << "a request with " << c.what << " delivered a payload";
  }
  EXPECT_GE(w->layer(0).router().refused() + w->layer(1).router().refused(), 5u);
}

TEST_F(Routing, APeerCannotAimTheMiddleDaemonAtAnotherPort) {
  // A DAEMON_ROUTING_MESSAGE from node 1's adapter for port 22 reaches node 2.
  const std::vector<std::uint8_t> body = request({3}, 22);
  packet_str p{};
  p.kind = DAEMON_ROUTING_MESSAGE;
  p.vers = kDaemonVersion;
  p.from_id = w->adapter_id(0);
  p.from_group = w->state(0).my_gid;
  p.to_id = GSid_t{{w->address(1), 0xDEADBEEF}};
  p.to_group = p.from_group;
  p.origin.server.machinesId = 7;
  p.origin.server.machinesInst = 1;
  p.len = static_cast<std::int32_t>(body.size());
  std::memcpy(p.message, body.data(), body.size());
  std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + body.size());
  bytes.resize(encode_packet(p, kHostOrder, bytes.data(), bytes.size()));
  const std::size_t before = w->port_deliveries().size();
  const unsigned long refused = w->layer(1).router().refused();
  w->inject(1, bytes, w->address(0));
  w->run_for(2);
  EXPECT_EQ(w->port_deliveries().size(), before) << "node 2 delivered a payload to port 22";
  EXPECT_EQ(w->layer(1).router().refused(), refused + 1);
  // The same from an address outside the configuration never reaches the router.
  w->inject(1, bytes, 0x0909090A);
  w->run_for(2);
  EXPECT_EQ(w->layer(1).router().refused(), refused + 1);
}

// The daemon routes payloads only to the messaging library's port, the UDP port of
// the service "tav"; nothing in the environment narrows or widens that, so no
// setting can turn routing off without a word.
TEST(RoutingPolicy, TheMessagingPortComesFromTheServicesDatabaseAlone) {
  servent* e = ::getservbyname("tav", "udp");
  if (e == nullptr) GTEST_SKIP() << "the services database has no UDP entry for tav";
  const auto tav = static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(e->s_port)));
  for (const char* v : {"nonsense", "0,70000", "7"}) {
    ::setenv("HB_DAEMON_ROUTING_PORTS", v, 1);
    const DaemonRoutingPolicy p = DaemonRoutingPolicy::from_services();
    EXPECT_EQ(p.ports(), std::set<std::uint16_t>{tav}) << "with HB_DAEMON_ROUTING_PORTS=" << v;
  }
  ::unsetenv("HB_DAEMON_ROUTING_PORTS");
}

}  // namespace
