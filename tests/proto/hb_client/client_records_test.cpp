// Guards the topology daemon's local client records byte for byte in either byte
// order (requests, replies and notifications, subscriptions, the configuration and
// the small bodies), the refusal of lengths and counts that would read past what
// arrived, and the names the daemon's log prints for kinds and events.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/client_names.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/diff_instance_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/node_list_record_codec.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "proto/hb_client/route_record_codec.h"
#include "proto/hb_client/server_socket_path.h"
#include "proto/hb_client/subscription_record_codec.h"
#include "tests/support/wire_bytes.h"

namespace {

// Encodes each record, compares it with the same bytes laid out by hand in a Wire, decodes it
// again and then tries lengths and counts just outside the limits. The tests on ClientRecords run
// twice, once per byte order, and take the order for both the codec and the Wire from the same
// parameter. Addresses are the exception: inet_addr gives them in network order, and they are
// written the same way in both runs. Decoders are often given an object that is already filled, so
// leftovers from an earlier decode would show.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// The parameter is true for big-endian; big() feeds the Wire and order() the codec, and the two
// must agree.
class ClientRecords : public ::testing::TestWithParam<bool> {
 protected:
  bool big() const { return GetParam(); }
  ByteOrder order() const { return big() ? ByteOrder::kBig : ByteOrder::kLittle; }
};


TEST_P(ClientRecords, RequestHeaderFieldsAtTheirOffsets) {
  ClientRequestHeader h;
  h.kind = HB_CONFIGURE_ADAPTER;
  h.len = 7;
  h.pid = 4321;
  NetworkAddressBody b;
  b.network = 3;
  b.address = ip("10.1.2.3");
  BodyBytes body = encode_body(b, order());
  std::vector<std::uint8_t> rec = encode_client_request(h, body.data(), body.size(), order());

  Wire want(big());
  // The header takes 76 bytes: kind at 8, len at 12, pid at 64, then two zero words at 68 and 72.
  // The body starts at 76.
  want.zeros(8).i32(147).i32(7).zeros(4).zeros(32).zeros(8).zeros(4).i32(4321).i32(0).u32(0);
  // The network number has two bytes and two of padding, which bring the address to a multiple of
  // four.
  want.u16(3).zeros(2).ip("10.1.2.3");
  EXPECT_EQ(hex(rec), hex(want.b));

  ClientRequestHeader back;
  const std::uint8_t* got = nullptr;
  std::size_t got_len = 0;
  ASSERT_EQ(decode_client_request(rec.data(), rec.size(), order(), back, got, got_len), RequestError::kNone);
  EXPECT_EQ(back.kind, 147);
  EXPECT_EQ(back.len, 7);
  EXPECT_EQ(back.pid, 4321);
  // The body length comes from the bytes that arrived, 84 - 76 = 8, and not from the header's len
  // field, which says 7 here.
  ASSERT_EQ(got_len, 8u);
  NetworkAddressBody b2;
  ASSERT_TRUE(decode_body(got, got_len, order(), b2));
  EXPECT_EQ(b2.network, 3);
  EXPECT_EQ(b2.address, ip("10.1.2.3"));
}

TEST_P(ClientRecords, RequestLengthsOutsideTheHeaderAndTheLargestBodyAreRefused) {
  // One byte less than the 76-byte header.
  std::vector<std::uint8_t> rec(75, 0);
  ClientRequestHeader h;
  const std::uint8_t* body;
  std::size_t n;
  EXPECT_EQ(decode_client_request(rec.data(), rec.size(), order(), h, body, n), RequestError::kTooShort);
  rec.assign(12421, 0);
  EXPECT_EQ(decode_client_request(rec.data(), rec.size(), order(), h, body, n), RequestError::kTooLong);
  // The largest request: 76 bytes of header and 12344 of body. One byte more was refused above.
  rec.assign(12420, 0);
  EXPECT_EQ(decode_client_request(rec.data(), rec.size(), order(), h, body, n), RequestError::kNone);
  EXPECT_EQ(n, 12344u);
  // The encoder reports a body that is too large by returning no bytes. The buffer passed in is
  // longer than 12345 bytes, so the call stays within it.
  EXPECT_TRUE(encode_client_request(h, rec.data(), 12345, order()).empty()) << "a body beyond 12344 bytes was encoded";
}

TEST_P(ClientRecords, ClientPacketHeaderIs108BytesWithEveryField) {
  client_packet_header h;
  h.kind = HB_ADAPTER_NEW_GROUP;
  h.leader_id = GSid_t{{ip("10.0.0.9"), 0x40000007}};
  h.group_id = GSid_t{{ip("10.0.0.9"), 0x40000999}};
  h.group_status = Hb_Group_Unstable;
  std::strcpy(h.subscription_name, "allAdapter_14_0_ether");
  h.value = 8204;
  // Fills the id to its last byte and leaves no NUL, to see what the encoder does with the end.
  std::memset(h.ffdc_id, 'F', sizeof h.ffdc_id);
  h.notification_sequence_no = 77;
  std::uint8_t body[3] = {1, 2, 3};
  std::vector<std::uint8_t> rec = encode_client_packet(h, body, 3, order());

  Wire want(big());
  // Offsets: kind 0, leader 4, group 12, status 20, name 24, value 56, id 60, sequence number 104;
  // the body follows at 108.
  want.i32(4).ip("10.0.0.9").u32(0x40000007).ip("10.0.0.9").u32(0x40000999).i32(1);
  want.text("allAdapter_14_0_ether", 32).i32(8204);
  for (int i = 0; i < 43; ++i) want.u8('F');
  // The encoder puts a NUL in the 44th byte of the id although the field was full, which is why
  // only 43 bytes are compared after decoding.
  want.u8(0).u32(77).raw({1, 2, 3});
  ASSERT_EQ(rec.size(), 111u);
  EXPECT_EQ(hex(rec), hex(want.b));

  client_packet_header back;
  ASSERT_TRUE(decode_client_packet_header(rec.data(), rec.size(), order(), back));
  EXPECT_EQ(back.kind, 4);
  EXPECT_TRUE(back.leader_id == h.leader_id);
  EXPECT_TRUE(back.group_id == h.group_id);
  EXPECT_EQ(back.group_status, 1);
  EXPECT_STREQ(back.subscription_name, "allAdapter_14_0_ether");
  EXPECT_EQ(back.value, 8204);
  EXPECT_EQ(0, std::memcmp(back.ffdc_id, h.ffdc_id, 43));
  EXPECT_EQ(back.notification_sequence_no, 77u);

  // A name that fills its 32 bytes is cut, never read past.
  std::memset(rec.data() + 24, 'x', 32);
  ASSERT_TRUE(decode_client_packet_header(rec.data(), rec.size(), order(), back));
  // The decoder keeps 31 characters and uses the last byte for the NUL.
  EXPECT_EQ(std::strlen(back.subscription_name), 31u);
  // One byte short of the header is refused.
  EXPECT_FALSE(decode_client_packet_header(rec.data(), 107, order(), back));
}

// Each member is one bit in a map that starts at offset 48 of the record. Number n is in byte 48 +
// n / 8, under the mask 0x80 >> (n % 8).
TEST_P(ClientRecords, SubscriptionGroupMapsMostSignificantBitFirst) {
  auto g = std::make_unique<Hb_Subscription_Group>();
  g->Hb_subscription_type = Hb_Adapter_Subscription;
  g->Hb_events = Hb_All_Events;
  std::strcpy(g->Hb_name, "net0");
  ASSERT_TRUE(subscription_add_member(*g, 0));
  ASSERT_TRUE(subscription_add_member(*g, 9));
  ASSERT_TRUE(subscription_add_member(*g, HB_MAX_ADAPTERS - 1));
  EXPECT_FALSE(subscription_add_member(*g, kAdapterListBytes * 8)) << "a number past the map was taken";
  // The refused number must not have raised the count.
  EXPECT_EQ(g->Hb_num_members, 3);
  std::vector<std::uint8_t> wire(kSubscriptionRecordSize);
  encode_subscription_group(*g, order(), wire.data());

  Wire head(big());
  // Type, a zero word, events, 32 bytes of name at 12 and the member count at 44: 48 bytes before
  // the map.
  head.i32(2).i32(0).i32(0x107).text("net0", 32).i32(3);
  EXPECT_EQ(hex(wire.data(), head.size()), hex(head.b));
  EXPECT_EQ(wire[48], 0x80);      // adapter 0
  // 9 / 8 = 1 and 9 % 8 = 1, so the second byte of the map holds 0x80 >> 1 = 0x40.
  EXPECT_EQ(wire[49], 0x40);      // adapter 9
  EXPECT_EQ(wire[48 + (HB_MAX_ADAPTERS - 1) / 8], 0x80 >> ((HB_MAX_ADAPTERS - 1) % 8));
  // The map ends before these two bytes; they pad the record to 12344 and are written as zero.
  EXPECT_EQ(wire[12342], 0);
  EXPECT_EQ(wire[12343], 0);

  auto back = std::make_unique<Hb_Subscription_Group>();
  ASSERT_EQ(decode_subscription_group(wire.data(), wire.size(), order(), *back), SubscriptionError::kNone);
  EXPECT_TRUE(subscription_has_member(*back, 9, HB_MAX_ADAPTERS));
  EXPECT_FALSE(subscription_has_member(*back, 8, HB_MAX_ADAPTERS));
  // The limit is exclusive: with 9 as the limit only numbers 0 to 8 can count, even though bit 9
  // is set.
  EXPECT_FALSE(subscription_has_member(*back, 9, 9)) << "a member beyond the limit asked for counted";

  // A body that stops after the name subscribes nothing beyond it.
  ASSERT_EQ(decode_subscription_group(wire.data(), 44, order(), *back), SubscriptionError::kNone);
  // The full decode had left adapter 0 in the same object, so the short body must also have
  // cleared the old members.
  EXPECT_FALSE(subscription_has_member(*back, 0, HB_MAX_ADAPTERS));
  // The name ends at byte 12 + 32 = 44; with 43 its last byte is missing.
  EXPECT_EQ(decode_subscription_group(wire.data(), 43, order(), *back), SubscriptionError::kTooShort);
  // All 32 bytes of the name are filled, leaving no room for a NUL. This is refused, whereas the
  // packet header's name is cut.
  std::memset(wire.data() + 12, 'n', 32);
  EXPECT_EQ(decode_subscription_group(wire.data(), wire.size(), order(), *back), SubscriptionError::kUnterminatedName);
  std::memset(wire.data() + 12, 0, 32);
  EXPECT_EQ(decode_subscription_group(wire.data(), wire.size(), order(), *back), SubscriptionError::kEmptyName);
}

TEST_P(ClientRecords, CompactConfigurationPutsNetworksRightAfterTheAdapters) {
  Hb_Configuration c;
  c.local_node_number = 3;
  // 20 bytes of header and 48 network records of 64 bytes: 20 + 3072 = 3092. The networks are
  // written in full even when unused.
  EXPECT_EQ(encode_configuration(c, order()).size(), 3092u) << "a configuration without adapters";

  Hb_Adapter a;
  a.Hb_ip_address = ip("10.0.0.3");
  a.Hb_network = 0;
  std::strcpy(a.Hb_adapter_type, "eth0");
  // Adapters are numbered 48 to a node, so the first two of node 3 are 144 and 145.
  a.Hb_adapter_num = 3 * 48;
  c.adapters.push_back(a);
  a.Hb_ip_address = 0;
  // One past the last of the 48 network slots; together with a zero address it has to come through
  // unchanged.
  a.Hb_network = 48;
  std::strcpy(a.Hb_adapter_type, "eth1");
  a.Hb_adapter_num = 3 * 48 + 1;
  c.adapters.push_back(a);
  std::strcpy(c.networks[0].Hb_network_name, "net_0");
  std::strcpy(c.networks[0].Hb_network_type, "ether");
  std::vector<std::uint8_t> bytes = encode_configuration(c, order());
  ASSERT_EQ(bytes.size(), 28u * 2 + 3092u);

  Wire want(big());
  // Node number, padding, then 2049, 48, the adapter count at offset 12, and 48 again: 20 bytes in
  // all.
  want.u16(3).zeros(2).i32(2049).i32(48).i32(2).i32(48);
  // An adapter record has 28 bytes: address 4, network 2, type 16, padding 2, number 4. Two of
  // them put the first network at 20 + 56 = 76.
  want.ip("10.0.0.3").u16(0).text("eth0", 16).zeros(2).u32(144);
  want.zeros(4).u16(48).text("eth1", 16).zeros(2).u32(145);
  want.text("net_0", 48).text("ether", 16);
  // Compares only up to the end of the first network; the size assert above covers the rest of the
  // length.
  EXPECT_EQ(hex(bytes.data(), want.size()), hex(want.b));

  Hb_Configuration back;
  ASSERT_EQ(decode_configuration(bytes.data(), bytes.size(), order(), back), ConfigError::kNone);
  ASSERT_EQ(back.adapters.size(), 2u);
  EXPECT_EQ(back.local_node_number, 3);
  EXPECT_EQ(back.adapters[1].Hb_adapter_num, 145u);
  EXPECT_EQ(back.adapters[1].Hb_network, 48);
  EXPECT_STREQ(back.networks[0].Hb_network_type, "ether");
  EXPECT_EQ(decode_configuration(bytes.data(), bytes.size() - 1, order(), back), ConfigError::kTruncated);

  // A count that would index past the full configuration is refused outright.
  store_u32(bytes.data() + 12, 98353, order());
  // The full configuration has 2049 * 48 = 98352 adapters, so this is the first count beyond it.
  // The buffer is far too short for that many as well, yet the answer is kBadCount: the count is
  // judged before the length.
  EXPECT_EQ(decode_configuration(bytes.data(), bytes.size(), order(), back), ConfigError::kBadCount);
  store_u32(bytes.data() + 12, 0xFFFFFFFF, order());
  // All bits set is -1 when read as signed and must not slip under the upper limit.
  EXPECT_EQ(decode_configuration(bytes.data(), bytes.size(), order(), back), ConfigError::kBadCount);
}

TEST_P(ClientRecords, PartialConfigurationReadsOnlyWholeAdapterRecords) {
  Hb_Configuration c;
  for (int i = 0; i < 5; ++i) {
    Hb_Adapter a;
    a.Hb_adapter_num = static_cast<std::uint32_t>(i);
    c.adapters.push_back(a);
  }
  std::vector<std::uint8_t> bytes = encode_configuration(c, order());
  Hb_Configuration back;
  std::int32_t declared = 0;
  // Header, three whole adapters and 10 bytes of the fourth. The count in the header still comes
  // back as declared, so a caller can tell how many adapters are absent.
  ASSERT_EQ(decode_partial_configuration(bytes.data(), 20 + 28 * 3 + 10, order(), back, declared), ConfigError::kNone);
  EXPECT_EQ(declared, 5);
  EXPECT_EQ(back.adapters.size(), 3u) << "a cut adapter record was read";
  // Now all five records are present but the count says 2: the smaller of what the count says and
  // what arrived decides.
  store_u32(bytes.data() + 12, 2, order());
  ASSERT_EQ(decode_partial_configuration(bytes.data(), bytes.size(), order(), back, declared), ConfigError::kNone);
  EXPECT_EQ(back.adapters.size(), 2u) << "more adapter records read than the count says";
  EXPECT_EQ(decode_partial_configuration(bytes.data(), 19, order(), back, declared), ConfigError::kTooShort);
}

TEST_P(ClientRecords, NotificationBodies) {
  auto nodes = std::make_unique<Hb_Node_List>();
  nodes->node[3] = 1;
  nodes->node[2048] = 1;
  std::vector<std::uint8_t> nb(kNodeListRecordSize);
  encode_node_list(*nodes, order(), nb.data());
  // 2049 nodes of four bytes each, with node i at offset 4 * i: node 3 at 12 and node 2048 at
  // 8192.
  EXPECT_EQ(nb.size(), 8196u);
  Wire w3(big());
  w3.i32(1);
  EXPECT_EQ(hex(nb.data() + 12, 4), hex(w3.b));
  EXPECT_EQ(hex(nb.data() + 8192, 4), hex(w3.b));
  auto nodes_back = std::make_unique<Hb_Node_List>();
  ASSERT_TRUE(decode_node_list(nb.data(), nb.size(), order(), *nodes_back));
  EXPECT_EQ(nodes_back->node[3], 1);
  EXPECT_FALSE(decode_node_list(nb.data(), nb.size() - 1, order(), *nodes_back));

  auto members = std::make_unique<GSid_array>();
  // The list has to be cleared before the first id is added, so that this id becomes entry 0.
  clear_GSid_array(*members);
  add_id_to_GSid_array(*members, GSid_t{{ip("10.0.0.1"), 0x48000001}});
  std::vector<std::uint8_t> mb(kMemberListRecordSize);
  encode_member_list(*members, order(), mb.data());
  Wire wm(big());
  // The leading word is the index of the last member, not a count, so a list of one member starts
  // with 0.
  wm.i32(0).ip("10.0.0.1").u32(0x48000001);
  EXPECT_EQ(hex(mb.data(), wm.size()), hex(wm.b));
  EXPECT_EQ(mb[wm.size()], 0) << "entries past the last member are not zero";
  auto mback = std::make_unique<GSid_array>();
  ASSERT_TRUE(decode_member_list(mb.data(), mb.size(), order(), *mback));
  EXPECT_EQ(mback->last_id, 0);
  store_u32(mb.data(), 1025, order());
  EXPECT_FALSE(decode_member_list(mb.data(), mb.size(), order(), *mback)) << "a last_id past 1024 was taken";

  client_route_record route;
  route.hop[0] = ip("10.0.0.2");
  route.hop[1] = ip("10.0.1.2");
  std::uint8_t rb[kRouteRecordSize];
  // Takes no byte order: the record is only addresses. Two hops are set and the other 36 bytes of
  // the 44 stay zero.
  encode_route(route, rb);
  Wire wr(big());
  wr.ip("10.0.0.2").ip("10.0.1.2").zeros(36);
  EXPECT_EQ(hex(rb, sizeof rb), hex(wr.b));

  Hb_Diff_Instance_Info d{ip("10.0.0.5"), 17};
  std::uint8_t db[kDiffInstanceRecordSize];
  encode_diff_instance(d, order(), db);
  Wire wd(big());
  wd.ip("10.0.0.5").u32(17);
  EXPECT_EQ(hex(db, sizeof db), hex(wd.b));
  Hb_Diff_Instance_Info dback;
  ASSERT_TRUE(decode_diff_instance(db, sizeof db, order(), dback));
  EXPECT_EQ(dback.machinesInst, 17u);

  std::uint8_t word[4];
  encode_word_body(Hb_Adapter_Down, order(), word);
  std::int32_t v = 0;
  ASSERT_TRUE(decode_word_body(word, 4, order(), v));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(decode_word_body(word, 3, order(), v));
}

TEST_P(ClientRecords, RequestBodiesRefuseWhatIsTooShort) {
  struct Case {
    const char* what;
    BodyBytes bytes;
    std::size_t size;
  };
  NetworkBody n;
  n.network = -2;
  NetworkGraceBody g;
  g.network = 5;
  g.seconds = 12;
  SeqBody s;
  // Close to the top of the unsigned range, so a sequence number handled in fewer than 32 bits
  // would not fit.
  s.sequence = 0xFFFFFFFE;
  SubscriptionNameBody name;
  std::strcpy(name.name, "x");
  // The checks below pick these bodies by index (0, 1 and 3), so a new case belongs at the end.
  const Case cases[] = {
      {"network", encode_body(n, order()), 2},
      {"network and grace", encode_body(g, order()), 8},
      {"sequence", encode_body(s, order()), 4},
      {"name", encode_body(name, order()), 32},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes.size(), c.size) << c.what;

  NetworkBody nb;
  ASSERT_TRUE(decode_body(cases[0].bytes.data(), 2, order(), nb));
  // The 16-bit field is signed; reading it as unsigned would give 65534.
  EXPECT_EQ(nb.network, -2);
  EXPECT_FALSE(decode_body(cases[0].bytes.data(), 1, order(), nb));
  NetworkGraceBody gb;
  ASSERT_TRUE(decode_body(cases[1].bytes.data(), 8, order(), gb));
  EXPECT_EQ(gb.seconds, 12);
  EXPECT_FALSE(decode_body(cases[1].bytes.data(), 7, order(), gb));
  Wire wg(big());
  wg.u16(5).zeros(2).i32(12);
  EXPECT_EQ(hex(cases[1].bytes), hex(wg.b));
  SubscriptionNameBody sn;
  BodyBytes unterminated(32, 'a');
  EXPECT_FALSE(decode_body(unterminated.data(), 32, order(), sn)) << "a name without its NUL was taken";
  EXPECT_FALSE(decode_body(cases[3].bytes.data(), 31, order(), sn));
}

// The generated names become the suffix of each test, so a failure tells which byte order it came
// from.
INSTANTIATE_TEST_SUITE_P(BothOrders, ClientRecords, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "big_endian" : "little_endian"; });

TEST(ClientFraming, LengthWordAndTheRangesEachSideReads) {
  std::uint8_t w[4];
  encode_frame_length(12420, ByteOrder::kBig, w);
  // 12420 is 0x3084, the largest request a client may send.
  EXPECT_EQ(hex(w, 4), "00003084 ");
  EXPECT_EQ(decode_frame_length(w, ByteOrder::kBig), 12420);
  EXPECT_TRUE(request_length_acceptable(1));
  EXPECT_TRUE(request_length_acceptable(12420));
  EXPECT_FALSE(request_length_acceptable(0));
  EXPECT_FALSE(request_length_acceptable(-1));
  EXPECT_FALSE(request_length_acceptable(12421));
  // A reply carries at least the 108-byte packet header.
  EXPECT_TRUE(reply_length_acceptable(108));
  EXPECT_FALSE(reply_length_acceptable(107));
  // The largest body is a full configuration: 20 + 28 * 98352 + 3072 = 2756948. One byte more is
  // refused below.
  EXPECT_TRUE(reply_length_acceptable(108 + 2756948));
  EXPECT_FALSE(reply_length_acceptable(108 + 2756949));
}

TEST(ClientNames, AsTheDaemonLogPrintsThem) {
  EXPECT_STREQ(client_request_name(134), "HB_GET_CONFIG_INFO");
  // The leading blank is part of the printed text and must stay.
  EXPECT_STREQ(client_request_name(147), " HB_CONFIGURE_ADAPTER");
  EXPECT_STREQ(client_request_name(156), "HB_GET_ADAPTER_STATE");
  // One past the last known kind; 133 below is one before the first.
  EXPECT_STREQ(client_request_name(157), "== (Oops! Unknown Message Type) ==");
  EXPECT_STREQ(client_request_name(133), "== (Oops! Unknown Message Type) ==");
  // The full mask prints as a single name, while other combinations are listed name by name, as
  // with the three events below.
  EXPECT_EQ(client_event_name(0x107), "Hb_All_Events");
  EXPECT_EQ(client_event_name(0), "Hb_No_Event");
  EXPECT_EQ(client_event_name(Hb_Death | Hb_New_Group | Hb_Config_Update), "Hb_Death, Hb_New_Group, Hb_Config_Update");
  EXPECT_EQ(client_event_name(0x800), "== (Oops! Unknown Event Type) ==");
  EXPECT_EQ(client_subscription_type_name(5), "Hb_Network_Subscription");
  EXPECT_EQ(client_subscription_type_name(9), "== (Oops! Unknown Subscription Type(9)) ==");
  char buf[8];
  // Eight bytes hold seven characters and the NUL.
  EXPECT_STREQ(get_mon_msg_type(buf, sizeof buf, 134), "HB_GET_") << "a name longer than the buffer was not cut";
}

TEST(ServerSocketPath, BaseAndDomain) {
  EXPECT_EQ(server_socket_path(nullptr, nullptr), "/var/ha/soc/pulsar/server_socket");
  // An empty base counts as none, like a null one, and the domain is added after a dot. An empty
  // domain adds nothing, not even the dot.
  EXPECT_EQ(server_socket_path("", "d1"), "/var/ha/soc/pulsar/server_socket.d1");
  EXPECT_EQ(server_socket_path("/tmp/s", ""), "/tmp/s");
  // 100 + 1 + 7 = 108 characters leave no room for the NUL in the 108 bytes of a Linux sun_path.
  // The result is empty, since a shortened path could name another domain's socket.
  EXPECT_EQ(server_socket_path(std::string(100, 'a').c_str(), "domain1"), "")
      << "a path too long for a UNIX socket was cut to another name";
}

}  // namespace
