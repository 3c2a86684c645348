// Guards the daemon's message catalog: built-in texts for "C" and "POSIX",
// catalog texts per locale with the built-in text wherever a catalog or a
// message is missing, the "Bad msg index" text, the bounded locale cache,
// and formatting that stays safe when a translation's conversions differ.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "peergrpd/daemon/message_catalog.h"
#include "runtime_test_support.h"

namespace {

class Catalogs : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KZ_NLSPATH", (dir.path() + "/%L/%N").c_str(), 1); }

  // A catalog for `locale` with the given lines of set 2.
  void write(const std::string& locale, const std::string& lines) {
    ::mkdir((dir.path() + "/" + locale).c_str(), 0755);
    std::ofstream(dir.path() + "/" + locale + "/peer_grp.cat") << "$set 2\n" << lines;
  }

  rt_test::TempDir dir;
};

TEST_F(Catalogs, BuiltInTextsAndBadIndexes) {
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_def(1), "Peergrp domain information:\n");
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_def(35), "ProviderId\tVoted?\tFailed?\tConditional?");
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_def(71),
               "Our current epoch of uncertainty is started on %1$s, %2$s ago");
  for (int bad : {0, 72, -5}) {
    std::string expected = "getmsg_peer_grp_peergrpd: Bad msg index(" + std::to_string(bad) +
                           ") for msg cat peer_grp set peergrpd.";
    EXPECT_EQ(getmsg_peer_grp_peergrpd_catidx(bad, -1), expected);
    EXPECT_EQ(getmsg_peer_grp_peergrpd_nls(bad, "de_DE"), expected);
  }
  write("de_DE", "4 Domaene nicht gebildet.\\n\n");
  for (const char* builtin : {"C", "POSIX"}) {
    EXPECT_EQ(find_catidx_peer_grp_peergrpd(builtin), -1);
    EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(4, builtin), "Domain not established.\n") << builtin;
  }
}

TEST_F(Catalogs, LocaleTextsWithFallbacks) {
  write("de_DE", "4 Domaene nicht gebildet.\\n\n9 %1$s: AUFFRISCHEN vom OPCTL\\n\n");
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(4, "de_DE"), "Domaene nicht gebildet.\n");
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(11, "de_DE"), "No locally-connected clients.\n")
      << "a message the catalog lacks is the built-in one";
  // No catalog for the locale: the default catalog (none here), so built-in.
  EXPECT_EQ(find_catidx_peer_grp_peergrpd("fr_FR"), 0);
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(4, "fr_FR"), "Domain not established.\n");
  // A name that could reach another file opens nothing.
  EXPECT_EQ(find_catidx_peer_grp_peergrpd("../de_DE"), 0);

  // Selection and restore, as the controller connection does it.
  EXPECT_STREQ(setmsg_locale_peer_grp_peergrpd("POSIX"), "C") << "the built-in texts are the start";
  const char* previous = setmsg_locale_peer_grp_peergrpd("de_DE");
  EXPECT_STREQ(previous, "C");
  EXPECT_STREQ(getcurrentlocale_peer_grp_peergrpd(), "de_DE");
  EXPECT_EQ(formatmsg_peer_grp_peergrpd(9, "kzpeergrp"), "kzpeergrp: AUFFRISCHEN vom OPCTL\n");
  setmsg_locale_peer_grp_peergrpd(previous);
  EXPECT_EQ(formatmsg_peer_grp_peergrpd(9, "kzpeergrp"), "kzpeergrp: REFRESH request from OPCTL\n");
  EXPECT_EQ(formatmsg_peer_grp_peergrpd(7, "kzpeergrp", 0x61F, 0xE1F),
            "kzpeergrp: TRACE BEGIN request from OPCTL, trace was: 61F will set to: E1F.\n");
  // A full mask is an int of -1: shown in its 32 bits, as printf would.
  EXPECT_EQ(formatmsg_peer_grp_peergrpd(8, "kzpeergrp", -1, 0x81F),
            "kzpeergrp: TRACE END request from OPCTL, trace was: FFFFFFFF setting to: 81F.\n");
}

TEST_F(Catalogs, TranslationWithOtherConversionsIsFormattedSafely) {
  // Message 10 takes a text and a number; this translation asks for them the
  // other way round and adds conversions that have no insert at all.
  write("xx_XX", "10 %2$s bad %1$d %3$s %n%s\n");
  setmsg_locale_peer_grp_peergrpd("xx_XX");
  std::string out = formatmsg_peer_grp_peergrpd(10, "kzpeergrp", 900);
  EXPECT_NE(out.find("900"), std::string::npos) << out;
  EXPECT_NE(out.find("kzpeergrp"), std::string::npos) << out;
}

TEST_F(Catalogs, CacheHoldsTwentyLocalesAndShortNames) {
  // A name longer than the cache keeps gets the default catalog, even with a
  // catalog of its own.
  std::string longName(kMaxCachedLocaleName + 1, 'a');
  write(longName, "1 long\n");
  EXPECT_EQ(find_catidx_peer_grp_peergrpd(longName.c_str()), 0);
  EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(1, longName.c_str()), "Peergrp domain information:\n");
  // The cache never evicts: locales earlier cases of this process cached keep
  // their slots, and the new ones take the rest.
  const int base = CachedCatalogLocales();
  const int room = kCatalogCacheSize - base;
  ASSERT_GT(room, 4) << "earlier cases filled the cache";
  for (int i = 0; i < room + 3; ++i) {
    std::string locale = "l" + std::to_string(i);
    write(locale, "1 text of " + locale + "\n");
    int index = find_catidx_peer_grp_peergrpd(locale.c_str());
    if (i < room) {
      EXPECT_EQ(index, base + i + 1) << locale;
      EXPECT_EQ(getmsg_peer_grp_peergrpd_catidx(1, index), "text of " + locale);
    } else {
      EXPECT_EQ(index, 0) << locale << ": the cache grew beyond its bound";
      EXPECT_STREQ(getmsg_peer_grp_peergrpd_nls(1, locale.c_str()), "Peergrp domain information:\n");
    }
  }
  EXPECT_EQ(CachedCatalogLocales(), kCatalogCacheSize);
  // Cached texts stay valid and found again by name.
  EXPECT_EQ(find_catidx_peer_grp_peergrpd("l3"), base + 4);
}

}  // namespace
