// Guards the wire records of the connectivity messages: group records are packed
// exactly when they may be (118 non-zero bytes: 248 bytes; 119: 272 unpacked; node
// 2048 always unpacked), bodies of the other byte order decode to the same values,
// malformed bodies stop the walk at the first bad record with the reason, and the
// adapter configuration, fragment and routing records have their stated sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pulsard/connectivity/adapter_configuration_codec.h"
#include "pulsard/connectivity/commit_fragment_codec.h"
#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/group_connections_codec.h"
#include "hb_common/types/id_codec.h"
#include "tests/support/wire_bytes.h"

namespace {

// Bits run from the high end of each byte: node n is bit 0x80 >> (n % 8) of byte n / 8, so node 9
// is 0x40 in byte 1 and node 2048 is 0x80 in byte 256. The memset matters because the bits are
// ORed in.
group_nodes record(std::uint32_t gid_addr, int offset, std::initializer_list<int> nodes) {
  group_nodes g;
  std::memset(&g, 0, sizeof g);
  g.group_id = GSgid_t{{gid_addr, 0x40000007}};
  g.adapter_index = static_cast<std::uint8_t>(offset);
  for (int n : nodes) g.nodes[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
  return g;
}

// Only the number of non-zero bytes counts towards packing, so one bit in each is enough. The
// bytes are filled from 0 upwards, which keeps byte 256, the one of node 2048, clear for the
// counts used here.
group_nodes record_with_bytes(int nonzero_bytes) {
  group_nodes g = record(0x0101010A, 0, {});
  for (int b = 0; b < nonzero_bytes; ++b) g.nodes[b] = 0x01;
  return g;
}

// Encodes a message of this one record and takes the header off, so the result is the record's
// size on the wire, padding included.
std::size_t encoded_size(const group_nodes& g) {
  group_connections_header h{};
  return encode_group_connections(h, {g}, true).size() - kGroupConnectionsHeaderSize;
}

TEST(GroupConnections, RecordsArePackedExactlyWhenTheyMayBe) {
  EXPECT_EQ(encoded_size(record_with_bytes(118)), 248u) << "118 non-zero bytes must pack to 12 + 236";
  EXPECT_EQ(encoded_size(record_with_bytes(119)), 272u) << "119 non-zero bytes must travel unpacked";
  // One entry costs two bytes, the bitmap byte and its index: 12 + 2 = 14, padded to 16.
  EXPECT_EQ(encoded_size(record_with_bytes(1)), 16u);
  // Node 2048 lies in bitmap byte 2048 / 8 = 256, one more than an 8-bit index can name, so a
  // single node is enough to force the full form.
  EXPECT_EQ(encoded_size(record(0x0101010A, 0, {2048})), 272u) << "node 2048 has no one-byte index";
  EXPECT_EQ(encoded_size(record(0x0101010A, 0, {})), 272u) << "an empty record packs nothing";
}

TEST(GroupConnections, BothByteOrdersDecodeToTheSameRecords) {
  for (bool big : {false, true}) {
    // One packed record (len 20: nodes 1 and 9 in two bytes) followed by an unpacked one.
    Wire w(big);
    // The message length counts the 28-byte header too: 28 + 20 + 272 = 320.
    w.u32(77).i32(28 + 20 + 272).i32(2).ip("10.1.0.4").u32(0x40000001).ip("10.1.0.4").u32(0x40000002);
    // After the 12 fixed bytes come the two bitmap bytes and then their two indexes, 0 and 1. That
    // makes 16 bytes, and four more of padding make 20, so a reader that steps by the entry count
    // instead of the length misses the next record.
    w.ip("10.1.0.4").u32(0x40000002).u8(0).u8(20).u8(1).u8(2).u8(0x40).u8(0x40).u8(0).u8(1).zeros(4);
    // The length byte cannot hold 272 and carries 272 - 256 = 16, so the reader must take the size
    // of an unpacked record from its form. The bitmap is 257 bytes, 0x20 (node 2) and 256 zeros,
    // followed by three of padding.
    w.u32(DISABLED_IP_ADDR).u32(0x40000003).u8(1).u8(16).u8(0).u8(1).u8(0x20).zeros(256).zeros(3);
    GroupConnectionsReader r(w.b.data(), w.size(), big ? ByteOrder::kBig : ByteOrder::kLittle);
    group_connections_header h;
    ASSERT_EQ(r.header(h), GroupConnectionsError::kNone);
    EXPECT_EQ(h.serial_number, 77u);
    EXPECT_EQ(h.group_count, 2);
    EXPECT_EQ(h.group_id.w[1], 0x40000002u);
    group_nodes g;
    ASSERT_TRUE(r.next(g));
    EXPECT_EQ(g.packed, 1);
    EXPECT_EQ(g.nodes[0], 0x40) << "node 1";
    EXPECT_EQ(g.nodes[1], 0x40) << "node 9";
    ASSERT_TRUE(r.next(g)) << "the second record does not start 20 bytes after the packed one";
    EXPECT_EQ(g.group_id.w[0], DISABLED_IP_ADDR);
    EXPECT_EQ(g.group_id.w[1], 0x40000003u);
    EXPECT_EQ(g.adapter_index, 1);
    EXPECT_EQ(g.nodes[0], 0x20);
    // next() returns false at the regular end as well as at a bad record; only error() tells the
    // two apart.
    EXPECT_FALSE(r.next(g));
    EXPECT_EQ(r.error(), GroupConnectionsError::kNone);

    std::vector<std::uint8_t> host;
    ASSERT_TRUE(group_connections_to_host_order(w.b.data(), w.size(), big ? ByteOrder::kBig : ByteOrder::kLittle, host));
    GroupConnectionsReader again(host.data(), host.size(), kHostOrder);
    ASSERT_EQ(again.header(h), GroupConnectionsError::kNone);
    EXPECT_EQ(h.serial_number, 77u) << "the relay copy does not read back in host order";
    ASSERT_TRUE(again.next(g));
    EXPECT_EQ(g.group_id.w[1], 0x40000002u);
  }
}

TEST(GroupConnections, MalformedBodiesStopAtTheFirstBadRecord) {
  // An expected error given as {} is the enumerator of value zero. The records are walked only
  // where the expected header error equals kNone.
  struct Case {
    const char* name;
    std::function<void(Wire&)> records;
    int count;
    int msg_len_delta;
    GroupConnectionsError header_error;
    GroupConnectionsError record_error;
    int good_before;
  };
  // Writes the fields as given, without making them agree, and pads with zeros up to len. A len of
  // 12 leaves the fixed part alone.
  auto packed = [](Wire& w, std::uint8_t len, std::uint8_t packed_value, std::uint8_t entries) {
    w.ip("10.1.0.4").u32(1).u8(0).u8(len).u8(packed_value).u8(entries);
    w.zeros(len > 12 ? len - 12 : 0);
  };
  // The numbers sit just past what fits: three entries need 12 + 6 = 18 bytes of a 16-byte record,
  // and the second record marked unpacked needs 272 bytes where 16 are left. In the last two cases
  // the first record is good and must still be delivered.
  const std::vector<Case> cases = {
      {"count above 520", [](Wire&) {}, 521, 0, GroupConnectionsError::kBadGroupCount, {}, 0},
      {"negative count", [](Wire&) {}, -1, 0, GroupConnectionsError::kBadGroupCount, {}, 0},
      {"length beyond the packet", [](Wire&) {}, 0, 4, GroupConnectionsError::kBadMessageLength, {}, 0},
      {"packed value 5", [&](Wire& w) { packed(w, 16, 5, 1); }, 1, 0, {}, GroupConnectionsError::kBadPacked, 0},
      {"packed length 12", [&](Wire& w) { packed(w, 12, 1, 0); }, 1, 0, {}, GroupConnectionsError::kBadGroupLength, 0},
      {"entries beyond the record", [&](Wire& w) { packed(w, 16, 1, 3); }, 1, 0, {},
       GroupConnectionsError::kEntriesTooLarge, 0},
      {"second record past the end", [&](Wire& w) { packed(w, 16, 1, 1); packed(w, 16, 0, 1); }, 2, 0, {},
       GroupConnectionsError::kRecordTooFar, 1},
      {"more records counted than sent", [&](Wire& w) { packed(w, 16, 1, 1); }, 2, 0, {},
       GroupConnectionsError::kRecordTooFar, 1},
  };
  for (const Case& c : cases) {
    Wire body(false);
    c.records(body);
    Wire w(false);
    w.u32(1).i32(static_cast<std::int32_t>(28 + body.size()) + c.msg_len_delta).i32(c.count);
    w.ip("10.1.0.4").u32(1).ip("10.1.0.4").u32(1).raw(body.b);
    GroupConnectionsReader r(w.b.data(), w.size(), ByteOrder::kLittle);
    group_connections_header h;
    ASSERT_EQ(r.header(h), c.header_error) << c.name;
    if (c.header_error != GroupConnectionsError::kNone) continue;
    group_nodes g;
    int good = 0;
    while (r.next(g)) ++good;
    EXPECT_EQ(good, c.good_before) << c.name;
    EXPECT_EQ(r.error(), c.record_error) << c.name;
  }
}

// The record to drop stands between two that stay, so the last one has to move up, and both the
// count and the message length in the header must follow.
TEST(GroupConnections, TrimmingDropsOnlyTheHighOffsets) {
  group_connections_header h{};
  auto body = encode_group_connections(h, {record(1, 3, {1}), record(2, 20, {2}), record(3, 15, {3, 4})}, true);
  group_connectivity_trim_offsets(body, 16);
  GroupConnectionsReader r(body.data(), body.size(), kHostOrder);
  ASSERT_EQ(r.header(h), GroupConnectionsError::kNone);
  EXPECT_EQ(h.group_count, 2);
  EXPECT_EQ(static_cast<std::size_t>(h.msg_len), body.size());
  group_nodes g;
  ASSERT_TRUE(r.next(g));
  EXPECT_EQ(g.adapter_index, 3);
  ASSERT_TRUE(r.next(g));
  EXPECT_EQ(g.adapter_index, 15);
  EXPECT_FALSE(r.next(g));
}

TEST(AdapterConfiguration, SizesByFormAndBothByteOrders) {
  auto msg = std::make_unique<adapter_configuration_hdr>();
  std::memset(msg.get(), 0, sizeof *msg);
  msg->gid = GSgid_t{{0x0401010A, 0x40000009}};
  msg->serial_number = 12;
  msg->config.last_node = 2;
  msg->config.max_networks = 48;
  for (int i = 0; i < 3; ++i) msg->config.node[i].defined = msg->config.node[i].address = 0x0101010A + (i << 24);
  // last_node is the highest index, not a count: 2 means three entries, 20 + 3 * 32 = 116 bytes.
  EXPECT_EQ(sizeof_adapter_configuration_msg(*msg, version{1, 14}), 116);
  EXPECT_EQ(encode_adapter_configuration(*msg).size(), 116u);
  EXPECT_EQ(sizeof_adapter_configuration_msg(*msg, version{1, 6}), 76);
  // The old form is encoded from config16, so it has to be filled from config before old_form is
  // set and the message encoded.
  config_array_to_config_array_16(msg->config, msg->config16);
  msg->old_form = true;
  EXPECT_EQ(encode_adapter_configuration(*msg).size(), 76u);

  Wire w(true);
  w.ip("10.1.1.4").u32(0x40000009).u32(12).i32(0).i32(48);
  w.text("en0", 16).u32(48).u16(0).u16(0).ip("10.1.1.1").ip("10.1.1.9");
  auto back = std::make_unique<adapter_configuration_hdr>();
  ASSERT_TRUE(decode_adapter_configuration(w.b.data(), w.size(), ByteOrder::kBig, version{1, 14}, *back));
  EXPECT_EQ(back->serial_number, 12u);
  EXPECT_EQ(back->gid.w[1], 0x40000009u);
  EXPECT_EQ(back->config.last_node, 0);
  EXPECT_EQ(back->config.node[0].adapter, 48u);
  EXPECT_FALSE(decode_adapter_configuration(w.b.data(), w.size() - 1, ByteOrder::kBig, version{1, 14}, *back))
      << "a truncated configuration was accepted";
  Wire bad(false);
  // A last_node of 64 claims 65 entries.
  bad.ip("10.1.1.4").u32(1).u32(1).i32(64).i32(48);
  EXPECT_FALSE(decode_adapter_configuration(bad.b.data(), bad.size(), ByteOrder::kLittle, version{1, 14}, *back))
      << "a configuration of 65 entries was accepted";
}

TEST(CommitFragmentRecords, LengthsFromTheWireAreChecked) {
  Wire w(true);
  // Offset, piece length and total size, then the piece itself: four bytes at 5120 of 6000.
  w.u32(5120).u32(4).u32(6000).raw({1, 2, 3, 4});
  commit_fragment_hdr h{};
  const std::uint8_t* piece = nullptr;
  ASSERT_TRUE(decode_commit_fragment(w.b.data(), w.size(), ByteOrder::kBig, h, piece));
  EXPECT_EQ(h.init_byte_offset, 5120u);
  EXPECT_EQ(h.tot_bytes, 6000u);
  EXPECT_EQ(piece[3], 4);
  EXPECT_FALSE(decode_commit_fragment(w.b.data(), w.size() - 1, ByteOrder::kBig, h, piece))
      << "a piece longer than the packet was accepted";
  Wire ack(false);
  ack.u32(101);
  commit_fragment_ack a{};
  EXPECT_FALSE(decode_commit_fragment_ack(ack.b.data(), ack.size(), ByteOrder::kLittle, a)) << "101 intervals accepted";
  Wire ack2(false);
  // Two intervals are announced, but only one pair of numbers follows.
  ack2.u32(2).u32(0).u32(5120);
  EXPECT_FALSE(decode_commit_fragment_ack(ack2.b.data(), ack2.size(), ByteOrder::kLittle, a))
      << "an acknowledgement listing more intervals than it holds was accepted";
}

TEST(DaemonRoutingRecords, StagesAndBounds) {
  // The fixed part is 56 bytes before the destinations and 4 for the size after them. At most four
  // destinations are written whatever the count says, and size is independent of payload, so
  // either field can claim more than is there.
  auto request = [](std::uint32_t nodes, std::int32_t size, std::size_t payload) {
    Wire w(false);
    w.u32(7001).i32(3).u32(1).zeros(40).u32(nodes);
    for (std::uint32_t i = 0; i < nodes && i < 4; ++i) w.i32(static_cast<std::int32_t>(i + 1));
    w.i32(size).zeros(payload);
    return w;
  };
  struct Case {
    std::uint32_t nodes;
    std::int32_t size;
    std::size_t payload;
    DaemonRoutingDecode want;
  };
  // 9995 is the largest size accepted. The payload of 9996 bytes is sent in full, so that refusal
  // comes from the bound and not from a short packet.
  for (const Case& c : {Case{2, 9995, 9995, DaemonRoutingDecode::kOk}, Case{2, 9996, 9996, DaemonRoutingDecode::kBadSize},
                        Case{2, 0, 0, DaemonRoutingDecode::kBadSize}, Case{0, 1, 1, DaemonRoutingDecode::kBadNodeCount},
                        Case{2049, 1, 1, DaemonRoutingDecode::kBadNodeCount},
                        Case{3, 10, 10, DaemonRoutingDecode::kOk}, Case{2, 10, 9, DaemonRoutingDecode::kTruncatedPayload}}) {
    Wire w = request(c.nodes, c.size, c.payload);
    daemon_routing_request req;
    std::uint32_t n = 0;
    std::int32_t size = 0;
    EXPECT_EQ(decode_daemon_routing(w.b.data(), w.size(), ByteOrder::kLittle, req, n, size), c.want)
        << c.nodes << " nodes, size " << c.size;
  }
  Wire w = request(3, 10, 10);
  daemon_routing_request req;
  std::uint32_t n = 0;
  std::int32_t size = 0;
  ASSERT_EQ(decode_daemon_routing(w.b.data(), w.size(), ByteOrder::kLittle, req, n, size), DaemonRoutingDecode::kOk);
  // Leaves out the middle destination, as when only some of them lie beyond the next hop: 60 + 8 +
  // 10 = 78 bytes, against 82 received.
  const auto again = encode_daemon_routing(req, {req.dest_nodes[0], req.dest_nodes[2]});
  EXPECT_EQ(again.size(), 60u + 4 * 2 + 10) << "a forwarded request is not 60 + 4n + size bytes";
}

}  // namespace
