// Conversion of what a peer of the other byte order sends: the daemon's internal
// command records of every kind, resource-manager command groups as the
// resource-manager stream writes them in either order, attribute values, and the
// bounds every converter keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/command_group.h"
#include "proto/tav_peer/peer_convert.h"
#include "proto/tav_peer/peer_header.h"

using namespace tpeer;

namespace {

// A record as a list of u32 words, written in order `o`.
Bytes words(std::initializer_list<std::uint32_t> w, ByteOrder o) {
  Bytes b(4 * w.size());
  std::size_t i = 0;
  for (std::uint32_t v : w) store_u32(b.data() + 4 * i++, v, o);
  return b;
}

}  // namespace

// The internal records of every command kind a peer sends: the big-endian form
// converts into the little-endian one; the words after a count follow the count.
TEST(PeerConvert, InternalCommandRecordsOfEveryKind) {
  struct Case {
    std::uint8_t kind;
    std::vector<std::uint32_t> w;
    std::size_t letter_word;  // the word whose first byte is the kind letter, the rest 0 (0: none)
    std::size_t unused_word;  // a word the receiver never reads, left as sent (0: none)
  } cases[] = {
      // registration: count 2 at 44, two attribute ids; the letter at 28
      {1, {56, 5, 1, 9, 0, 77, 0, 'd', 3, 56, 0xFFFFFFFF, 2, 4, 6}, 7, 0},
      // dynamic query: end 36, map from 32 (one word), two ids; the letter at 12
      {2, {36, 0x0f, 1, 'd', 32, 2, 3, 5, 0x28, 0}, 3, 0},
      // definition query: count 1 at 28; the letter at 20
      {3, {40, 0x11, 1, 0, 0, 'p', 0, 1, 7, 0}, 5, 0},
      {8, {24, 0x0c, 1, 9, 0, 0}, 0, 0},
      {10, {24, 0x0c, 1, 9, 1, 0}, 0, 0},
      // event query: the letter at 20; the word at 28 is not read
      {11, {32, 0x2f, 1, 9, 0, 'd', 0, 0x01020304}, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Bytes le(4 * c.w.size()), be(4 * c.w.size());
    Bytes sent;
    for (std::size_t i = 0; i < c.w.size(); ++i) {
      std::uint32_t v = c.w[i];
      // Kind letters are bytes, the same in either order.
      if (c.letter_word && i == c.letter_word) {
        le[4 * i] = be[4 * i] = static_cast<std::uint8_t>(v);
        continue;
      }
      store_u32(le.data() + 4 * i, v, ByteOrder::kLittle);
      store_u32(be.data() + 4 * i, v, ByteOrder::kBig);
    }
    if (c.unused_word) {
      Bytes& mine = kHostOrder == ByteOrder::kLittle ? le : be;
      const Bytes& theirs = kHostOrder == ByteOrder::kLittle ? be : le;
      std::memcpy(mine.data() + 4 * c.unused_word, theirs.data() + 4 * c.unused_word, 4);
    }
    Bytes got = kHostOrder == ByteOrder::kLittle ? be : le;
    ASSERT_EQ(convert_commands(got.data(), got.size(), c.kind), kOk);
    EXPECT_EQ(got, kHostOrder == ByteOrder::kLittle ? le : be);
  }
  // Select and monitor: four words and a u16.
  Bytes be = words({1, 2, 3, 4}, ByteOrder::kBig);
  be.insert(be.end(), {0x00, 0x07, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(convert_commands(be.data(), be.size(), 6), kOk);
  EXPECT_EQ(load_u16(be.data() + 16, kHostOrder), 7);
  EXPECT_EQ(load_u32(be.data() + 12, kHostOrder), 4u);
  // Kinds without a converter.
  for (std::uint8_t k : {0, 4, 5, 12}) {
    Bytes b(64, 0);
    if (k != 4) {
      EXPECT_EQ(convert_commands(b.data(), b.size(), k), kCannotConvert) << int(k);
    }
  }
}

TEST(PeerConvert, CountsThatRunPastTheRecordAreMalformed) {
  struct Case {
    std::uint8_t kind;
    Bytes rec;
  } cases[] = {
      {1, words({56, 5, 1, 9, 0, 77, 0, 'd', 3, 56, 0, 3, 4, 6}, ByteOrder::kBig)},   // 3 ids, 2 there
      {2, words({64, 0x0f, 1, 0, 32, 2, 3, 5}, ByteOrder::kBig)},                    // end past the record
      {2, words({32, 0x0f, 1, 0, 32, 0x40000000, 3, 5}, ByteOrder::kBig)},           // id count
      {3, words({40, 0x11, 1, 0, 0, 0, 0, 0xFFFF}, ByteOrder::kBig)},
      {9, words({48, 0x19, 1, 0, 0, 5}, ByteOrder::kBig)},
      {8, words({24, 0x0c, 1}, ByteOrder::kBig)},
  };
  for (const Case& c : cases) {
    Bytes b = c.rec;
    EXPECT_EQ(convert_commands(b.data(), b.size(), c.kind), kMalformed) << int(c.kind);
  }
  // Records.
  Bytes pclr = {0, 9, 0, 4};  // nine entries in four bytes
  EXPECT_EQ(convert_pclr(pclr.data(), pclr.size()), kMalformed);
  Bytes pmc(20, 0);
  store_u32(pmc.data() + 12, 2, ByteOrder::kBig);  // two section lengths, one there
  EXPECT_EQ(convert_pmc(pmc.data(), pmc.size()), kMalformed);
  Bytes ppdr(24, 0);
  store_u16(ppdr.data() + 2, 3, ByteOrder::kBig);
  EXPECT_EQ(convert_ppdr(ppdr.data(), ppdr.size(), false), kMalformed);
  EXPECT_EQ(convert_rh(ppdr.data(), 2, ppdr.size()), kMalformed);
  EXPECT_EQ(convert_prt(ppdr.data(), 23), kMalformed);
}

// Resource-manager commands as the stream library writes them in each order:
// the big-endian group converts into the little-endian group byte for byte.
TEST(PeerConvert, ResourceManagerGroupsOfTheOtherOrderBecomeThisOrder) {
  kz_resource_handle_t h{0x4005, 2, 1, 2, 3, 4};
  char text[] = "hello";
  std::vector<std::uint8_t> bin_store(KZ_BINARY_SIZE(3));
  auto* bin = reinterpret_cast<kz_binary_t*>(bin_store.data());
  bin->length = 3;
  std::memcpy(bin->data, "xyz", 3);
  // Structured data {int32 -5, string "hello", array of int64 {1, 2}}.
  std::vector<std::uint8_t> arr_store(KZ_ARRAY_SIZE(2));
  auto* arr = reinterpret_cast<kz_array_t*>(arr_store.data());
  arr->count = 2;
  arr->elements[0].val_int64 = 1;
  arr->elements[1].val_int64 = 0x0102030405060708;
  std::vector<std::uint8_t> sd_store(KZ_SD_SIZE(3));
  auto* sd = reinterpret_cast<kz_structured_data_t*>(sd_store.data());
  sd->count = 3;
  sd->elements[0].type = KZ_INT32;
  sd->elements[0].value.val_int32 = -5;
  sd->elements[1].type = KZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = text;
  sd->elements[2].type = KZ_INT64_ARRAY;
  sd->elements[2].value.ptr_array = arr;

  auto group = [&](ByteOrder o) {
    std::vector<rmp::ValueOut> values(5);
    values[0] = {1, KZ_INT32, {}};
    values[0].value.val_int32 = 42;
    values[1] = {2, KZ_UINT64, {}};
    values[1].value.val_uint64 = 0x1122334455667788ull;
    values[2] = {3, KZ_BINARY_PTR, {}};
    values[2].value.ptr_binary = bin;
    values[3] = {4, KZ_RSRC_HANDLE_PTR, {}};
    values[3].value.ptr_rsrc_handle = &h;
    values[4] = {5, KZ_SD_PTR, {}};
    values[4].value.ptr_sd = sd;
    kz_value_t arg{};
    arg.ptr_sd = sd;
    std::vector<rmp::Bytes> cmds = {
        rmp::make_get_attrs({1, 2, 3}, o),
        rmp::make_set(values, o),
        rmp::make_define(values, &arg, o),
        rmp::make_undefine(h, o),
        rmp::make_action(9, &arg, o),
        rmp::make_start_monitor({{1, 10}, {2, 20}}, o),
        rmp::make_stop_monitor({1, 2}, o),
        rmp::make_bind_rcp({{h, 7}}, o),
        rmp::make_validate_handles({h, h}, o),
        rmp::make_bind_rccp({5, 6}, o),
        rmp::make_unbind_rcp({1, 2}, o),
        rmp::make_pattr_notify(true, {4, 5}, o),
        rmp::make_enumerate("Name=='x'", o),
        rmp::make_start_monitor_match({1, 2, 3, "Name=='y'"}, o),
        rmp::make_stop_monitor_match(1, 2, o),
    };
    // A shared select string longer than a locale record: bytes, never words.
    std::string sel = "Name=='a rather long select string, past 36 bytes'";
    rmp::Bytes shared(sel.begin(), sel.end());
    shared.resize((sel.size() + 8) & ~std::size_t{7}, 0);
    return rmp::make_command_group(11, 12, shared, {{3, 0, 0x0005000000000001ull}}, cmds, o);
  };
  ByteOrder other = other_order(kHostOrder);
  rmp::Bytes mine = group(kHostOrder), theirs = group(other);
  const rmp::Bytes sent = theirs;
  ASSERT_NE(mine, theirs);
  ASSERT_EQ(convert_commands(theirs.data(), theirs.size(), 4), kOk);
  ASSERT_EQ(theirs.size(), mine.size());
  // The sender's target list stays as it came: the receiver makes its own.
  std::size_t targets = load_u32(mine.data() + rmp::kGhTargetsOff, kHostOrder);
  ASSERT_EQ(load_u32(theirs.data() + rmp::kGhTargetsOff, kHostOrder), targets);
  for (std::size_t i = 0; i < mine.size(); ++i) {
    bool in_targets = i >= targets && i < targets + rmp::kTargetSize;
    ASSERT_EQ(int(theirs[i]), int(in_targets ? sent[i] : mine[i])) << "byte " << i;
  }
  // What this order sends needs no conversion: the group reads as written.
  rmp::CommandGroup g;
  EXPECT_TRUE(rmp::read_command_group(rmp::View(mine.data() + 0, mine.size(), kHostOrder), &g));
}

TEST(PeerConvert, UnknownCommandCodesStopTheConversion) {
  for (std::uint16_t code : {std::uint16_t{0x4025}, std::uint16_t{0x4000}, std::uint16_t{0x2001}}) {
    Bytes cmd(16, 0);
    store_u32(cmd.data(), 16, ByteOrder::kBig);
    store_u16(cmd.data() + 4, code, ByteOrder::kBig);
    EXPECT_EQ(convert_rm_command(cmd.data(), cmd.size()), kCannotConvert) << std::hex << code;
  }
  // A command whose length runs past its room.
  Bytes cmd(16, 0);
  store_u32(cmd.data(), 24, ByteOrder::kBig);
  store_u16(cmd.data() + 4, 0x4013, ByteOrder::kBig);
  EXPECT_EQ(convert_rm_command(cmd.data(), cmd.size()), kMalformed);
}

TEST(PeerConvert, ValuesByType) {
  // An absent pointer value converts only its two words.
  Bytes slot = words({0xFFFFFFFF, 0}, ByteOrder::kBig);
  Bytes area(16, 0xAB);
  ASSERT_EQ(convert_value(slot.data(), KZ_BINARY_PTR, area.data(), area.size()), kOk);
  EXPECT_EQ(load_u32(slot.data(), kHostOrder), 0xFFFFFFFFu);
  EXPECT_EQ(area, Bytes(16, 0xAB));

  // Numbers: 32-bit types their first word, 64-bit types all eight bytes, 0, 1
  // and types past 22 nothing.
  struct Num {
    std::uint32_t type;
    Bytes in, out;
  } nums[] = {
      {KZ_INT32, {0, 0, 0, 5, 9, 9, 9, 9}, {5, 0, 0, 0, 9, 9, 9, 9}},
      {KZ_FLOAT64, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {KZ_UNKNOWN, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {23, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (Num& n : nums) {
    if (kHostOrder == ByteOrder::kBig) continue;  // the expectations are for a little-endian host
    ASSERT_EQ(convert_value(n.in.data(), n.type, area.data(), area.size()), kOk) << n.type;
    EXPECT_EQ(n.in, n.out) << n.type;
  }

  // Serialized byte strings cannot be converted; a value outside its area is malformed.
  Bytes s12 = words({0, 8}, ByteOrder::kBig);
  EXPECT_EQ(convert_value(s12.data(), KZ_SBS_PTR, area.data(), area.size()), kCannotConvert);
  Bytes far = words({13, 4}, ByteOrder::kBig);
  EXPECT_EQ(convert_value(far.data(), KZ_BINARY_PTR, area.data(), area.size()), kMalformed);
}

TEST(PeerConvert, NestingIsBoundedAndSharedDataConvertsOnce) {
  // Structured data whose one element points back at itself: nesting stops.
  Bytes area = words({1, 0, KZ_SD_PTR, 0, 0, 24}, ByteOrder::kBig);
  Bytes slot = words({0, 24}, ByteOrder::kBig);
  EXPECT_EQ(convert_value(slot.data(), KZ_SD_PTR, area.data(), area.size()), kMalformed);
  // Five levels of structured data, each inside the one before: too deep.
  Bytes deep;
  for (std::uint32_t i = 0; i < 6; ++i) {
    Bytes level = words({1, 0, KZ_SD_PTR, 0, 24 * (i + 1), 24}, ByteOrder::kBig);
    deep.insert(deep.end(), level.begin(), level.end());
  }
  Bytes top = words({0, 24}, ByteOrder::kBig);
  EXPECT_EQ(convert_value(top.data(), KZ_SD_PTR, deep.data(), deep.size()), kMalformed);

  // Two slots of one array sharing one binary value: its length is converted once.
  Bytes area2 = words({2, 0, 24, 8, 24, 8, 3, 0}, ByteOrder::kBig);  // array of 2 binaries, binary at 24
  Bytes slot2 = words({0, 32}, ByteOrder::kBig);
  ASSERT_EQ(convert_value(slot2.data(), KZ_BINARY_PTR_ARRAY, area2.data(), area2.size()), kOk);
  EXPECT_EQ(load_u32(area2.data() + 24, kHostOrder), 3u);
  EXPECT_EQ(load_u32(area2.data(), kHostOrder), 2u);

  // A field that overlaps one already converted in part is refused.
  Bytes area3 = words({2, 0, 26, 4, 24, 4, 3, 0}, ByteOrder::kBig);
  Bytes slot3 = words({0, 32}, ByteOrder::kBig);
  EXPECT_EQ(convert_value(slot3.data(), KZ_BINARY_PTR_ARRAY, area3.data(), area3.size()), kMalformed);
}

TEST(PeerConvert, MessagesOfTheSameOrderAreLeftAlone) {
  // convert_message is only called for the other order; a header that names this
  // host's order needs nothing.
  Bytes f(kHeaderSize + 16, 0);
  Header h;
  h.kind = kReject;
  h.data_len = 16;
  put_header(f.data(), h);
  std::uint8_t conv = 7;
  ASSERT_EQ(cnv_required(f.data(), f.size(), &conv), kOk);
  EXPECT_EQ(conv, 0);
  Bytes g(kHeaderSize + 16, 0);
  put_header(g.data(), h, other_order(kHostOrder));
  ASSERT_EQ(cnv_required(g.data(), g.size(), &conv), kOk);
  EXPECT_EQ(conv, order_code(other_order(kHostOrder)));
  convert_header(g.data());
  EXPECT_EQ(Bytes(g.begin() + 4, g.begin() + 34), Bytes(f.begin() + 4, f.begin() + 34));
}
