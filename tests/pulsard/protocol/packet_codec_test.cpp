// Guards the daemon packet on the wire: the 76-byte header in either byte order,
// fixtures written field by field; a receiver recognises the sender's order and
// reads the same values back; the unknown-address sentinel survives the other
// order; and packets with impossible lengths are refused before anything is copied.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "tests/support/wire_bytes.h"

namespace {

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

std::unique_ptr<packet_str> heartbeat() {
  auto p = std::make_unique<packet_str>();
  std::memset(p.get(), 0, sizeof *p);
  p->Treceive = {3, 128};
  p->kind = HEART_BEAT;
  p->len = 4;
  p->vers = {1, 14};
  p->from_id = {{ip("10.0.0.1"), 0x28000001}};
  p->from_group = {{ip("10.0.0.3"), 0x28000002}};
  p->to_id = {{ip("10.0.0.2"), 0x28000003}};
  p->to_group = {{0, 0}};
  p->requestor = ip("10.0.0.1");
  p->reserved = 0x61234567;
  p->status = 1;
  p->origin.server = {7, 2, 0x01020304};
  std::memcpy(p->message, "ABCD", 4);
  return p;
}

std::vector<std::uint8_t> heartbeat_bytes(bool big) {
  Wire w(big);
  w.i32(3).i32(128).i32(10).i32(4).u16(1).u16(14);
  w.ip("10.0.0.1").u32(0x28000001).ip("10.0.0.3").u32(0x28000002).ip("10.0.0.2").u32(0x28000003).u32(0).u32(0);
  w.ip("10.0.0.1").u32(0x61234567).u32(1).u32(7).u32(2).u32(0x01020304);
  w.raw({'A', 'B', 'C', 'D'});
  return w.b;
}

class PacketBothOrders : public ::testing::TestWithParam<bool> {
 protected:
  ByteOrder order() const { return GetParam() ? ByteOrder::kBig : ByteOrder::kLittle; }
};

TEST_P(PacketBothOrders, HeaderAndBodyAreTheDocumentedBytesAndReadBack) {
  auto p = heartbeat();
  std::vector<std::uint8_t> out(PACKET_MAX_SIZE);
  std::size_t n = encode_packet(*p, order(), out.data(), out.size());
  ASSERT_EQ(n, 80u);
  out.resize(n);
  EXPECT_EQ(hex(out), hex(heartbeat_bytes(GetParam()))) << "a peer would read other header bytes";

  auto back = std::make_unique<packet_str>();
  ByteOrder sender;
  ASSERT_EQ(decode_packet(out.data(), out.size(), *back, sender), PacketError::kNone);
  EXPECT_EQ(sender, order());
  EXPECT_EQ(get_packet_endian(out.data(), out.size()), order() == kHostOrder ? 1234 : 4321);
  EXPECT_EQ(back->kind, HEART_BEAT);
  EXPECT_EQ(back->len, 4);
  EXPECT_EQ(back->vers.major, 1);
  EXPECT_EQ(back->vers.minor, 14);
  EXPECT_EQ(back->Treceive.tv_sec, 3);
  EXPECT_EQ(back->Treceive.tv_usec, 128);
  EXPECT_TRUE(back->from_id == p->from_id) << "address word kept, instance word converted";
  EXPECT_TRUE(back->from_group == p->from_group);
  EXPECT_TRUE(back->to_id == p->to_id);
  EXPECT_TRUE(back->to_group == p->to_group);
  EXPECT_EQ(back->requestor, p->requestor);
  EXPECT_EQ(back->reserved, 0x61234567u);
  EXPECT_EQ(back->status, 1);
  EXPECT_EQ(back->origin.server.machinesId, 7u);
  EXPECT_EQ(back->origin.server.fromOffset, 2u);
  EXPECT_EQ(back->origin.server.machinesInst, 0x01020304u);
  EXPECT_EQ(std::memcmp(back->message, "ABCD", 4), 0);
}

TEST_P(PacketBothOrders, UnknownAddressSentinelSurvivesEitherOrder) {
  auto p = heartbeat();
  p->from_id.w[0] = UNKNOWN_IP_ADDR;
  std::uint8_t out[PACKET_HEADER_SIZE];
  encode_packet_header(*p, order(), out);
  const std::uint8_t le[4] = {0xFE, 0xFF, 0xFF, 0xFF}, be[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(hex(out + 20, 4), hex(GetParam() ? be : le, 4)) << "the sentinel travels in the sender's order";
  auto back = std::make_unique<packet_str>();
  ByteOrder sender;
  ASSERT_EQ(decode_packet_header(out, sizeof out, *back, sender), PacketError::kNone);
  EXPECT_EQ(back->from_id.w[0], UNKNOWN_IP_ADDR);
  EXPECT_EQ(back->from_group.w[0], ip("10.0.0.3")) << "every other address word passes unchanged";
}

INSTANTIATE_TEST_SUITE_P(Orders, PacketBothOrders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST(PacketCodec, ForeignHeartbeatIsRecognisedByItsKindAndVersion) {
  // Kind 10, version 1.14, written by a host of the other order.
  Wire w(kHostOrder == ByteOrder::kLittle);
  w.i32(0).i32(0).i32(10).i32(0).u16(1).u16(14).zeros(56);
  ASSERT_EQ(w.size(), 76u);
  std::uint32_t kind_as_read;
  std::memcpy(&kind_as_read, w.b.data() + 8, 4);
  EXPECT_EQ(kind_as_read, 0x0A000000u) << "read in the host's order the kind has its upper bits set";
  EXPECT_EQ(get_packet_endian(w.b.data(), w.size()), 4321);
  auto back = std::make_unique<packet_str>();
  ByteOrder sender;
  ASSERT_EQ(decode_packet(w.b.data(), w.size(), *back, sender), PacketError::kNone);
  EXPECT_EQ(sender, other_order(kHostOrder));
  EXPECT_EQ(back->kind, 10);
  EXPECT_EQ(back->vers.minor, 14);
}

TEST(PacketCodec, ImpossiblePacketsAreRefused) {
  auto base = heartbeat_bytes(kHostOrder == ByteOrder::kBig);
  auto with_len = [&](std::int32_t len, std::size_t cut) {
    auto b = base;
    store_u32(b.data() + 12, static_cast<std::uint32_t>(len), kHostOrder);
    b.resize(cut);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    PacketError want;
  } cases[] = {
      {"empty datagram", {}, PacketError::kTooShort},
      {"75 bytes", std::vector<std::uint8_t>(base.begin(), base.begin() + 75), PacketError::kTooShort},
      {"negative length", with_len(-1, 80), PacketError::kBadLength},
      {"length beyond the largest body", with_len(12345, 80), PacketError::kBadLength},
      {"length beyond what arrived", with_len(5, 80), PacketError::kTruncated},
      {"header alone announcing a body", with_len(4, 76), PacketError::kTruncated},
      {"the largest body, complete", with_len(12344, 76), PacketError::kTruncated},
      {"header only, no body", with_len(0, 76), PacketError::kNone},
  };
  for (auto& c : cases) {
    auto out = std::make_unique<packet_str>();
    ByteOrder sender;
    EXPECT_EQ(decode_packet(c.bytes.data(), c.bytes.size(), *out, sender), c.want) << c.what;
  }
  std::vector<std::uint8_t> full(PACKET_MAX_SIZE, 0);
  std::memcpy(full.data(), base.data(), PACKET_HEADER_SIZE);
  store_u32(full.data() + 12, 12344, kHostOrder);
  auto out = std::make_unique<packet_str>();
  ByteOrder sender;
  EXPECT_EQ(decode_packet(full.data(), full.size(), *out, sender), PacketError::kNone) << "12420 bytes in all fit";

  auto p = heartbeat();
  p->len = 12345;
  std::vector<std::uint8_t> buf(PACKET_MAX_SIZE + 10);
  EXPECT_EQ(encode_packet(*p, kHostOrder, buf.data(), buf.size()), 0u) << "never build an oversized packet";
  p->len = 4;
  EXPECT_EQ(encode_packet(*p, kHostOrder, buf.data(), 79), 0u) << "nor write past the caller's buffer";
}

TEST(PacketCodec, HeaderCopyIgnoresNullPointers) {
  auto a = heartbeat();
  auto b = std::make_unique<packet_str>();
  std::memset(b.get(), 0, sizeof *b);
  server_msg_hdr_cpy(nullptr, a.get());
  server_msg_hdr_cpy(b.get(), nullptr);
  EXPECT_EQ(b->kind, 0);
  server_msg_hdr_cpy(b.get(), a.get());
  EXPECT_EQ(b->kind, HEART_BEAT);
  EXPECT_EQ(b->origin.server.machinesInst, 0x01020304u);
  EXPECT_EQ(b->message[0], 0) << "only the header is copied";
}

}  // namespace
