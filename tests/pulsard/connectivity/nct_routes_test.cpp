// Guards the node connectivity table: cells and group entries stay consistent, routes
// take the fewest hops over the lowest offsets, fall back to all networks when source
// routing is off, are cached until the next batch, and the reachable set drops nodes
// that lost every route together with their stale memberships.
#include <gtest/gtest.h>

#include <cstring>

#include "pulsard/connectivity/connectivity_ids.h"
#include "pulsard/connectivity/hb_nct.h"

namespace {

// Node n's adapter on offset o has the address 10.(o+1).0.n (network order bytes).
std::uint32_t addr(int node, int offset) {
  const std::uint8_t b[4] = {10, static_cast<std::uint8_t>(offset + 1), 0, static_cast<std::uint8_t>(node)};
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

class RecordingPublisher final : public RoutePublisher {
 public:
  bool publish(std::uint32_t sn, const route_sequence* routes, bool) override {
    ++publications;
    sequence = sn;
    copy.assign(routes, routes + kRouteTableEntries);
    return true;
  }
  int publications = 0;
  std::uint32_t sequence = 0;
  std::vector<route_sequence> copy;
};

node_bitmap nodes(std::initializer_list<int> list) {
  node_bitmap b;
  clear_bitmap(b);
  for (int n : list) add_node_to_bitmap(n, b);
  return b;
}

GSgid_t group(int leader, int offset, std::uint32_t inst = 0x40000001) { return GSgid_t{{addr(leader, offset), inst}}; }

struct Table {
  explicit Table(std::initializer_list<int> configured, int offsets = 2, int me = 1)
      : nct(nodes(configured), offsets, me, [](int n, int o) { return addr(n, o); }, &pub) {}
  void put(int node, const GSgid_t& g, int offset) { ASSERT_TRUE(nct.modify_node(node, g, offset)); }
  std::vector<std::uint32_t> route(int from, int to) {
    Hb_Source_Route r{};
    int length = 0;
    std::vector<std::uint32_t> out;
    if (nct.route(from, to, r, length))
      for (int i = 0; i < length; ++i) out.push_back(r.address[i]);
    return out;
  }
  RecordingPublisher pub;
  Hb_nct nct;
};

TEST(NctRoutes, OwnNodeIsOneLoopbackHopAtOnce) {
  Table t({1, 2});
  EXPECT_EQ(t.route(1, 1), std::vector<std::uint32_t>{kLoopbackRouteAddress});
}

TEST(NctRoutes, CommonGroupsOnTwoOffsetsRouteOverTheLowerOne) {
  Table t({1, 2});
  for (int n : {1, 2}) {
    t.put(n, group(2, 0), 0);
    t.put(n, group(2, 1), 1);
  }
  t.nct.end_update();
  EXPECT_EQ(t.route(1, 2), std::vector<std::uint32_t>{addr(2, 0)});
  EXPECT_EQ(t.nct.cached_route(2).nonip, 0);
}

TEST(NctRoutes, TwoHopRouteOverANetworkWithoutSourceRoutingIsSearchedAgainAndMarked) {
  // 1 and 2 share offset 0, 2 and 3 share offset 1: 1 reaches 3 through 2.
  Table t({1, 2, 3});
  t.put(1, group(2, 0), 0);
  t.put(2, group(2, 0), 0);
  t.put(2, group(3, 1), 1);
  t.put(3, group(3, 1), 1);
  Hb_Boolean src[48];
  for (auto& f : src) f = Hb_True;
  t.nct.set_src_routing_enabled(src);
  t.nct.end_update();
  EXPECT_EQ(t.route(1, 3), (std::vector<std::uint32_t>{addr(2, 0), addr(3, 1)}));
  EXPECT_EQ(t.nct.cached_route(3).nonip, 0);
  src[1] = Hb_False;
  t.nct.end_update();
  EXPECT_EQ(t.route(1, 3).size(), 2u);
  EXPECT_EQ(t.nct.cached_route(3).nonip, 1) << "a two-hop route over a network without source routing is not marked";
  EXPECT_EQ(t.nct.cached_route(2).nonip, 0) << "a one-hop route never needs source routing";
}

TEST(NctRoutes, NodeWithOnlyDisabledOrUnknownCellsIsUnreachableAndPublishedInvalid) {
  Table t({1, 2, 3});
  t.put(1, group(1, 0), 0);
  t.put(2, group(1, 0), 0);
  t.put(3, kDisabledGroupId, 0);
  t.nct.end_update();
  EXPECT_TRUE(t.route(1, 3).empty());
  ASSERT_EQ(t.pub.publications, 1);
  EXPECT_EQ(t.pub.copy[3].sequence_number, 0u) << "an unreachable node shows a valid route in the published array";
  EXPECT_EQ(t.pub.sequence, 1u);
  EXPECT_EQ(t.pub.copy[2].sequence_number, t.pub.sequence) << "a reachable node's published route is stale";
  EXPECT_EQ(t.pub.copy[1].sequence_number, t.pub.sequence);
}

TEST(NctRoutes, RoutesAreCachedUntilTheNextBatch) {
  Table t({1, 2, 3});
  t.put(1, group(2, 0), 0);
  t.put(2, group(2, 0), 0);
  t.nct.end_update();
  EXPECT_EQ(t.route(1, 2).size(), 1u);
  t.put(2, kUnknownGroupId, 0);  // not yet ended: the cached route still answers
  EXPECT_EQ(t.route(1, 2).size(), 1u);
  t.nct.end_update();
  EXPECT_TRUE(t.route(1, 2).empty()) << "a route survived the batch that removed it";
}

TEST(NctRoutes, UnreachableNodeLosesItsMembershipsAndEmptyGroupsGo) {
  Table t({1, 2, 3});
  const GSgid_t g0 = group(1, 0), g1 = group(3, 1);
  t.put(1, g0, 0);
  t.put(2, g0, 0);
  t.put(3, g1, 1);  // 3 is alone in a group nobody else shares
  t.nct.end_update();
  Hb_node_list unreachable;
  t.nct.unreachable_nodes(1, unreachable);
  EXPECT_TRUE(unreachable.contains(3));
  EXPECT_FALSE(unreachable.contains(2));
  EXPECT_FALSE(unreachable.contains(1));
  EXPECT_TRUE(unreachable.contains(4)) << "an unconfigured node counts reachable";
  EXPECT_FALSE(t.nct.validate_amg(g1)) << "the unreachable node's group stayed in the table";
  GSgid_t cell;
  t.nct.node_adapter_number_to_amg(3, 1, cell);
  EXPECT_EQ(cell.w[0], UNKNOWN_IP_ADDR);
  // A group whose last node moves elsewhere disappears too.
  t.put(2, group(2, 1), 1);
  t.put(2, kDisabledGroupId, 0);
  t.put(1, kDisabledGroupId, 0);
  EXPECT_FALSE(t.nct.validate_amg(g0));
  EXPECT_EQ(t.nct.group_count(), 1u);
}

TEST(NctRoutes, BadNodesAndOffsetsAreRefusedWithoutTouchingTheTable) {
  Table t({1, 2}, 2);
  GSgid_t g;
  EXPECT_FALSE(t.nct.node_adapter_number_to_amg(5, 0, g));
  EXPECT_EQ(t.nct.Error(), Hb_nct_rc_invalid_node_id);
  EXPECT_FALSE(t.nct.node_adapter_number_to_amg(1, 2, g));
  EXPECT_EQ(t.nct.Error(), Hb_nct_rc_invalid_adapter_number);
  EXPECT_FALSE(t.nct.modify_node(7, group(1, 0), 0));
  EXPECT_FALSE(t.nct.delete_amg(group(9, 0)));
  EXPECT_EQ(t.nct.group_count(), 0u);
  // A peer may name, on one network, the group id another network's group
  // holds: refused, the cell and the group as they were.
  t.put(1, group(2, 0), 0);
  EXPECT_FALSE(t.nct.modify_node(2, group(2, 0), 1));
  EXPECT_EQ(t.nct.Error(), Hb_nct_rc_invalid_amg_id);
  ASSERT_TRUE(t.nct.node_adapter_number_to_amg(1, 0, g));
  EXPECT_EQ(g, group(2, 0));
  EXPECT_EQ(t.nct.group_count(), 1u);
}

TEST(NctRoutes, LongChainsAreReachableAndTheirRouteKeepsTheFirstElevenHops) {
  // Nodes 1..14 in a chain, each pair sharing one offset's group.
  std::initializer_list<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  Table t(all, 13);
  for (int i = 1; i < 14; ++i) {
    t.put(i, group(i + 1, i - 1), i - 1);
    t.put(i + 1, group(i + 1, i - 1), i - 1);
  }
  t.nct.end_update();
  const auto hops = t.route(1, 14);
  ASSERT_EQ(hops.size(), static_cast<std::size_t>(kMaxRouteHops));
  EXPECT_EQ(hops[0], addr(2, 0));
  EXPECT_EQ(hops[10], addr(12, 10));
  Hb_node_list unreachable;
  t.nct.unreachable_nodes(1, unreachable);
  EXPECT_FALSE(unreachable.contains(14)) << "a node 13 hops away was declared unreachable";
}

}  // namespace
