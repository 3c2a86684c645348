// Guards the set-up records and their answers, the error detail record, the
// locale record and the signature block heads: what one side writes the other
// reads back in both byte orders, and malformed records are refused (never
// read outside their bytes).
#include <gtest/gtest.h>

#include <cstring>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/setup_records.h"
#include "proto/tav_client/signature_blocks.h"

namespace {

using namespace tavp;

// Most words hold the number in their own name, such as 84 in word84, so a value read from a
// neighbouring word is noticed at once.
SessionInfo sample_info() {
  SessionInfo si;
  si.pid = 4321;
  si.start_time = 1700000001;
  si.word60 = 60;
  si.word64 = 64;
  si.client_string = "reslist-api";
  si.word72 = 72;
  si.word76 = 76;
  si.word80 = 80;
  si.word84 = 84;
  si.options = 0x402;
  return si;
}

// Several different names are used so that fields exchanged by the encoder or decoder do not
// compare equal.
LocaleInfo sample_locale() {
  LocaleInfo li;
  li.fields = {"C", "en_US.UTF-8", "de_DE.UTF-8", "C", "C", "C", "."};
  return li;
}

// The record as the daemon sees it: built in order o, sent in a group, converted.
Bytes as_daemon_reads(const Bytes& rec, ByteOrder o) {
  // One record gives a header of 28 + 4 = 32 bytes, which is why the record is cut out from 32 on.
  // The result is in the daemon's order whatever o was, so callers read it with kHostOrder.
  Bytes g = build_group(0x4344, 0, 1, 0x10, {rec}, o);
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(convert_command_group(g.data(), g.size()));
  return Bytes(g.begin() + 32, g.end());
}

TEST(SetupRecords, StartSessionOfVersion10ReadsBackInBothOrders) {
  for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
    // The locale goes into the record as finished bytes, so it must be encoded in the same order
    // as the record; the converter then swaps it along with the rest.
    Bytes loc = encode_locale_info(sample_locale(), o);
    Bytes methods = {0x81, 1, 0, 0, 0, 1};
    Bytes rec = as_daemon_reads(encode_start_session(77, false, loc, methods, sample_info(), o), o);
    EXPECT_EQ(load_u32(rec.data() + kOffCmdCode, kHostOrder), kWordStartSession);
    EXPECT_EQ(load_u32(rec.data() + kOffCmdId, kHostOrder), 77u);
    Blob b;
    ASSERT_TRUE(record_blob(rec.data(), rec.size(), kOffSsMethodsOff, kOffSsMethodsLen, b));
    ASSERT_TRUE(b.present);
    EXPECT_EQ(Bytes(rec.begin() + b.offset, rec.begin() + b.offset + b.length), methods);
    // This reuses b, so the offset and length of the methods must have been checked before this
    // call.
    ASSERT_TRUE(record_blob(rec.data(), rec.size(), kOffLocaleOff, kOffLocaleLen, b));
    LocaleInfo li;
    // The locale inside the record was converted too, hence kHostOrder and not o.
    ASSERT_TRUE(decode_locale_info(rec.data() + b.offset, b.length, kHostOrder, li));
    EXPECT_EQ(li.fields, sample_locale().fields);
    SessionInfo si;
    ASSERT_TRUE(decode_session_info(rec.data(), rec.size(), si));
    EXPECT_EQ(si.pid, 4321u);
    EXPECT_EQ(si.client_string, "reslist-api");
    EXPECT_EQ(si.options, 0x402u);
    EXPECT_EQ(si.word84, 84u);
  }
}

TEST(SetupRecords, NegotiationMethodsTokenAndProtectionCheckReadBack) {
  for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
    // Passing true asks for negotiation and sets the flag; this form is sent with neither locale
    // nor methods.
    Bytes neg = as_daemon_reads(encode_start_session(1, true, {}, std::nullopt, {}, o), o);
    EXPECT_EQ(load_u32(neg.data() + kOffSsFlags, kHostOrder) & kSsFlagNegotiate, kSsFlagNegotiate);

    Bytes vn = as_daemon_reads(
        encode_version_negotiation(2, encode_locale_info(sample_locale(), o), {0x15, 0x10012, 0x11}, o), o);
    std::vector<std::uint16_t> versions;
    ASSERT_TRUE(decode_version_list(vn.data(), vn.size(), versions));
    EXPECT_EQ(versions, (std::vector<std::uint16_t>{0x15, 0x12, 0x11})) << "only the low 16 bits count";

    Bytes none = as_daemon_reads(encode_authenticate(3, std::nullopt, o), o);
    Blob b;
    // An absent token is a valid record: the call returns true and only present is false. A return
    // of false is kept for an offset or length that does not fit.
    ASSERT_TRUE(record_blob(none.data(), none.size(), kOffDataOff32, kOffDataLen36, b));
    EXPECT_FALSE(b.present) << "an authenticate without a token says offset -1";

    Bytes pc = as_daemon_reads(encode_protection_check(4, true, o), o);
    EXPECT_EQ(load_u32(pc.data() + kOffCmdCode, kHostOrder), kWordProtectionCheck);
    EXPECT_EQ(pc[kOffPcAsk] & 1, 1);
  }
}

TEST(SetupRecords, MalformedRecordsAreRefused) {
  Bytes rec = encode_session_info(1, sample_info(), kHostOrder);
  Blob b;
  Bytes bad = rec;
  // At this offset not even a terminator would fit, so the first value past the last byte must
  // already be refused.
  store_u32(bad.data() + kOffSiStringOff, static_cast<std::uint32_t>(bad.size()), kHostOrder);
  SessionInfo si;
  EXPECT_FALSE(decode_session_info(bad.data(), bad.size(), si)) << "client string offset at the record end";
  bad = rec;
  // Fills everything from the string to the record's end, so that no zero byte, padding included,
  // can end the string.
  std::memset(bad.data() + load_u32(bad.data() + kOffSiStringOff, kHostOrder), 'x',
              bad.size() - load_u32(bad.data() + kOffSiStringOff, kHostOrder));
  EXPECT_FALSE(decode_session_info(bad.data(), bad.size(), si)) << "client string without a terminator";
  EXPECT_FALSE(decode_session_info(rec.data(), 88, si)) << "record shorter than the session information";

  Bytes tok = encode_authenticate(1, Bytes(8, 1), kHostOrder);
  store_u32(tok.data() + kOffDataLen36, 0xFFFFFFF0u, kHostOrder);
  EXPECT_FALSE(record_blob(tok.data(), tok.size(), kOffDataOff32, kOffDataLen36, b)) << "token length past the end";
  // 0xFFFFFFF8 + 16 is 8 in 32 bits, which looks like an end well inside the record. The check
  // must not compute the sum in 32 bits.
  store_u32(tok.data() + kOffDataOff32, 0xFFFFFFF8u, kHostOrder);
  store_u32(tok.data() + kOffDataLen36, 16, kHostOrder);
  EXPECT_FALSE(record_blob(tok.data(), tok.size(), kOffDataOff32, kOffDataLen36, b))
      << "offset whose sum with the length wraps";

  Bytes vn = encode_version_negotiation(1, {}, {0x14}, kHostOrder);
  // Four bytes for each of 0x40000001 versions come to 4 in 32 bits, just the room the single real
  // version takes, so a wrapped product would let this count through.
  store_u32(vn.data() + kOffVnCount, 0x40000001u, kHostOrder);
  std::vector<std::uint16_t> versions;
  EXPECT_FALSE(decode_version_list(vn.data(), vn.size(), versions));
}

TEST(SetupAnswers, EveryAnswerReadsBackInBothOrders) {
  ErrorDetail d;
  d.message = "2610-371 The security function sec_setup_socket returned the error value 7.\n";
  // One argument of each kind: a text, a 32-bit number and a 64-bit number whose bytes all differ,
  // so a swap in two halves cannot go unnoticed.
  d.args = {{kArgString, 0, "sec_setup_socket"}, {kArgInt32, 7, ""}, {kArgInt64, 0x1122334455667788ull, ""}};
  for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
    struct Case {
      std::uint32_t code;
      Bytes data;
      std::uint32_t w56, w60;
      bool detail;
    };
    // For codes 1 and 2 the two words are the offset 64 and the length of the data, 3 or 9. The
    // other cases have no data and use the words as plain values, which must come back unchanged.
    const Case cases[] = {{1, {1, 2, 3}, 64, 3, false},  {2, {9, 9, 9, 9, 9, 9, 9, 9, 9}, 64, 9, true},
                          {0x2d, {}, kAbsent, 0, true}, {0x2c, {}, 0, 0x13, false},
                          {0x01000037, {}, 1, 0, false}, {0x2e, {}, 0, 0, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
      SetupAnswer a;
      a.code = c.code;
      a.id = 5;
      a.flags = kRspLast;
      a.error = c.detail ? kErrSecurityFunction : 0;
      a.data = c.data;
      a.word56 = c.w56;
      a.word60 = c.w60;
      // Empty bytes mean an answer without error detail, which must read back with has_detail
      // false.
      Bytes rec = encode_setup_answer(a, c.detail ? encode_ced(d, o) : Bytes{}, o);
      // Lengths are rounded up to a multiple of 8; the 3 and 9 data bytes are there to need that
      // padding.
      EXPECT_EQ(rec.size() % 8, 0u);
      Bytes g = build_group(0x5253, 0, 1, 0x12, {rec}, o);
      ASSERT_TRUE(convert_response_group(g.data(), g.size()));
      SetupAnswer back;
      ASSERT_TRUE(decode_setup_answer(g.data() + 32, g.size() - 32, kHostOrder, back));
      EXPECT_EQ(back.code, c.code);
      EXPECT_EQ(back.data, c.data);
      EXPECT_EQ(back.word56, c.w56);
      EXPECT_EQ(back.word60, c.w60);
      EXPECT_EQ(back.has_detail, c.detail);
      if (c.detail) {
        EXPECT_EQ(back.detail.message, d.message);
        // Stops the test here if the count is wrong, before the entries are indexed.
        ASSERT_EQ(back.detail.args.size(), 3u);
        EXPECT_EQ(back.detail.args[0].text, "sec_setup_socket");
        EXPECT_EQ(back.detail.args[1].value, 7u);
        EXPECT_EQ(back.detail.args[2].value, 0x1122334455667788ull);
      }
    }
  }
}

TEST(ErrorDetail, RecordReadsBackAndMalformedRecordsAreRefused) {
  ErrorDetail d;
  d.message = "text %1$s %2$d";
  d.args = {{kArgString, 0, "abc"}, {kArgInt32, 42, ""}};
  for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
    Bytes ced = encode_ced(d, o);
    ErrorDetail back;
    // The error detail is read directly in the order it was written, without a group or a
    // conversion, so the decoder must be told o.
    ASSERT_TRUE(decode_ced(ced.data(), ced.size(), o, back));
    EXPECT_EQ(back.message, d.message);
    EXPECT_EQ(back.args[0].text, "abc");
    EXPECT_EQ(back.args[1].value, 42u);
  }
  Bytes ced = encode_ced(d, kHostOrder);
  ErrorDetail back;
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
  };
  // The words at 0, 4 and 8 are the body length, the message offset and the argument count. The
  // arguments follow at 12, and the first one's text offset is 8 bytes further, at 20.
  const Case bad[] = {{"body longer than the record", 0, 0xFFFF},
                      {"message offset past the body", 4, 0x1000},
                      {"nine arguments", 8, 9},
                      {"string argument offset past the body", 12 + 8, 0x1000}};
  for (const Case& c : bad) {
    // Each case spoils its own copy, so exactly one word is wrong at a time.
    Bytes b = ced;
    store_u32(b.data() + c.off, c.value, kHostOrder);
    EXPECT_FALSE(decode_ced(b.data(), b.size(), kHostOrder, back)) << c.what;
  }
  Bytes cut = ced;
  cut.pop_back();
  EXPECT_FALSE(decode_ced(cut.data(), cut.size(), kHostOrder, back)) << "last text without its terminator";
}

TEST(LocaleRecord, MalformedRecordsAreRefused) {
  Bytes rec = encode_locale_info(sample_locale(), kHostOrder);
  LocaleInfo li;
  ASSERT_TRUE(decode_locale_info(rec.data(), rec.size(), kHostOrder, li));
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
  };
  // The fixed part is 8 bytes and seven 4-byte offsets, 36 in all. So 35 is the largest length
  // that is too short, and a text offset of 20 would point into the offset table.
  const Case bad[] = {{"length below the fixed part", 0, 35},
                      {"length beyond the record", 0, 4096},
                      {"string offset inside the fixed part", 8, 20},
                      {"string offset at the end", 12, static_cast<std::uint32_t>(rec.size())}};
  for (const Case& c : bad) {
    Bytes b = rec;
    store_u32(b.data() + c.off, c.value, kHostOrder);
    EXPECT_FALSE(decode_locale_info(b.data(), b.size(), kHostOrder, li)) << c.what;
  }
  Bytes v = rec;
  // The version is the single byte at 4, so no byte order is involved.
  v[4] = 2;
  EXPECT_FALSE(decode_locale_info(v.data(), v.size(), kHostOrder, li)) << "unknown version";
  LocaleInfo long_name;
  long_name.fields[kLcMessages] = std::string(300, 'a');
  // The encoder writes the long name without complaint; the limit on its length is kept by the
  // decoder.
  Bytes l = encode_locale_info(long_name, kHostOrder);
  EXPECT_FALSE(decode_locale_info(l.data(), l.size(), kHostOrder, li)) << "a locale name of 300 bytes";
}

TEST(SignatureBlocks, HeadsAreCheckedForMarkersAndLength) {
  Bytes blocks = encode_sig_blocks(Bytes(20, 1), Bytes(4096, 2));
  EXPECT_EQ(decode_sig_block_head(blocks.data(), kSigFirstMark), 20);
  // The first block takes a 4-byte head and 20 bytes, so the second head is at 24. Its length of
  // 4096 is still accepted.
  EXPECT_EQ(decode_sig_block_head(blocks.data() + 24, kSigSecondMark), 4096);
  struct Case {
    std::uint8_t head[4];
    std::uint8_t mark;
    int want;
  };
  // The two middle bytes are the length, high byte first: 0x10 0x01 is 4097, one too many. Length
  // 0 is valid and differs from the refusal, -1. The last three cases have the good length 8 and
  // fail on a marker alone.
  const Case cases[] = {{{0xFF, 0, 0, 0xEF}, kSigFirstMark, 0},
                        {{0xFF, 0x10, 0x01, 0xEF}, kSigFirstMark, -1},
                        {{0xFE, 0, 8, 0xEF}, kSigFirstMark, -1},
                        {{0xFF, 0, 8, 0xDF}, kSigFirstMark, -1},
                        {{0xFF, 0, 8, 0xEF}, kSigSecondMark, -1}};
  for (const Case& c : cases) EXPECT_EQ(decode_sig_block_head(c.head, c.mark), c.want);
}

}  // namespace
