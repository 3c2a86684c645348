// The item layer of the authentication protocol: the exact bytes of each item
// kind, readers that never trust a length the data does not hold, and the
// nested error block, security key and host id list: a newer peer's items
// passed over by their own count, malformed ones refused.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "tests/proto/cas/support.h"

using namespace castest;

namespace {

class Items : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_F(Items, EachKindHasItsExactBytes) {
  Out o;
  ASSERT_EQ(cas__marshal_32int(0xB0A2, 258, &o.b), 0);
  EXPECT_EQ(hex(o.bytes()), "B0 A2 00 00 00 04 00 00 01 02");

  Out l;
  ASSERT_EQ(cas__marshal_64int(0xCEBA, (1ull << 32) + 2, &l.b), 0);
  EXPECT_EQ(hex(l.bytes()), "CE BA 00 00 00 08 00 00 00 01 00 00 00 02");

  Out s;
  ASSERT_EQ(cas__marshal_string(0xB0A4, "abc", &s.b), 0);
  EXPECT_EQ(hex(s.bytes()), "B0 A4 00 00 00 04 61 62 63 00");

  Out none;
  ASSERT_EQ(cas__marshal_string(0xB0A4, nullptr, &none.b), 0);
  ASSERT_EQ(cas__marshal_bytestream(0xB0A6, nullptr, 0, &none.b), 0);
  EXPECT_EQ(hex(none.bytes()), "B0 A4 00 00 00 00 B0 A6 00 00 00 00");

  unsigned char w1[4], w2[4];
  double one = 1.0;
  ASSERT_EQ(cas__encode_64flt(&one, w1, w2), 0);
  EXPECT_EQ(hex(w1, 4) + " " + hex(w2, 4), "00 00 00 00 3F F0 00 00");
  double back = 0;
  ASSERT_EQ(cas__unencode_64flt(w1, w2, &back), 0);
  EXPECT_EQ(back, 1.0);
}

TEST_F(Items, ReadersTakeWhatWasWritten) {
  Out o;
  ASSERT_EQ(cas__marshal_32int(1, 0xDEADBEEF, &o.b), 0);
  ASSERT_EQ(cas__marshal_64int(2, 0x0102030405060708ull, &o.b), 0);
  ASSERT_EQ(cas__marshal_string(3, "abc", &o.b), 0);
  ASSERT_EQ(cas__marshal_bytestream(4, "\x00\x01\x02", 3, &o.b), 0);
  ASSERT_EQ(cas__marshal_string(5, nullptr, &o.b), 0);
  Bytes b = o.bytes();
  cas_cursor c{b.data(), b.data() + b.size()};
  std::uint16_t tag;
  std::uint32_t v32;
  std::uint64_t v64;
  std::size_t n;
  char *s = nullptr;
  unsigned char *bytes = nullptr;
  ASSERT_EQ(cas__unmarshal_tag(&c, &tag), 0);
  ASSERT_EQ(cas__unmarshal_32int(&c, &v32), 0);
  EXPECT_EQ(v32, 0xDEADBEEFu);
  ASSERT_EQ(cas__unmarshal_tag(&c, &tag), 0);
  ASSERT_EQ(cas__unmarshal_64int(&c, &v64), 0);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  ASSERT_EQ(cas__unmarshal_tag(&c, &tag), 0);
  ASSERT_EQ(cas__unmarshal_string(&c, &n, &s), 0);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(n, 4u);
  cas__safe_free(s, n);
  ASSERT_EQ(cas__unmarshal_tag(&c, &tag), 0);
  ASSERT_EQ(cas__unmarshal_bytestream(&c, &n, &bytes), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::memcmp(bytes, "\x00\x01\x02", 3), 0);
  cas__safe_free(bytes, n);
  ASSERT_EQ(cas__unmarshal_tag(&c, &tag), 0);
  ASSERT_EQ(cas__unmarshal_string(&c, &n, &s), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(c.pos, c.end);
}

// Each case is the bytes after a tag; every one must be refused with 4 and
// 2649-136, the cursor left where it stood.
TEST_F(Items, MalformedItemsAreRefusedAndTheCursorStays) {
  struct Case {
    const char *what;
    Bytes bytes;
    int kind;  // 0 32-bit, 1 64-bit, 2 string, 3 byte stream
  } cases[] = {
      {"32-bit item with length 5", {0, 0, 0, 5, 0, 0, 0, 0, 0}, 0},
      {"32-bit item cut short", {0, 0, 0, 4, 0, 0}, 0},
      {"64-bit item with length 4", {0, 0, 0, 4, 0, 0, 0, 1}, 1},
      {"length word cut short", {0, 0}, 3},
      {"byte stream longer than the data", {0, 0, 0, 9, 1, 2, 3}, 3},
      {"byte stream length near 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 1}, 3},
      {"string without its NUL", {0, 0, 0, 3, 'a', 'b', 'c'}, 2},
      {"string with an inner NUL", {0, 0, 0, 4, 'a', 0, 'c', 0}, 2},
  };
  for (const Case &t : cases) {
    cas_cursor c{t.bytes.data(), t.bytes.data() + t.bytes.size()};
    std::uint32_t v32;
    std::uint64_t v64;
    std::size_t n;
    char *s = nullptr;
    unsigned char *b = nullptr;
    int rc = t.kind == 0   ? cas__unmarshal_32int(&c, &v32)
             : t.kind == 1 ? cas__unmarshal_64int(&c, &v64)
             : t.kind == 2 ? cas__unmarshal_string(&c, &n, &s)
                           : cas__unmarshal_bytestream(&c, &n, &b);
    EXPECT_EQ(rc, 4) << t.what;
    EXPECT_EQ(last_msgnum(), cas::kMsgBadData) << t.what;
    EXPECT_EQ(c.pos, t.bytes.data()) << t.what;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(b, nullptr);
  }
}

TEST_F(Items, AFixedBufferOneByteShortTakesNothing) {
  unsigned char mem[9] = {};
  cas_outbuf o{mem, 0, sizeof mem, false};
  EXPECT_EQ(cas__marshal_32int(1, 7, &o), 6);
  EXPECT_EQ(last_msgnum(), cas::kMsgLibMemory);
  EXPECT_EQ(o.cursor, 0u);
  EXPECT_EQ(o.base, mem);
}

cu_error_t *make_error(std::initializer_list<cu_error_arg_t> args, const char *dflt) {
  cu_error_t *e = nullptr;
  EXPECT_EQ(cu_apkg_error_1(&e, 31, "ffdcid", "kzhba.cat", 1, 62, dflt, args.size() ? args.begin() : nullptr,
                            static_cast<unsigned>(args.size())),
            0);
  return e;
}

// Decodes an error block item (tag already read) from bytes.
int decode_errblock(const Bytes &item, cu_error_t **out) {
  cas_cursor c{item.data(), item.data() + item.size()};
  std::size_t n = 0;
  return cas__unmarshal_errblock(&c, &n, out);
}

TEST_F(Items, ErrorBlocksSurviveTheRoundTrip) {
  cu_error_arg_t str{};
  str.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
  str.cu_arg_value.cu_arg_char_str = const_cast<char *>("abc");
  cu_error_arg_t ll{};
  ll.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
  ll.cu_arg_value.cu_arg_long_long = -5000000000LL;
  cu_error_arg_t dbl{};
  dbl.cu_arg_type = CU_ERROR_ARG_DOUBLE;
  dbl.cu_arg_value.cu_arg_double = 2.5;
  cu_error_arg_t i32{};
  i32.cu_arg_type = CU_ERROR_ARG_INT;
  i32.cu_arg_value.cu_arg_int = -7;
  cu_error_t *e = make_error({str, ll, dbl, i32}, nullptr);
  Out o;
  ASSERT_EQ(cas__marshal_errblock(0xB0B5, e, &o.b), 0);
  Bytes b = o.bytes();
  Bytes item(b.begin() + 2, b.end());
  cu_error_t *back = nullptr;
  ASSERT_EQ(decode_errblock(item, &back), 0);
  EXPECT_EQ(back->cu_error_id, 31);
  EXPECT_STREQ(back->cu_msg_cat, "kzhba.cat");
  EXPECT_EQ(back->cu_msg_num, 62);
  ASSERT_EQ(back->cu_arg_cnt, 4u);
  EXPECT_STREQ(back->cu_args[0].cu_arg_value.cu_arg_char_str, "abc");
  EXPECT_EQ(back->cu_args[1].cu_arg_value.cu_arg_long_long, -5000000000LL);
  EXPECT_EQ(back->cu_args[2].cu_arg_type, CU_ERROR_ARG_DOUBLE);
  EXPECT_EQ(back->cu_args[2].cu_arg_value.cu_arg_double, 0.0);  // doubles travel as 0
  EXPECT_EQ(back->cu_args[3].cu_arg_value.cu_arg_int, -7);
  cu_rel_error_1(back);
  cu_rel_error_1(e);

  // No error object: an empty item, which decodes to an empty object.
  Out none;
  ASSERT_EQ(cas__marshal_errblock(0xB0B5, nullptr, &none.b), 0);
  EXPECT_EQ(hex(none.bytes()), "B0 B5 00 00 00 00");
  ASSERT_EQ(decode_errblock(Bytes{0, 0, 0, 0}, &back), 0);
  EXPECT_EQ(back->cu_error_id, 0);
  EXPECT_EQ(back->cu_arg_cnt, 0u);
  cu_rel_error_1(back);
}

// Error blocks built by hand: each must be refused with 4 and its message.
TEST_F(Items, MalformedErrorBlocksAreRefused) {
  auto block = [](const Bytes &inner) {
    Bytes b;
    put32(b, static_cast<std::uint32_t>(inner.size()));
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
  };
  Bytes repeat, toomany, beforecount, unknown, bigcount, cut;
  text_item(repeat, 0xCEB3, "a");
  text_item(repeat, 0xCEB3, "b");
  int_item(toomany, 0xCEB7, 1);
  int_item(toomany, 0xCEB8, 1);
  int_item(toomany, 0xCEB8, 2);
  int_item(beforecount, 0xCEB8, 1);
  int_item(unknown, 0xCEB1, 1);
  int_item(unknown, 0xCEA9, 0);  // below the block's tags
  int_item(bigcount, 0xCEB7, 100000);
  int_item(cut, 0xCEB1, 1);
  cut.resize(cut.size() - 1);
  struct Case {
    const char *what;
    Bytes item;
    int msg;
  } cases[] = {
      {"repeated catalog", block(repeat), cas::kMsgRepeatedField},
      {"more arguments than counted", block(toomany), cas::kMsgTooManyArgs},
      {"argument before the count", block(beforecount), cas::kMsgTooManyArgs},
      {"tag below the block's", block(unknown), cas::kMsgBadData},
      {"count beyond any block", block(bigcount), cas::kMsgBadData},
      {"item cut by the block's end", block(cut), cas::kMsgBadData},
  };
  for (const Case &t : cases) {
    cu_error_t *e = nullptr;
    EXPECT_EQ(decode_errblock(t.item, &e), 4) << t.what;
    EXPECT_EQ(last_msgnum(), t.msg) << t.what;
    EXPECT_EQ(e, nullptr) << t.what;
  }
}

// A newer peer's error block and key: items of tags above their own are
// passed over by the count of further bytes they carry, within the block.
TEST_F(Items, NewerItemsInBlocksArePassedOver) {
  Bytes inner;
  int_item(inner, 0xCEB1, 7);
  int_item(inner, 0xCEC0, 2);  // two bytes of its own follow
  inner.insert(inner.end(), {0xAA, 0xBB});
  int_item(inner, 0xCEB7, 1);
  int_item(inner, 0xCEFF, 0);
  int_item(inner, 0xCEB8, 42);
  Bytes b;
  put32(b, static_cast<std::uint32_t>(inner.size()));
  b.insert(b.end(), inner.begin(), inner.end());
  cu_error_t *e = nullptr;
  ASSERT_EQ(decode_errblock(b, &e), 0);
  EXPECT_EQ(e->cu_error_id, 7);
  ASSERT_EQ(e->cu_arg_cnt, 1u);
  EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_arg_int, 42);
  cu_rel_error_1(e);

  Bytes past;  // counts more bytes than the block holds
  int_item(past, 0xCEC0, 5);
  past.insert(past.end(), {1, 2});
  Bytes pb;
  put32(pb, static_cast<std::uint32_t>(past.size()));
  pb.insert(pb.end(), past.begin(), past.end());
  pb.insert(pb.end(), {3, 4, 5});  // bytes behind the block are not its own
  EXPECT_EQ(decode_errblock(pb, &e), 4);
  EXPECT_EQ(last_msgnum(), cas::kMsgBadData);

  Bytes key;
  int_item(key, 0xCEA1, 0x00010202);
  int_item(key, 0xCEA5, 0);
  bytes_item(key, 0xCEA2, "12345678");
  int_item(key, 0xCEB0, 1);
  key.push_back(9);
  Bytes kb;
  put32(kb, static_cast<std::uint32_t>(key.size()));
  kb.insert(kb.end(), key.begin(), key.end());
  cas_cursor c{kb.data(), kb.data() + kb.size()};
  hba_skey k{};
  std::size_t n = 0;
  ASSERT_EQ(cas__unmarshal_seckey(&c, &n, &k), 0);
  EXPECT_EQ(c.pos, c.end);
  EXPECT_EQ(k.hsk_type, 0x00010202u);
  ASSERT_EQ(k.hsk_length, 8);
  cas__safe_free(k.hsk_key, 8);
}

TEST_F(Items, SecurityKeys) {
  unsigned char kb[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  hba_skey k{0x00010202, 8, kb};
  Out o;
  ASSERT_EQ(cas__marshal_seckey(0xB0B6, &k, &o.b), 0);
  Bytes b = o.bytes();
  ASSERT_EQ(b.size(), 2u + 4 + 24);  // tag, length, 0xCEA1 item of 10, 0xCEA2 item of 14
  EXPECT_EQ(hex(Bytes(b.begin(), b.begin() + 6)), "B0 B6 00 00 00 18");
  cas_cursor c{b.data() + 2, b.data() + b.size()};
  hba_skey back{};
  std::size_t n = 0;
  ASSERT_EQ(cas__unmarshal_seckey(&c, &n, &back), 0);
  EXPECT_EQ(back.hsk_type, 0x00010202u);
  ASSERT_EQ(back.hsk_length, 8);
  EXPECT_EQ(std::memcmp(back.hsk_key, kb, 8), 0);
  cas__safe_free(back.hsk_key, 8);

  hba_skey empty{0x00010202, 0, nullptr};
  Out none;
  ASSERT_EQ(cas__marshal_seckey(0xB0B6, &empty, &none.b), 0);
  EXPECT_TRUE(none.bytes().empty());

  Bytes twice;
  put32(twice, 20);
  int_item(twice, 0xCEA1, 1);
  int_item(twice, 0xCEA1, 2);
  cas_cursor c2{twice.data(), twice.data() + twice.size()};
  EXPECT_EQ(cas__unmarshal_seckey(&c2, &n, &back), 4);
  EXPECT_EQ(last_msgnum(), cas::kMsgRepeatedField);
}

TEST_F(Items, HostIdLists) {
  hba_hostid entries[2] = {{1, 6, const_cast<char *>("nodeA")}, {2, 9, const_cast<char *>("10.0.0.1")}};
  hba_hostidlist l{2, entries};
  Out o;
  ASSERT_EQ(cas__marshal_hostidlist(0xB0C4, &l, &o.b), 0);
  Bytes b = o.bytes();
  cas_cursor c{b.data() + 2, b.data() + b.size()};
  hba_hostidlist back{};
  ASSERT_EQ(cas__unmarshal_hostidlist(&c, &back), 0);
  EXPECT_EQ(c.pos, c.end);
  ASSERT_EQ(back.hil_count, 2u);
  EXPECT_EQ(back.hil_entries[0].hid_type, 1u);
  EXPECT_STREQ(back.hil_entries[0].hid_name, "nodeA");
  EXPECT_EQ(back.hil_entries[1].hid_type, 2u);
  EXPECT_STREQ(back.hil_entries[1].hid_name, "10.0.0.1");
  EXPECT_EQ(back.hil_entries[1].hid_length, 9);
  cas__release_hostidlist(&back, 0);
  EXPECT_EQ(back.hil_count, 0u);

  Out empty;
  ASSERT_EQ(cas__marshal_hostidlist(0xB0C4, nullptr, &empty.b), 0);
  EXPECT_EQ(empty.bytes().size(), 14u);
}

TEST_F(Items, HostIdListsOfANewerPeerAndMalformedOnes) {
  auto with = [](std::initializer_list<std::pair<int, std::uint32_t>> ints, bool name, bool end) {
    Bytes b;
    for (auto [tag, v] : ints) int_item(b, static_cast<std::uint16_t>(tag), v);
    if (name) text_item(b, 0xB0F3, "h");
    if (end) put16(b, 0xB0FF);
    return b;
  };
  // Unknown items, each followed by the bytes it counts, are passed over.
  Bytes newer = with({{0xB0F4, 0}, {0xB0F1, 1}, {0xB0FE, 2}}, false, false);
  newer.insert(newer.end(), {0xB0, 0xF3});  // two bytes of the 0xB0FE item's own
  int_item(newer, 0xB0F2, 2);
  text_item(newer, 0xB0F3, "10.0.0.1");
  int_item(newer, 0xC000, 0);
  put16(newer, 0xB0FF);
  newer.insert(newer.end(), {0xB0, 0xCF});  // the enclosing record goes on
  {
    cas_cursor c{newer.data(), newer.data() + newer.size()};
    hba_hostidlist l{};
    ASSERT_EQ(cas__unmarshal_hostidlist(&c, &l), 0);
    ASSERT_EQ(l.hil_count, 1u);
    EXPECT_EQ(l.hil_entries[0].hid_type, 2u);
    EXPECT_STREQ(l.hil_entries[0].hid_name, "10.0.0.1");
    EXPECT_EQ(c.pos, c.end - 2) << "the cursor stands after the list's end label";
    cas__release_hostidlist(&l, 0);
  }

  struct Case {
    const char *what;
    Bytes bytes;
    int rc;
  } cases[] = {
      {"no end label", with({{0xB0F1, 1}, {0xB0F2, 1}}, true, false), 4},
      {"fewer entries than counted", with({{0xB0F1, 2}, {0xB0F2, 1}}, true, true), 4},
      {"an entry without its name", with({{0xB0F1, 1}, {0xB0F2, 1}}, false, true), 4},
      {"a name before any type", with({{0xB0F1, 1}}, true, true), 4},
      {"a type beyond the count", with({{0xB0F1, 0}, {0xB0F2, 1}}, false, true), 23},
      {"a second type beyond the count", with({{0xB0F1, 1}, {0xB0F2, 1}, {0xB0F2, 1}}, false, true), 23},
      {"a type with no count", with({{0xB0F2, 1}}, true, true), 23},
      {"a count the data cannot hold", with({{0xB0F1, 5000}}, false, true), 4},
      {"identity type 5", with({{0xB0F1, 1}, {0xB0F2, 5}}, true, true), 4},
      {"a tag below the list's", with({{0xB0F1, 0}, {0xB0E0, 0}}, false, true), 4},
      {"an unknown item counting bytes past the end", with({{0xB0F1, 0}, {0xB0F4, 9}}, false, true), 4},
      {"no count", with({}, false, true), 4},
  };
  for (const Case &t : cases) {
    cas_cursor c{t.bytes.data(), t.bytes.data() + t.bytes.size()};
    hba_hostidlist l{};
    EXPECT_EQ(cas__unmarshal_hostidlist(&c, &l), t.rc) << t.what;
    EXPECT_EQ(last_msgnum(), cas::kMsgBadData) << t.what;
    EXPECT_EQ(l.hil_count, 0u) << t.what;
    EXPECT_EQ(c.pos, t.bytes.data()) << t.what;
  }
}

}  // namespace
