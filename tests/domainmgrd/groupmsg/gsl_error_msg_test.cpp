// The error a voter attaches to its reject vote: the bytes one node builds,
// what the proposer reads back (the node, the catalog message and its
// inserts), the conversion of a message from a sender of the other byte
// order, and that a message cut or tampered with yields no error rather than
// a read outside it. More than eight inserts travel too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/gsl_error_format.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"

namespace {

using namespace dmg;

// Reads a field in this host's byte order. It copies because a byte buffer promises no alignment
// for T; the caller must keep off + sizeof(T) within the message, as nothing is checked here.
template <class T>
T at(const std::vector<unsigned char>& m, std::size_t off) {
  T v;
  std::memcpy(&v, m.data() + off, sizeof v);
  return v;
}

// Owns one error and releases it at the end of the scope, also when a failed ASSERT leaves the
// test early. It must not be copied, or both copies would release the same error.
struct Err {
  cu_error_t* e = nullptr;
  ~Err() { cu_rel_error_1(e); }
};

// The proposer's copying reader (the payload stays as it came).
cu_error_t* read(const std::vector<unsigned char>& m, std::size_t size, std::uint64_t* node = nullptr) {
  // The size is passed apart from the vector so that a test can present a message as cut short. A
  // null result means no error could be read.
  return convertGSLMsgToError(static_cast<const unsigned char*>(m.data()), size, node);
}

std::string formatted(const cu_error_t* e) {
  char* t = nullptr;
  if (cu_get_errmsg_1(e, &t) != 0) return "<none>";
  std::string s = t;
  cu_rel_errmsg_1(t);
  return s;
}

TEST(GroupLeaderMessage, LayoutOfABuiltMessage) {
  Err e;
  // One int insert keeps the layout small enough to check by hand.
  ASSERT_EQ(cu_pkg_error_1(&e.e, 26, nullptr, "ZEQ.DomainMgr.cat", 1, 57, "partition%d", 7), 0);
  std::vector<unsigned char> m = buildGSLErrorMsg(3, 0x7a00000000000002ull, 2, e.e, "en_US.UTF-8");
  // 56 + one argument 16 + "ZEQ.DomainMgr.cat" 20 + "partition%d" 12.
  ASSERT_EQ(m.size(), 104u);
  // 0x10 marks an error message and bit 1 says little-endian, so these expectations hold on a
  // little-endian host.
  EXPECT_EQ(m[0], 0x13);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ(at<std::uint16_t>(m, 2), 257);
  EXPECT_EQ(at<std::uint32_t>(m, 4), 104u);
  EXPECT_EQ(at<std::uint64_t>(m, 8), 0x7a00000000000002ull);
  EXPECT_EQ(at<std::uint32_t>(m, 16), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 22)), "en_US.U") << "7 characters and a NUL";
  EXPECT_EQ(at<std::uint32_t>(m, 32), 3u);
  EXPECT_EQ(at<std::int32_t>(m, 36), 26);
  EXPECT_EQ(at<std::int32_t>(m, 44), 57);
  EXPECT_EQ(at<std::uint16_t>(m, 48), 0) << "no first-failure id";
  // Text offsets count from the start of the message. The catalog name follows the header and one
  // insert record, 56 + 16 = 72; it takes 17 characters and a NUL, filled up to 20, so the default
  // text starts at 92.
  EXPECT_EQ(at<std::uint16_t>(m, 50), 72);
  EXPECT_EQ(at<std::uint16_t>(m, 52), 92);
  EXPECT_EQ(at<std::uint16_t>(m, 54), 1);
  // An insert record is 16 bytes: its type at the start, its value eight bytes in, hence 56 and
  // 64.
  EXPECT_EQ(at<std::uint32_t>(m, 56), 0u);
  EXPECT_EQ(at<std::int32_t>(m, 64), 7);
  EXPECT_TRUE(isGSLMsgHdr(m.data(), m.size()));
}

TEST(GroupLeaderMessage, EveryInsertTypeComesBackOnANodeOfTheSameOrder) {
  Err e;
  // The numbers are negative so that a lost sign or a value cut to a narrower width would show.
  ASSERT_EQ(cu_pkg_error_1(&e.e, 33, "ffdc-1", "ZEQ.DomainMgr.cat", 1, 72, "%1$s %2$d %3$ld %4$lld %5$g %6$p", "quorum",
                           -2, -5L, -1234567890123LL, -2.5, static_cast<void*>(&e)),
            0);
  std::vector<unsigned char> m = buildGSLErrorMsg(0x11ull, 4, e.e);
  std::vector<unsigned char> before = m;
  std::uint64_t node = 0;
  Err back;
  back.e = read(m, m.size(), &node);
  ASSERT_NE(back.e, nullptr);
  EXPECT_EQ(m, before) << "the received payload is left as it came";
  EXPECT_EQ(node, 0x11u);
  EXPECT_EQ(back.e->cu_error_id, 33);
  EXPECT_EQ(back.e->cu_msg_set, 1);
  EXPECT_EQ(back.e->cu_msg_num, 72);
  EXPECT_STREQ(back.e->cu_ffdc_id, "ffdc-1");
  EXPECT_STREQ(back.e->cu_msg_cat, "ZEQ.DomainMgr.cat");
  ASSERT_EQ(back.e->cu_arg_cnt, 6u);
  EXPECT_STREQ(back.e->cu_args[0].cu_arg_value.cu_arg_char_str, "quorum");
  EXPECT_EQ(back.e->cu_args[1].cu_arg_value.cu_arg_int, -2);
  EXPECT_EQ(back.e->cu_args[2].cu_arg_value.cu_arg_long, -5L);
  EXPECT_EQ(back.e->cu_args[3].cu_arg_value.cu_arg_long_long, -1234567890123LL);
  EXPECT_EQ(back.e->cu_args[4].cu_arg_value.cu_arg_double, -2.5);
  EXPECT_EQ(back.e->cu_args[5].cu_arg_type, CU_ERROR_ARG_VOID_PTR);
  EXPECT_EQ(back.e->cu_args[5].cu_arg_value.cu_arg_void_ptr, nullptr) << "a pointer is not sent to another node";
  // In place, the message of this host's order is not converted.
  cu_error_t* inplace = nullptr;
  // This overload works on the buffer itself, returns a status and hands the error out through its
  // last parameter, so the caller has to release it.
  EXPECT_EQ(convertGSLMsgToError(m.data(), m.size(), &inplace), 0);
  EXPECT_EQ(m, before);
  ASSERT_NE(inplace, nullptr);
  EXPECT_EQ(formatted(inplace), formatted(back.e));
  cu_rel_error_1(inplace);
}

TEST(GroupLeaderMessage, MoreThanEightInsertsFitAndReadBack) {
  // One more than eight, a middling count, and the most an error can take.
  for (unsigned count : {9u, 20u, static_cast<unsigned>(CU_MAX_ERROR_ARGS)}) {
    std::string fmt;
    for (unsigned i = 1; i <= count; ++i) fmt += "%" + std::to_string(i) + "$s ";
    std::vector<cu_error_arg_t> args(count);
    // Sized up front and never grown: args keeps pointers into these strings, and a reallocation
    // would leave them dangling.
    std::vector<std::string> texts(count);
    for (unsigned i = 0; i < count; ++i) {
      texts[i] = "arg" + std::to_string(i);
      args[i].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
      args[i].cu_arg_value.cu_arg_char_str = texts[i].data();
    }
    Err e;
    ASSERT_EQ(cu_apkg_error_1(&e.e, 1, nullptr, "c.cat", 1, 1, fmt.c_str(), args.data(), count), 0);
    std::vector<unsigned char> m = buildGSLErrorMsg(1, 1, e.e);
    ASSERT_LE(m.size(), kMaxGSLMsgSize) << count;
    EXPECT_EQ(at<std::uint16_t>(m, 54), count);
    Err back;
    back.e = read(m, m.size());
    ASSERT_NE(back.e, nullptr) << count;
    ASSERT_EQ(back.e->cu_arg_cnt, count);
    // Checking the last insert shows that the records and texts beyond the eighth were carried as
    // well.
    EXPECT_STREQ(back.e->cu_args[count - 1].cu_arg_value.cu_arg_char_str, texts[count - 1].c_str());
  }
}

TEST(GroupLeaderMessage, LongTextsAreCutToOneProviderMessage) {
  std::string big(5000, 'z');
  Err e;
  // The first text alone exceeds the message limit and uses up the room, so the second has none
  // left.
  ASSERT_EQ(cu_pkg_error_1(&e.e, 1, nullptr, "c.cat", 1, 1, "%1$s%2$s", big.c_str(), "tail"), 0);
  std::vector<unsigned char> m = buildGSLErrorMsg(1, 1, e.e);
  EXPECT_LE(m.size(), kMaxGSLMsgSize);
  Err back;
  back.e = read(m, m.size());
  ASSERT_NE(back.e, nullptr);
  // The cut text's neighbour keeps its record, so the insert count still matches the format
  // string.
  ASSERT_EQ(back.e->cu_arg_cnt, 2u);
  EXPECT_LT(std::strlen(back.e->cu_args[0].cu_arg_value.cu_arg_char_str), big.size());
  EXPECT_EQ(back.e->cu_args[1].cu_arg_value.cu_arg_char_str, nullptr) << "no room left: the text is absent";
}

// A message as a big-endian sender writes it, byte by byte.
struct BigEndianMessage {
  std::vector<unsigned char> b;
  // The writers shift the bytes out high one first, so the result does not depend on the host
  // running the test.
  void u16(std::size_t off, std::uint16_t v) {
    b[off] = static_cast<unsigned char>(v >> 8);
    b[off + 1] = static_cast<unsigned char>(v);
  }
  void u32(std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
  void u64(std::size_t off, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  }
  // The header and four insert records take 120 bytes; the texts are appended after them, the
  // first at offset 120.
  BigEndianMessage() : b(56 + 4 * 16, 0) {
    b[0] = 0x11;  // bit 1 clear: big-endian
    b[1] = 2;
    u16(2, 257);
    // Eight different bytes, so any wrong order in the conversion gives another number.
    u64(8, 0x0102030405060708ull);
    u32(16, 9);
    u32(32, 9);
    u32(36, 0x10005);
    u32(40, 1);
    u32(44, 30);
    u16(54, 4);
    u32(56, CU_ERROR_ARG_LONG);
    u64(64, static_cast<std::uint64_t>(-5LL));
    // An int insert fills just the first four bytes of its value. It has to be swapped as 32 bits;
    // swapping all eight would move it into the other half.
    u32(72, CU_ERROR_ARG_INT);
    u32(80, static_cast<std::uint32_t>(-7));
    u32(88, CU_ERROR_ARG_DOUBLE);
    double d = -0.125;
    std::uint64_t bits;
    // The double's bits go through an integer so that they can be written byte by byte like the
    // rest.
    std::memcpy(&bits, &d, 8);
    u64(96, bits);
    u32(104, CU_ERROR_ARG_CHAR_STR);
    // The format is 20 characters and a NUL, filled up to 24, so it lies at 120 and the insert's
    // text at 144.
    u16(52, text("%1$ld %2$d %3$g %4$s"));
    u32(112, text("TSPinnedRegions"));
    // Written last because the length, 160 here, is known only once both texts are in.
    u32(4, static_cast<std::uint32_t>(b.size()));
  }
  // Appends a text with its NUL, fills up to a multiple of four, and returns the offset where the
  // text begins.
  std::uint32_t text(const char* s) {
    std::uint32_t off = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), s, s + std::strlen(s) + 1);
    while (b.size() % 4) b.push_back(0);
    return off;
  }
};

TEST(GroupLeaderMessage, AMessageFromTheOtherByteOrderIsConvertedOnce) {
  BigEndianMessage big;
  std::vector<unsigned char> m = big.b;
  byteSwapGSLMsg(m.data(), m.size());
  // The flag has to change along with the fields: it is what keeps the second call below from
  // swapping them back.
  EXPECT_EQ(m[0] & kGSLLittleEndian, kGSLLittleEndian) << "the message now says it is in this host's order";
  EXPECT_EQ(at<std::uint64_t>(m, 8), 0x0102030405060708ull);
  EXPECT_EQ(at<std::int64_t>(m, 64), -5);
  EXPECT_EQ(at<std::int32_t>(m, 64 + 16), -7);
  std::vector<unsigned char> once = m;
  byteSwapGSLMsg(m.data(), m.size());
  EXPECT_EQ(m, once) << "a second conversion changes nothing";

  std::uint64_t node = 0;
  Err back;
  // Reads the unconverted bytes again, so the copying reader must do the conversion itself.
  back.e = read(big.b, big.b.size(), &node);
  ASSERT_NE(back.e, nullptr);
  EXPECT_EQ(node, 0x0102030405060708ull);
  EXPECT_EQ(back.e->cu_error_id, 0x10005);
  EXPECT_EQ(back.e->cu_msg_num, 30);
  EXPECT_EQ(formatted(back.e), "-5 -7 -0.125 TSPinnedRegions");
}

TEST(GroupLeaderMessage, EarlyMessagesAreConvertedByTheirLength) {
  // With 1 in the second byte the length field decides: it is swapped when it is implausible as it
  // stands and plausible swapped. 0x64000000 becomes 100 and 0x00040000 becomes 1024, both below
  // 2048. 2048 itself would become 524288, so the message is left alone.
  struct Case {
    std::uint32_t rawLength;
    bool converted;
  } cases[] = {{100, false}, {0x64000000u, true}, {2047, false}, {0x00040000u, true},
               {2048, false} /* implausible either way round */};
  for (const Case& c : cases) {
    std::vector<unsigned char> m(64, 0);
    m[0] = 0x10;
    m[1] = 1;
    std::memcpy(m.data() + 4, &c.rawLength, 4);
    std::vector<unsigned char> before = m;
    byteSwapGSLMsg(m.data(), m.size());
    // The whole buffer is compared with its copy, so a row marked false also proves that no other
    // field was touched.
    EXPECT_EQ(m != before, c.converted) << c.rawLength;
  }
}

TEST(GroupLeaderMessage, OnlyAFirstByteOf16OrMoreMarksOne) {
  const unsigned char b15 = 15, b16 = 16, b93 = 0x93;
  EXPECT_FALSE(isGSLMsgHdr(&b15, 1));
  EXPECT_TRUE(isGSLMsgHdr(&b16, 1));
  EXPECT_TRUE(isGSLMsgHdr(&b93, 1));
  EXPECT_FALSE(isGSLMsgHdr(nullptr, 0));
}

TEST(GroupLeaderMessage, MalformedMessagesYieldNoError) {
  Err e;
  ASSERT_EQ(cu_pkg_error_1(&e.e, 1, "f", "c.cat", 1, 2, "%1$s %2$d", "x", 3), 0);
  const std::vector<unsigned char> good = buildGSLErrorMsg(5, 5, e.e);
  // The message still states its full length, so each shorter size contradicts it, down to no
  // bytes at all.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_EQ(read(good, cut), nullptr) << "cut to " << cut;

  // Returns a copy of the good message with some bytes replaced, so a row differs from a readable
  // message in one place. The replacement must lie inside the message.
  auto with = [&](std::size_t off, std::vector<unsigned char> bytes) {
    std::vector<unsigned char> m = good;
    std::memcpy(m.data() + off, bytes.data(), bytes.size());
    return m;
  };
  auto u16 = [](std::uint16_t v) { return std::vector<unsigned char>{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}; };
  auto u32 = [](std::uint32_t v) {
    std::vector<unsigned char> r(4);
    std::memcpy(r.data(), &v, 4);
    return r;
  };
  std::uint32_t len = static_cast<std::uint32_t>(good.size());
  // The good message has two inserts, so its records fill bytes 56 to 87. A length of 40 does not
  // even cover the header, 200 inserts would need 3200 bytes, and a text offset of 60 points into
  // the records.
  struct Case {
    const char* what;
    std::vector<unsigned char> m;
  } cases[] = {
      {"length beyond the bytes", with(4, u32(len + 4))},
      {"length below the body", with(4, u32(40))},
      {"more inserts than the message holds", with(54, u16(200))},
      {"more inserts than an error can take", with(54, u16(65535))},
      {"catalog offset past the end", with(50, u16(static_cast<std::uint16_t>(len)))},
      {"default text offset inside the insert records", with(52, u16(60))},
      {"first-failure offset inside the header", with(48, u16(8))},
      {"text insert offset far outside", with(64, u32(0xfffffff0u))},
      {"the last text loses its NUL", [&] {
         std::vector<unsigned char> m = good;
         // A text ends in one NUL and at most three filling bytes, so overwriting the last four
         // leaves it no terminator before the end.
         for (std::size_t i = m.size() - 4; i < m.size(); ++i) m[i] = 'x';
         return m;
       }()},
      {"another request code", with(2, u16(258))},
  };
  for (Case& c : cases) {
    EXPECT_EQ(read(c.m, c.m.size()), nullptr) << c.what;
    // A non-null start value that is never followed: finding null afterwards proves that the call
    // cleared it. The in-place call comes second because it may alter the bytes that read needs.
    cu_error_t* out = reinterpret_cast<cu_error_t*>(1);
    convertGSLMsgToError(c.m.data(), c.m.size(), &out);
    EXPECT_EQ(out, nullptr) << c.what;
  }
  std::vector<unsigned char> other = with(2, u16(258));
  cu_error_t* out = nullptr;
  // The status tells a message of another kind from an error message; a header cut to 20 of its 56
  // bytes gets the same -1.
  EXPECT_EQ(convertGSLMsgToError(other.data(), other.size(), &out), -1) << "not an error message";
  std::vector<unsigned char> shortHdr(good.begin(), good.begin() + 20);
  EXPECT_EQ(convertGSLMsgToError(shortHdr.data(), shortHdr.size(), &out), -1);
}

}  // namespace
