// Guards the records that daemon packet bodies carry: member lists, node
// connectivity lists, configurations (both forms), node sets and auxiliary records,
// byte for byte in either order, and the refusal of counts and lengths that would
// index past their arrays or run past the received bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pulsard/protocol/aux_record.h"
#include "hb_common/types/config_array_codec.h"
#include "hb_common/types/gsid_array_codec.h"
#include "pulsard/protocol/node_bitmap_codec.h"
#include "tests/support/wire_bytes.h"

namespace {

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

class Records : public ::testing::TestWithParam<bool> {
 protected:
  bool big() const { return GetParam(); }
  ByteOrder order() const { return big() ? ByteOrder::kBig : ByteOrder::kLittle; }

  template <typename F>
  std::vector<std::uint8_t> encode(F f, std::size_t cap = 9000) {
    std::vector<std::uint8_t> buf(cap);
    ByteWriter w(buf.data(), buf.size(), order());
    EXPECT_TRUE(f(w));
    buf.resize(w.position());
    return buf;
  }
};

TEST_P(Records, MemberListPrefixAndFullForms) {
  auto a = std::make_unique<GSid_array>();
  clear_GSid_array(*a);
  add_id_to_GSid_array(*a, {{ip("10.0.0.1"), 0x28000001}});
  add_id_to_GSid_array(*a, {{UNKNOWN_IP_ADDR, 0x28000002}});
  auto bytes = encode([&](ByteWriter& w) { return encode_gsid_array(w, *a, GSidArrayForm::kUsedPrefix); });
  Wire want(big());
  want.i32(1).ip("10.0.0.1").u32(0x28000001).u32(UNKNOWN_IP_ADDR).u32(0x28000002);
  EXPECT_EQ(hex(bytes), hex(want.b));

  auto full = encode([&](ByteWriter& w) { return encode_gsid_array(w, *a, GSidArrayForm::kFull); });
  EXPECT_EQ(full.size(), kGSidArrayFullSize);
  EXPECT_EQ(hex(full.data(), want.size()), hex(want.b));

  for (auto form : {GSidArrayForm::kUsedPrefix, GSidArrayForm::kFull}) {
    auto& b = form == GSidArrayForm::kFull ? full : bytes;
    auto back = std::make_unique<GSid_array>();
    ByteReader r(b.data(), b.size(), order());
    ASSERT_TRUE(decode_gsid_array(r, *back, form));
    EXPECT_EQ(r.remaining(), 0u);
    ASSERT_EQ(back->last_id, 1);
    EXPECT_TRUE(back->id[0] == a->id[0]);
    EXPECT_TRUE(back->id[1] == a->id[1]) << "the unknown-address sentinel reads back in either order";
  }
}

TEST_P(Records, NodeConnectivityListSwapsBothWordsOfItsFirstEntry) {
  auto a = std::make_unique<GSid_array>();
  clear_GSid_array(*a);
  add_id_to_GSid_array(*a, {{0x00000005, 0x00000030}});  // two numbers
  add_id_to_GSid_array(*a, {{ip("10.0.0.7"), 0x28000009}});
  auto bytes = encode([&](ByteWriter& w) { return encode_ncm_list(w, *a, GSidArrayForm::kUsedPrefix); });
  Wire want(big());
  want.i32(1).u32(5).u32(0x30).ip("10.0.0.7").u32(0x28000009);
  EXPECT_EQ(hex(bytes), hex(want.b));
  auto back = std::make_unique<GSid_array>();
  ByteReader r(bytes.data(), bytes.size(), order());
  ASSERT_TRUE(decode_ncm_list(r, *back, GSidArrayForm::kUsedPrefix));
  EXPECT_EQ(back->id[0].w[0], 5u);
  EXPECT_EQ(back->id[0].w[1], 0x30u);
  EXPECT_EQ(back->id[1].w[0], ip("10.0.0.7"));
}

config_entry entry(const char* type, std::uint32_t adapter, std::int16_t net, const char* defined, const char* addr) {
  config_entry e{};
  std::strncpy(e.type, type, sizeof e.type - 1);
  e.adapter = adapter;
  e.network = net;
  e.defined = ip(defined);
  e.address = ip(addr);
  return e;
}

TEST_P(Records, ConfigurationsInBothForms) {
  config_array c{};
  c.last_node = 1;
  c.max_networks = 48;
  c.node[0] = entry("eth0", 3 * 48 + 1, 1, "10.0.0.3", "10.0.0.3");
  c.node[1] = entry("eth1", 4 * 48 + 1, 1, "10.0.0.4", "10.0.9.9");
  auto bytes = encode([&](ByteWriter& w) { return encode_config_array(w, c, ConfigForm::kUsedPrefix); });
  Wire want(big());
  want.i32(1).i32(48);
  want.text("eth0", 16).u32(145).u16(1).zeros(2).ip("10.0.0.3").ip("10.0.0.3");
  want.text("eth1", 16).u32(193).u16(1).zeros(2).ip("10.0.0.4").ip("10.0.9.9");
  EXPECT_EQ(hex(bytes), hex(want.b));
  config_array back{};
  ByteReader r(bytes.data(), bytes.size(), order());
  ASSERT_TRUE(decode_config_array(r, back, ConfigForm::kUsedPrefix));
  EXPECT_EQ(back.last_node, 1);
  EXPECT_STREQ(back.node[1].type, "eth1");
  EXPECT_EQ(back.node[1].adapter, 193u);
  EXPECT_EQ(back.node[1].address, ip("10.0.9.9"));
  auto full = encode([&](ByteWriter& w) { return encode_config_array(w, c, ConfigForm::kFull); });
  EXPECT_EQ(full.size(), kConfigArrayFullSize);

  config_array_16 c16{};
  config_array_to_config_array_16(c, c16);
  auto b16 = encode([&](ByteWriter& w) { return encode_config_array_16(w, c16, ConfigForm::kUsedPrefix); });
  Wire want16(big());
  want16.i32(1);
  want16.text("eth0", 8).u16(3 * 16 + 1).u16(1).ip("10.0.0.3").ip("10.0.0.3");
  want16.text("eth1", 8).u16(4 * 16 + 1).u16(1).ip("10.0.0.4").ip("10.0.9.9");
  EXPECT_EQ(hex(b16), hex(want16.b));
  config_array_16 back16{};
  ByteReader r16(b16.data(), b16.size(), order());
  ASSERT_TRUE(decode_config_array_16(r16, back16, ConfigForm::kUsedPrefix));
  EXPECT_EQ(back16.node[1].adapter, 4 * 16 + 1);
}

TEST_P(Records, NodeSetsAndAuxiliaryRecords) {
  node_bitmap b;
  clear_bitmap(b);
  add_node_to_bitmap(0, b);
  add_node_to_bitmap(9, b);
  add_node_to_bitmap(2048, b);
  auto bytes = encode([&](ByteWriter& w) { return encode_node_bitmap(w, b); });
  ASSERT_EQ(bytes.size(), kNodeBitmapWireSize);
  Wire head(big());
  head.i32(0).i32(2048).i32(3);
  EXPECT_EQ(hex(bytes.data(), 12), hex(head.b));
  EXPECT_EQ(bytes[12], 0x80) << "node 0 is the top bit of byte 0";
  EXPECT_EQ(bytes[13], 0x40) << "node 9 is bit 6 of byte 1";
  EXPECT_EQ(bytes[12 + 256], 0x80) << "node 2048";
  node_bitmap back;
  ByteReader r(bytes.data(), bytes.size(), order());
  ASSERT_TRUE(decode_node_bitmap(r, back));
  EXPECT_TRUE(node_is_in_bitmap(9, back));
  EXPECT_EQ(back.num_set, 3);

  auto run = encode([&](ByteWriter& w) {
    return append_aux_grace_interval(w, timeval{2, 500000}) && append_aux_prev_stable(w, true) &&
           append_aux_nak_info(w, 0x01020304);
  });
  Wire want(big());
  // The previous-stable record is 12 bytes with its flag at byte 8.
  want.i32(1).i32(16).i32(2).i32(500000).i32(2).i32(12).u8(1).u8(0).u8(0).u8(0).i32(3).i32(12).u32(0x01020304);
  EXPECT_EQ(hex(run), hex(want.b));
  AuxRecordWalker walk(run.data(), run.size(), order());
  aux_record rec;
  ASSERT_TRUE(walk.next(rec));
  timeval g;
  ASSERT_TRUE(aux_grace_interval(rec, order(), g));
  EXPECT_EQ(g.tv_sec, 2);
  EXPECT_EQ(g.tv_usec, 500000);
  ASSERT_TRUE(walk.next(rec));
  EXPECT_EQ(rec.type, PTC_IN_PREV_STABLE);
  EXPECT_EQ(rec.len, 12) << "a previous-stable record that is not 12 bytes long misleads the member's check";
  bool flag = false;
  ASSERT_TRUE(aux_prev_stable_flag(rec, flag));
  EXPECT_TRUE(flag);
  const aux_record bare{PTC_IN_PREV_STABLE, 8, nullptr, 0};
  EXPECT_FALSE(aux_prev_stable_flag(bare, flag)) << "a record without the flag byte gives no flag";
  ASSERT_TRUE(walk.next(rec));
  std::uint32_t info;
  ASSERT_TRUE(aux_nak_info(rec, order(), info));
  EXPECT_EQ(info, 0x01020304u);
  EXPECT_FALSE(walk.next(rec));
  EXPECT_FALSE(walk.malformed());
}

INSTANTIATE_TEST_SUITE_P(Orders, Records, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST(RecordsMalformed, CountsAndLengthsFromPeersAreBounded) {
  auto decodes = [](const Wire& w, auto decode) {
    ByteReader r(w.b.data(), w.b.size(), ByteOrder::kLittle);
    return decode(r);
  };
  auto gsid = [](ByteReader& r) {
    auto a = std::make_unique<GSid_array>();
    return decode_gsid_array(r, *a, GSidArrayForm::kUsedPrefix);
  };
  auto config = [](ByteReader& r) {
    config_array c{};
    return decode_config_array(r, c, ConfigForm::kUsedPrefix);
  };
  auto config16 = [](ByteReader& r) {
    config_array_16 c{};
    return decode_config_array_16(r, c, ConfigForm::kUsedPrefix);
  };
  auto bitmap = [](ByteReader& r) {
    node_bitmap b;
    return decode_node_bitmap(r, b);
  };
  struct Case {
    const char* what;
    Wire bytes;
    std::function<bool(ByteReader&)> decode;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, std::function<void(Wire&)> f, std::function<bool(ByteReader&)> d) {
    Wire w(false);
    f(w);
    cases.push_back({what, w, d});
  };
  add("member list index 1025", [](Wire& w) { w.i32(1025).zeros(8 * 1026); }, gsid);
  add("member list index -2", [](Wire& w) { w.i32(-2); }, gsid);
  add("member list longer than the bytes", [](Wire& w) { w.i32(3).zeros(8 * 3); }, gsid);
  add("configuration index 64", [](Wire& w) { w.i32(64).i32(48).zeros(32 * 65); }, config);
  add("configuration index 255 (a node index, not an entry index)", [](Wire& w) { w.i32(255).i32(48).zeros(32 * 256); },
      config);
  add("configuration cut inside an entry", [](Wire& w) { w.i32(0).i32(48).zeros(31); }, config);
  add("configuration without its header", [](Wire& w) { w.i32(0); }, config);
  add("16-bit configuration index 64", [](Wire& w) { w.i32(64).zeros(20 * 65); }, config16);
  add("node set first 2050", [](Wire& w) { w.i32(2050).i32(-1).i32(0).zeros(260); }, bitmap);
  add("node set last 2049", [](Wire& w) { w.i32(0).i32(2049).i32(1).zeros(260); }, bitmap);
  add("node set count -1", [](Wire& w) { w.i32(0).i32(0).i32(-1).zeros(260); }, bitmap);
  add("node set cut short", [](Wire& w) { w.i32(0).i32(0).i32(1).zeros(100); }, bitmap);
  for (auto& c : cases) EXPECT_FALSE(decodes(c.bytes, c.decode)) << c.what << " was accepted";

  Wire ok(false);
  ok.i32(1024).zeros(8 * 1025);
  EXPECT_TRUE(decodes(ok, gsid)) << "1025 members are a full group";
  Wire ok_config(false);
  ok_config.i32(63).i32(48).zeros(32 * 64);
  EXPECT_TRUE(decodes(ok_config, config)) << "64 entries are a full configuration";

  Wire type(false);
  type.i32(0).i32(48).raw(std::vector<std::uint8_t>(16, 'T')).zeros(16);
  ByteReader r(type.b.data(), type.b.size(), ByteOrder::kLittle);
  config_array c{};
  ASSERT_TRUE(decode_config_array(r, c, ConfigForm::kUsedPrefix));
  EXPECT_EQ(std::strlen(c.node[0].type), 15u) << "an unterminated type name comes out terminated";
}

TEST(RecordsMalformed, AuxiliaryRunsWithBadLengthsEndTheWalk) {
  struct Case {
    const char* what;
    Wire bytes;
    int good_records;
  };
  auto w = [] { return Wire(false); };
  std::vector<Case> cases;
  {
    Wire b = w();
    b.i32(2).i32(4);
    cases.push_back({"length below the header", b, 0});
  }
  {
    Wire b = w();
    b.i32(2).i32(8).i32(1).i32(40).zeros(8);
    cases.push_back({"second record reaching past the body", b, 1});
  }
  {
    Wire b = w();
    b.i32(2).i32(8).i32(1);
    cases.push_back({"a trailing half header", b, 1});
  }
  {
    Wire b = w();
    b.i32(1).i32(0x7FFFFFFF);
    cases.push_back({"huge length", b, 0});
  }
  for (auto& c : cases) {
    AuxRecordWalker walk(c.bytes.b.data(), c.bytes.size(), ByteOrder::kLittle);
    aux_record rec;
    int n = 0;
    for (int guard = 0; guard < 10 && walk.next(rec); ++guard) ++n;
    EXPECT_EQ(n, c.good_records) << c.what;
    EXPECT_TRUE(walk.malformed()) << c.what << ": the packet must be marked malformed";
  }
  Wire short_grace(false);
  short_grace.i32(1).i32(12).i32(2);
  AuxRecordWalker walk(short_grace.b.data(), short_grace.size(), ByteOrder::kLittle);
  aux_record rec;
  ASSERT_TRUE(walk.next(rec));
  timeval g;
  EXPECT_FALSE(aux_grace_interval(rec, ByteOrder::kLittle, g)) << "a grace record too short for its interval";
  Wire bad_usec(false);
  bad_usec.i32(1).i32(16).i32(2).i32(1000000);
  AuxRecordWalker walk2(bad_usec.b.data(), bad_usec.size(), ByteOrder::kLittle);
  ASSERT_TRUE(walk2.next(rec));
  EXPECT_FALSE(aux_grace_interval(rec, ByteOrder::kLittle, g)) << "microseconds out of range";
}

}  // namespace
