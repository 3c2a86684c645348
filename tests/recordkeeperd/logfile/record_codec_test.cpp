// Record bodies: every field type written and read back (missing values as
// empty ones), the sizes of the layout, and damaged or crafted bodies refused
// before any offset, count or terminator inside them is used.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "recordkeeperd/logfile/audit_format.h"
#include "recordkeeperd/logfile/record_codec.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace recordkeeper;
using rktest::Sd;

// Offsets stored in a body count from the start of the map, not of the block. A nonzero position
// makes a mix-up of the two show, while at 0 both would be equal.
constexpr std::uint32_t kPos = 4096;  // the block's map offset in these tests

struct Encoded {
  std::vector<unsigned char> block;
  // The block's size less the kRecBody bytes ahead of the body; check_fields takes this length,
  // not the block's size.
  std::uint32_t length;  // body length
};

Encoded encode(const std::vector<kz_data_type_t>& types, Sd& values) {
  kz_structured_data_t* sd = values.sd();
  std::uint64_t size = record_size(types, sd->elements);
  EXPECT_NE(size, 0u);
  // The 0xEE fill stands for dirty memory: a terminator or count that the encoder left unwritten
  // would not pass as zero.
  Encoded e{std::vector<unsigned char>(size, 0xEE), static_cast<std::uint32_t>(size - kRecBody)};
  encode_fields(e.block.data(), kPos, types, sd->elements);
  return e;
}

TEST(RecordCodec, EveryFieldTypeComesBackAsWritten) {
  // The types and the chain of values below run in parallel. The number given to get or keep
  // indexes both, so a new entry must go into both at the same place.
  std::vector<kz_data_type_t> types = {KZ_INT32,     KZ_UINT64,       KZ_FLOAT64,       KZ_CHAR_PTR,
                                       KZ_CHAR_PTR,  KZ_BINARY_PTR,   KZ_RSRC_HANDLE_PTR, KZ_INT32_ARRAY,
                                       KZ_INT64_ARRAY, KZ_CHAR_PTR_ARRAY, KZ_BINARY_PTR_ARRAY, KZ_RSRC_HANDLE_PTR_ARRAY,
                                       KZ_CHAR_PTR,  KZ_BINARY_PTR};
  Sd v;
  v.i32(-7).u64(1ull << 40).f64(2.5).text("hello").text("").binary(std::string("\x01\x00\x02", 3)).handle(99)
      .i32s({1, -2, 3}).i64s({-(1ll << 50)}).texts({"a", "", "bc"}).binaries({"xyz", ""}).handles({5, 6})
      .missing(KZ_CHAR_PTR).missing(KZ_BINARY_PTR);
  Encoded e = encode(types, v);
  ASSERT_TRUE(check_fields(e.block.data(), kPos, e.length, types));
  auto get = [&](std::uint32_t i) { return decode_field(e.block.data(), kPos, types, i); };
  EXPECT_EQ(get(0).val_int32, -7);
  EXPECT_EQ(get(1).val_uint64, 1ull << 40);
  EXPECT_EQ(get(2).val_float64, 2.5);
  std::vector<std::pair<kz_data_type_t, kz_value_t>> owned;
  // Decoded pointers belong to the caller, so a value read this way is noted with its type for
  // free_decoded at the end. The scalars 0 to 2 hold no memory and go through get alone.
  auto keep = [&](std::uint32_t i) {
    kz_value_t x = get(i);
    owned.emplace_back(types[i], x);
    return x;
  };
  EXPECT_STREQ(keep(3).ptr_char, "hello");
  EXPECT_STREQ(keep(4).ptr_char, "");
  kz_value_t b = keep(5);
  // A wrong length must end the test here, since the comparison below reads three bytes whatever
  // the length says.
  ASSERT_EQ(b.ptr_binary->length, 3u);
  EXPECT_EQ(std::memcmp(b.ptr_binary->data, "\x01\x00\x02", 3), 0);
  EXPECT_EQ(keep(6).ptr_rsrc_handle->id1, 99u);
  kz_value_t a = keep(7);
  ASSERT_EQ(a.ptr_array->count, 3u);
  EXPECT_EQ(a.ptr_array->elements[1].val_int32, -2);
  EXPECT_EQ(keep(8).ptr_array->elements[0].val_int64, -(1ll << 50));
  kz_value_t t = keep(9);
  ASSERT_EQ(t.ptr_array->count, 3u);
  EXPECT_STREQ(t.ptr_array->elements[0].ptr_char, "a");
  EXPECT_STREQ(t.ptr_array->elements[1].ptr_char, "");
  EXPECT_STREQ(t.ptr_array->elements[2].ptr_char, "bc");
  kz_value_t ba = keep(10);
  ASSERT_EQ(ba.ptr_array->count, 2u);
  EXPECT_EQ(ba.ptr_array->elements[0].ptr_binary->length, 3u);
  EXPECT_EQ(ba.ptr_array->elements[1].ptr_binary->length, 0u);
  kz_value_t ha = keep(11);
  EXPECT_EQ(ha.ptr_array->elements[1].ptr_rsrc_handle->id1, 6u);
  // EXPECT_STREQ tells a null pointer from an empty text, so a null written must come back as a
  // real, empty string.
  EXPECT_STREQ(keep(12).ptr_char, "");                 // a missing text
  EXPECT_EQ(keep(13).ptr_binary->length, 0u);          // a missing binary
  for (auto& o : owned) free_decoded(o.first, o.second);
}

TEST(RecordCodec, SizesFollowTheLayout) {
  // No fields: the common slots alone.
  Sd none;
  EXPECT_EQ(record_size({}, none.sd()->elements), kSlotFields);
  // A text array of texts of 1, 0 and 2 characters: 8 + 24 + 2 + 1 + 3 = 38, padded to 40.
  Sd t;
  t.texts({"a", "", "bc"});
  // The 8 is the field's own slot, which holds the offset of the 40-byte piece in the data area.
  EXPECT_EQ(record_size({KZ_CHAR_PTR_ARRAY}, t.sd()->elements), kSlotFields + 8 + 40);
  // A value whose type is not the field's has no size.
  Sd wrong;
  // Both types are 32 bits wide, so the type tag alone can refuse this value.
  wrong.u32(1);
  EXPECT_EQ(record_size({KZ_INT32}, wrong.sd()->elements), 0u);
  // An array whose count would pass the bound is refused, not wrapped around.
  kz_array_t fake{};
  // At eight bytes an element this needs 0x7FFFFFFF8 bytes, which cut to 32 bits would be
  // 0xFFFFFFF8. Nothing backs that many elements, so the count must be refused before they are
  // read.
  fake.count = 0xFFFFFFFFu;
  kz_sd_element_t e{};
  e.type = KZ_INT64_ARRAY;
  e.value.ptr_array = &fake;
  EXPECT_EQ(record_size({KZ_INT64_ARRAY}, &e), 0u);
}

TEST(RecordCodec, DamagedOrCraftedBodiesAreRefused) {
  std::vector<kz_data_type_t> types = {KZ_CHAR_PTR, KZ_BINARY_PTR, KZ_INT32_ARRAY, KZ_CHAR_PTR_ARRAY};
  Sd v;
  v.text("text").binary("bin").i32s({1, 2}).texts({"x", "yz"});
  const Encoded good = encode(types, v);
  // The undamaged body has to pass first, or the refusals below would prove nothing about the
  // damage.
  ASSERT_TRUE(check_fields(good.block.data(), kPos, good.length, types));
  auto slot = [](std::vector<unsigned char>& b, int i) { return b.data() + kSlotFields + 8 * i; };
  // A slot holds a map offset; taking kPos off turns it into an index into the block.
  auto piece = [&](const Encoded& e, int i) { return ld32(e.block.data() + kSlotFields + 8 * i) - kPos; };
  // A case changes one thing in its copy. The offset kPos + kRecBody + length is the first byte
  // past the block, and 12 lies below kPos, so 12 - 4096 in unsigned arithmetic would wrap to
  // 4294963212. The last case shortens the length alone, leaving room for one slot where four
  // types need four.
  struct Case {
    const char* what;
    std::function<void(Encoded&)> damage;
  } cases[] = {
      {"a text offset before the data area", [&](Encoded& e) { st32(slot(e.block, 0), kPos + 8); }},
      {"a text offset past the body", [&](Encoded& e) { st32(slot(e.block, 0), kPos + kRecBody + e.length); }},
      {"an offset below the block", [&](Encoded& e) { st32(slot(e.block, 0), 12); }},
      {"a text without terminator", [&](Encoded& e) {
         std::uint32_t at = piece(e, 3);  // the last piece: its texts reach the end of the body
         // Skips the 8 bytes ahead of the cells and two cells of 8, so count and cells stay valid
         // and just the search for a terminator can fail.
         std::memset(e.block.data() + at + 8 + 16, 'A', e.block.size() - (at + 8 + 16));
       }},
      {"a binary longer than its record", [&](Encoded& e) { st32(e.block.data() + piece(e, 1), 0x7FFFFFFF); }},
      {"an array count larger than its record", [&](Encoded& e) { st32(e.block.data() + piece(e, 2), 0x10000000); }},
      {"a text array cell outside its piece", [&](Encoded& e) { st32(e.block.data() + piece(e, 3) + 8, 0xFFFFFF00u); }},
      {"a body too short for its slots", [&](Encoded& e) { e.length = kCommonBody + 8; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one damage from hiding the next.
    Encoded e = good;
    c.damage(e);
    std::string why;
    EXPECT_FALSE(check_fields(e.block.data(), kPos, e.length, types, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(RecordCodec, RelocationFollowsACopiedBody) {
  std::vector<kz_data_type_t> types = {KZ_INT32, KZ_CHAR_PTR, KZ_RSRC_HANDLE_PTR_ARRAY};
  Sd v;
  v.i32(1).text("moved").handles({7});
  Encoded e = encode(types, v);
  std::uint32_t to = kPos + 8000;
  // The bytes stay where they are and the stored offsets move by 8000. The cast makes the distance
  // signed, so a move to a lower position could be expressed too.
  relocate_fields(e.block.data(), types, static_cast<std::int64_t>(to) - kPos);
  // Seen from the old position, the text's offset now lies about 8000 bytes past the body.
  EXPECT_FALSE(check_fields(e.block.data(), kPos, e.length, types));
  ASSERT_TRUE(check_fields(e.block.data(), to, e.length, types));
  kz_value_t t = decode_field(e.block.data(), to, types, 1);
  EXPECT_STREQ(t.ptr_char, "moved");
  free_decoded(KZ_CHAR_PTR, t);
  // A scalar slot is no offset: had relocation touched it, this would read 8001.
  EXPECT_EQ(decode_field(e.block.data(), to, types, 0).val_int32, 1);
}

TEST(RecordCodec, ChecksumIsTheSumOfTheBodysBytes) {
  // 41 bytes of 255 make 10455, which needs more than one byte for the sum and unsigned bytes to
  // add up. The odd length also leaves a tail for a sum taken by words.
  std::vector<unsigned char> body(41, 0xFF);
  EXPECT_EQ(record_checksum(body.data(), 41), 10455u);
  EXPECT_EQ(record_checksum(body.data(), 0), 0u);
  // Turns 0xFF into 0xFE, which lowers the sum by exactly one.
  body[7] ^= 1;
  EXPECT_EQ(record_checksum(body.data(), 41), 10454u);
}

}  // namespace
