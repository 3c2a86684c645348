// Guards the protocol's small records and their operations: identifiers and subnets,
// member-list capacity, node sets and their bounds, configuration conversions between
// numbering schemes (including a peer's numbering of 0 networks), node lists as text,
// kind names and version comparisons.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/config_array.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/node_bitmap.h"
#include "pulsard/protocol/node_list_text.h"
#include "pulsard/protocol/protocol_version.h"

namespace {

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

TEST(Identifiers, InstanceWordsAndSubnets) {
  EXPECT_EQ(build_adapter_instance_number(0xFFFFFFFF, 8), (8u << 27) | 0x7FFFFFF);
  GSid_t id{{ip("192.168.5.77"), build_adapter_instance_number(1234, 8)}};
  EXPECT_EQ(SUBNET_OF_ID(id), ip("192.168.5.0"));
  id.w[1] = build_adapter_instance_number(1, 0);
  EXPECT_EQ(SUBNET_OF_ID(id), ip("192.168.5.77")) << "0 host bits: an all-ones mask";
  id.w[1] = build_adapter_instance_number(1, 31);
  EXPECT_EQ(SUBNET_OF_ID(id), ip("128.0.0.0"));
  GSid_t copy;
  COPY_ID(id, copy);
  EXPECT_TRUE(SAME(copy, id));
  clear_GSid(copy);
  EXPECT_EQ(ADDRESS_OF_ID(copy), 0u);
  EXPECT_EQ(copy.w[1], id.w[1]) << "clearing keeps the instance word";
}

TEST(MemberLists, CapacityAndEditing) {
  auto a = std::make_unique<GSid_array>();
  clear_GSid_array(*a);
  EXPECT_TRUE(GSid_array_is_empty(*a));
  for (std::uint32_t i = 0; i < 1025; ++i) ASSERT_TRUE(add_id_to_GSid_array(*a, {{i + 1, i}}));
  EXPECT_FALSE(add_id_to_GSid_array(*a, {{9999, 0}})) << "a 1026th member would overrun the list";
  EXPECT_EQ(a->last_id, 1024);
  EXPECT_TRUE(remove_id_from_GSid_array(*a, {{1, 0}}));
  EXPECT_EQ(a->last_id, 1023);
  EXPECT_EQ(a->id[0].w[0], 2u) << "the gap is closed";
  EXPECT_FALSE(remove_id_from_GSid_array(*a, {{2, 77}})) << "another incarnation is not removed by id";
  EXPECT_TRUE(remove_node_from_GSid_array(*a, {{2, 77}})) << "but is by adapter";
  GSid_t probe{{5, 0}};
  ASSERT_TRUE(locate_adapter_in_GSid_array(*a, probe));
  EXPECT_EQ(probe.w[1], 4u);
  GSid_t repl{{5555, 0}};
  ASSERT_TRUE(replace_adapter_in_GSid_array(*a, {{5, 0}}, repl));
  EXPECT_EQ(repl.w[1], 4u) << "the kept instance word comes back";
  EXPECT_TRUE(id_is_in_GSid_array(*a, {{5555, 4}}));
  EXPECT_TRUE(replace_id_in_GSid_array(*a, {{5555, 4}}, {{6666, 6}}));
  EXPECT_TRUE(adapter_is_in_GSid_array(*a, {{6666, 0}}));
  auto b = std::make_unique<GSid_array>();
  copy_GSid_array(a.get(), b.get());
  EXPECT_EQ(b->last_id, a->last_id);
  EXPECT_TRUE(b->id[b->last_id] == a->id[a->last_id]);
}

TEST(NodeSets, MembersBoundsAndNeighbours) {
  node_bitmap b;
  clear_bitmap(b);
  EXPECT_EQ(first_node_in_bitmap(b), 2049);
  EXPECT_EQ(last_node_in_bitmap(b), -1);
  EXPECT_EQ(next_node_in_bitmap(b, 0), 2049);
  EXPECT_EQ(prev_node_in_bitmap(b, 100), -1);
  for (int n : {5, 700, 2048, 5}) add_node_to_bitmap(n, b);
  add_node_to_bitmap(2049, b);  // out of range: ignored
  add_node_to_bitmap(-1, b);
  EXPECT_EQ(b.num_set, 3);
  EXPECT_EQ(next_node_in_bitmap(b, 5), 700);
  EXPECT_EQ(next_node_in_bitmap(b, -1), 5);
  EXPECT_EQ(next_node_in_bitmap(b, 2048), 2049);
  EXPECT_EQ(prev_node_in_bitmap(b, 2048), 700);
  EXPECT_EQ(prev_node_in_bitmap(b, 5), -1);
  remove_node_from_bitmap(5, b);
  EXPECT_EQ(first_node_in_bitmap(b), 700) << "removing the first moves first_set on";
  remove_node_from_bitmap(2048, b);
  EXPECT_EQ(last_node_in_bitmap(b), 700);
  remove_node_from_bitmap(700, b);
  EXPECT_TRUE(bitmap_is_empty(b));
  EXPECT_EQ(first_node_in_bitmap(b), 2049);
  EXPECT_EQ(last_node_in_bitmap(b), -1);

  node_bitmap p;
  std::memset(&p, 0xAA, sizeof p);
  std::vector<int> reach(11, 0);
  reach[1] = reach[10] = 1;
  array_to_bitmap(11, reach.data(), p);
  EXPECT_EQ(p.bitmap[0], 0x40);
  EXPECT_EQ(p.bitmap[1], 0x20) << "node 10, the last partial byte padded with zeros";
  EXPECT_EQ(p.bitmap[2], 0xAA) << "bytes beyond the packed bits are not written";
  EXPECT_EQ(p.first_set, 1);
  EXPECT_EQ(p.last_set, 10);
  EXPECT_EQ(p.num_set, 2);
  std::vector<int> none(4, 0);
  array_to_bitmap(4, none.data(), p);
  EXPECT_EQ(p.first_set, 4);
  EXPECT_EQ(p.last_set, -1);
}

config_entry entry(std::uint32_t adapter, const char* defined) {
  config_entry e{};
  std::strcpy(e.type, "en_eth_long_nm");
  e.adapter = adapter;
  e.defined = e.address = ip(defined);
  return e;
}

TEST(Configurations, NumberingConversions) {
  EXPECT_EQ(adapter_number_to_adapter_number_16(3 * 48 + 20), 0xFFFF) << "node 3, offset 20 has no 16-bit number";
  EXPECT_EQ(adapter_number_to_adapter_number_16(3 * 48 + 5), 3 * 16 + 5);
  EXPECT_EQ(adapter_number_16_to_adapter_number(3 * 16 + 5), 3u * 48 + 5);

  config_array c{};
  c.last_node = 2;
  c.max_networks = 48;
  c.node[0] = entry(3 * 48 + 5, "10.0.0.3");
  c.node[1] = entry(3 * 48 + 20, "10.0.1.3");
  c.node[2] = entry(4 * 48 + 1, "10.0.0.4");
  config_array_16 c16{};
  config_array_to_config_array_16(c, c16);
  EXPECT_EQ(c16.last_node, 1) << "the entry without a 16-bit number is dropped";
  EXPECT_EQ(c16.node[1].adapter, 4 * 16 + 1);
  EXPECT_EQ(std::string(c16.node[0].type, 8), "en_eth_l");
  config_array back{};
  config_array_16_to_config_array(c16, back);
  EXPECT_EQ(back.last_node, 1);
  EXPECT_STREQ(back.node[0].type, "en_eth_l") << "at most 8 characters, then NUL";
  EXPECT_EQ(back.node[1].adapter, 4u * 48 + 1);

  config_array wide{};
  wide.last_node = 2;
  wide.max_networks = 64;
  wide.node[0] = entry(2 * 64 + 10, "10.0.0.2");
  wide.node[1] = entry(2 * 64 + 50, "10.0.5.2");
  wide.node[2] = entry(7 * 64 + 47, "10.0.0.7");
  ASSERT_TRUE(config_array_max_networks_convert(wide));
  EXPECT_EQ(wide.max_networks, 48);
  EXPECT_EQ(wide.last_node, 1) << "the offset above 47 is dropped";
  EXPECT_EQ(wide.node[0].adapter, 2u * 48 + 10);
  EXPECT_EQ(wide.node[1].adapter, 7u * 48 + 47);

  for (int bad : {0, -3}) {
    config_array zero{};
    zero.last_node = 0;
    zero.max_networks = bad;
    zero.node[0] = entry(5, "10.0.0.1");
    EXPECT_FALSE(config_array_max_networks_convert(zero)) << "max_networks " << bad << " must be refused";
    EXPECT_EQ(zero.node[0].adapter, 5u) << "and the array left alone";
    EXPECT_EQ(adapter_number_max_networks_convert(5, bad), kNoAdapterNumber);
  }

  EXPECT_NE(config_array_search(c, ip("10.0.1.3")), nullptr);
  EXPECT_TRUE(config_entry_is_in_config(c, c.node[2]));
  EXPECT_TRUE(config_array_search_and_remove(c, ip("10.0.1.3")));
  EXPECT_EQ(c.last_node, 1);
  EXPECT_EQ(c.node[1].defined, ip("10.0.0.4"));
  EXPECT_FALSE(config_array_search_and_remove(c, ip("10.0.1.3")));
}

node_bitmap nodes(std::initializer_list<int> ns) {
  node_bitmap b;
  clear_bitmap(b);
  for (int n : ns) add_node_to_bitmap(n, b);
  return b;
}

TEST(NodeListText, RunsAndLineLimits) {
  auto lines = nodes_to_string(nodes({1, 2, 3, 4, 5, 7, 9, 11, 20}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1-5 7-11(2) 20 ");
  EXPECT_EQ(nodes_to_string(nodes({3, 5}))[0], "3 5 ");
  EXPECT_EQ(nodes_to_string(nodes({0, 4, 8, 12, 13}))[0], "0-12(4) 13 ");
  EXPECT_EQ(nodes_to_string(nodes({}))[0], "");
  node_bitmap every_third;
  clear_bitmap(every_third);
  for (int n = 0; n <= 2048; n += 3) add_node_to_bitmap(n, every_third);
  auto many = nodes_to_string(every_third);
  EXPECT_EQ(many.size(), 19u) << "at most 19 lines";
  for (auto& l : many) EXPECT_LT(l.size(), 70u) << l;
  EXPECT_EQ(many.back().substr(many.back().size() - 3), "...") << "a cut list says so";
}

TEST(MessageKinds, NamesAndVersions) {
  EXPECT_STREQ(daemon_msg_type_name(HEART_BEAT), "HEART_BEAT");
  EXPECT_STREQ(daemon_msg_type_name(PTC_NAK2), "PTC_NAK2");
  for (int k : {0, 24, 25, 26, 31, 35, 36, -1})
    EXPECT_STREQ(daemon_msg_type_name(k), "== (Oops! Unknown Message Type) ==") << "kind " << k;
  char small[8];
  EXPECT_STREQ(get_daemon_msg_type(small, sizeof small, COMMIT_FRAGMENT_ACK), "COMMIT_");

  EXPECT_EQ(OLDER_VERSION({1, 12}, {1, 14}), 1);
  EXPECT_EQ(OLDER_VERSION({1, 14}, {1, 14}), 0);
  version a = vmin({1, 12}, {1, 14});
  EXPECT_EQ(a.minor, 12);
}

}  // namespace
