// Guards the protocol-message library's locale handling and conversions: the
// daemon's locale record reads back, a client's locale becomes a session
// locale by name, unusable names are refused, and the table of names stays
// bounded however many clients send new ones; a big-endian command group is
// converted to the host's order through the calls the daemon makes.
#include <gtest/gtest.h>

#include <string>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/setup_records.h"

namespace {

// Only the third of the seven fields varies, the one for messages, and it alone decides the
// session locale in these tests.
tavp::Bytes locale_record(const std::string& messages) {
  tavp::LocaleInfo li;
  li.fields = {"C", "C", messages, "C", "C", "C", "."};
  return tavp::encode_locale_info(li, kHostOrder);
}

TEST(LocaleRecords, DaemonRecordReadsBackAndClientLocalesAreNamed) {
  cu_locale_info_t* info = nullptr;
  ASSERT_EQ(cu_get_locale_info_1(&info), 0);
  // The size is asked for first and the record then built into exactly that many bytes, so one
  // byte less has to fail and not write a shortened record.
  std::size_t n = kz_pmsg_size_protocol_locale_info_1(info);
  EXPECT_GT(n, 35u);
  std::vector<std::uint8_t> buf(n);
  ASSERT_EQ(kz_pmsg_build_protocol_locale_info_1(info, buf.data(), n), 0);
  EXPECT_NE(kz_pmsg_build_protocol_locale_info_1(info, buf.data(), n - 1), 0) << "a buffer one byte short";
  // The record in buf is complete by now, so info can be released before the bytes are read back.
  cu_rel_locale_info_1(info);
  kz_pmsg_locale_t l = 99;
  ASSERT_EQ(kz_pmsg_get_locale_1(buf.data(), n, &l), 0);

  auto de = locale_record("de_DE.UTF-8");
  kz_pmsg_locale_t a = 0, b = 0;
  ASSERT_EQ(kz_pmsg_get_locale_1(de.data(), de.size(), &a), 0);
  ASSERT_EQ(kz_pmsg_get_locale_1(de.data(), de.size(), &b), 0);
  EXPECT_EQ(a, b) << "one name, one session locale";
  EXPECT_STREQ(kz_pmsg_locale_name_1(a), "de_DE.UTF-8");
  // A number that was never handed out still yields a usable name, so callers need not check for
  // null.
  EXPECT_STREQ(kz_pmsg_locale_name_1(0xFFFF), "C");
  auto empty = locale_record("");
  ASSERT_EQ(kz_pmsg_get_locale_1(empty.data(), empty.size(), &a), 0);
  EXPECT_STREQ(kz_pmsg_locale_name_1(a), "C");

  // The names contain slashes, a space and a semicolon, characters the accepted names here do
  // without. Refusal means an error code, not a silent fall back to C.
  for (const char* bad : {"../../etc", "de DE", "a/b", "x;rm"}) {
    auto r = locale_record(bad);
    EXPECT_NE(kz_pmsg_get_locale_1(r.data(), r.size(), &a), 0) << bad;
  }
  auto cut = locale_record("fr_FR");
  EXPECT_NE(kz_pmsg_get_locale_1(cut.data(), cut.size() - 1, &a), 0) << "a record cut short";
}

TEST(LocaleRecords, TableOfNamesStaysBounded) {
  const char* first = nullptr;
  // Sends more distinct names than the table can hold. The surplus ones must still succeed and
  // give a number below the limit.
  for (int i = 0; i < KZ_PMSG_LOCALES_MAX + 50; ++i) {
    auto r = locale_record("xx_" + std::to_string(i));
    kz_pmsg_locale_t l = 0;
    ASSERT_EQ(kz_pmsg_get_locale_1(r.data(), r.size(), &l), 0);
    EXPECT_LT(l, static_cast<kz_pmsg_locale_t>(KZ_PMSG_LOCALES_MAX));
    // Keeps the pointer from the first round and reads it only after the table has filled, so
    // storage that moved its texts while growing would leave it dangling.
    if (i == 0) first = kz_pmsg_locale_name_1(l);
  }
  EXPECT_STREQ(first, "xx_0") << "texts handed out stay valid as the table grows";
  auto r = locale_record("yy_new");
  kz_pmsg_locale_t l = 7;
  ASSERT_EQ(kz_pmsg_get_locale_1(r.data(), r.size(), &l), 0);
  EXPECT_EQ(l, KZ_PMSG_LOCALE_C) << "a full table gives C";
}

// Builds the same group in both byte orders and converts the big-endian one in place. Comparing
// with the little-endian bytes presumes a little-endian host.
TEST(GroupConversion, BigEndianCommandGroupThroughTheDaemonsCalls) {
  tavp::SessionInfo si;
  si.pid = 77;
  si.client_string = "c";
  auto be = tavp::build_group(tavp::kKindCommand, 0, 3, 0x13, {tavp::encode_session_info(5, si, ByteOrder::kBig)},
                              ByteOrder::kBig);
  auto le = tavp::build_group(tavp::kKindCommand, 0, 3, 0x13, {tavp::encode_session_info(5, si, ByteOrder::kLittle)},
                              ByteOrder::kLittle);
  int needs = 0;
  // The first 32 bytes are enough to decide whether a group needs conversion, so the check can run
  // before the rest is looked at.
  ASSERT_EQ(kz_pmsg_chk_conv_1(be.data(), 32, &needs), 0);
  EXPECT_EQ(needs, 1);
  // The header is converted before the commands, and both calls change be itself; only after the
  // two together does it equal le.
  ASSERT_EQ(kz_pmsg_conv_grp_hdr_1(be.data(), be.size()), 0);
  ASSERT_EQ(kz_pmsg_conv_cmds_1(be.data(), be.size()), 0);
  EXPECT_EQ(be, le);
  ASSERT_EQ(kz_pmsg_chk_conv_1(le.data(), 32, &needs), 0);
  EXPECT_EQ(needs, 0);
  // le passed the same check just above, so this one changed byte is the cause of the refusal.
  le[6] = 2;
  EXPECT_NE(kz_pmsg_chk_conv_1(le.data(), 32, &needs), 0) << "a group of the resource-manager stream";
}

}  // namespace
