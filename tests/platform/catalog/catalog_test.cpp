// Guards the message catalogs: a program's built-in text when no catalog is there, the
// text of the requester's locale when its catalog is, a bounded cache that still sees
// an edited file, catalog names that cannot reach other files, and malformed catalog
// files that are refused as a whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/catalog/catalog.h"
#include "platform/catalog/catalog_file.h"
#include "platform/catalog/message_table.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

const char* const kTexts[] = {"Reserved: DO NOT USE!", "Domain established by node %1$d\n", "Domain not established.\n"};
const kz_msg_table_t kTable = {"test_prog.cat", 2, 3, kTexts, "test_prog: Bad msg index(%d) for set 2."};

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.path() + "/%L/%N:" + dir_.path() + "/%l/%N";
    ::setenv("KZ_NLSPATH", path.c_str(), 1);
    kz::catalog::flush_cache();
  }
  void TearDown() override { ::unsetenv("KZ_NLSPATH"); }
  kz::test::TempDir dir_;
};

TEST_F(CatalogTest, DefaultTextWhenNoCatalog) {
  EXPECT_EQ(kz::catalog::text(kTable, 1, "de_DE.UTF-8"), "Domain established by node %1$d\n");
  EXPECT_STREQ(kz::catalog::text_ptr(kTable, 2, "fr_FR"), "Domain not established.\n");
  EXPECT_EQ(kz::catalog::text(kTable, 0, "C"), "Reserved: DO NOT USE!");
  EXPECT_EQ(kz::catalog::text(kTable, 3, nullptr), "test_prog: Bad msg index(3) for set 2.");
  EXPECT_EQ(kz::catalog::text(kTable, -1, "C"), "test_prog: Bad msg index(-1) for set 2.");
  EXPECT_EQ(kz_catopen_locale("de_DE.UTF-8", "test_prog.cat"), KZ_CATD_NONE);
}

TEST_F(CatalogTest, LocaleTextWhenCatalogPresent) {
  dir_.write("de/test_prog.cat", "$ German texts\n$set 2\n1 Dom\\303\\244ne von Knoten %1$d gebildet\\n\n");
  // The language directory serves every territory of the language; set and number must match.
  EXPECT_EQ(kz::catalog::text(kTable, 1, "de_DE.UTF-8"), "Domäne von Knoten %1$d gebildet\n");
  EXPECT_EQ(kz::catalog::text(kTable, 2, "de_DE.UTF-8"), "Domain not established.\n") << "a message the catalog lacks";
  EXPECT_EQ(kz::catalog::text(kTable, 1, "C"), "Domain established by node %1$d\n") << "C means the built-in texts";
  EXPECT_STREQ(kz::catalog::text_ptr(kTable, 1, "de_AT"), "Domäne von Knoten %1$d gebildet\n");

  kz_catd_t cd = kz_catopen_locale("de_CH", "test_prog.cat");
  ASSERT_NE(cd, KZ_CATD_NONE);
  EXPECT_STREQ(kz_catgets(cd, 2, 1, "x"), "Domäne von Knoten %1$d gebildet\n");
  EXPECT_STREQ(kz_catgets(cd, 1, 1, "x"), "x");
  EXPECT_EQ(kz_catclose(cd), 0);
  EXPECT_STREQ(kz_catgets(cd, 2, 1, "closed"), "closed") << "a closed handle must give the default";
  EXPECT_EQ(kz_catclose(cd), -1);

  // The process locale is not involved: LANG chooses for kz_catopen without the flag.
  ::setenv("LANG", "de_DE", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  cd = kz_catopen("test_prog.cat", 0);
  EXPECT_NE(cd, KZ_CATD_NONE);
  kz_catclose(cd);
  ::unsetenv("LANG");
}

TEST_F(CatalogTest, CacheIsBoundedAndSeesEditedFiles) {
  for (int i = 0; i < KZ_CAT_CACHE_MAX + 10; ++i) {
    std::string loc = "l" + std::to_string(i);
    dir_.write(loc + "/test_prog.cat", "$set 2\n1 text " + std::to_string(i) + "\n");
    EXPECT_EQ(kz::catalog::lookup(loc.c_str(), "test_prog.cat", 2, 1, "d"), "text " + std::to_string(i));
    EXPECT_LE(kz::catalog::cached_count(), static_cast<size_t>(KZ_CAT_CACHE_MAX));
  }
  // An open handle keeps its catalog even after the cache lets it go.
  kz_catd_t cd = kz_catopen_locale("l0", "test_prog.cat");
  ASSERT_NE(cd, KZ_CATD_NONE);
  kz::catalog::flush_cache();
  EXPECT_STREQ(kz_catgets(cd, 2, 1, "d"), "text 0");
  kz_catclose(cd);

  dir_.write("l1/test_prog.cat", "$set 2\n1 edited text, longer than before\n");
  EXPECT_EQ(kz::catalog::lookup("l1", "test_prog.cat", 2, 1, "d"), "edited text, longer than before");
}

TEST_F(CatalogTest, NamesCannotReachOtherFiles) {
  dir_.write("de/test_prog.cat", "$set 2\n1 ok\n");
  dir_.write("secret.cat", "$set 2\n1 secret\n");
  struct Case {
    const char* locale;
    const char* name;
  } cases[] = {{"de", "../secret.cat"}, {"..", "secret.cat"}, {"de/..", "secret.cat"},
               {"de", "/etc/passwd"},   {"de", ".hidden"},      {"de", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(kz::catalog::lookup(c.locale, c.name, 2, 1, "default"), "default") << c.locale << " " << c.name;
  EXPECT_EQ(kz::catalog::lookup("de", "test_prog.cat", 2, 1, "default"), "ok");
}

TEST(CatalogFile, MalformedFilesAreRefused) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"$set 1\n1 a\n2 b\n", true},
      {"# comment\n\n3 in set one\n", true},
      {"1\n", true},  // an empty message
      {"$set 0\n1 a\n", false},
      {"$set 70000\n1 a\n", false},
      {"x text\n", false},
      {"1text\n", false},
      {"1 bad escape \\q\n", false},
      {"1 trailing backslash \\", false},
      {"99999999999 a\n", false},
      {"1 a\0b\n", true},  // as a C text it stops at the NUL: "1 a"
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(kz::catalog::parse_catalog(c.text, &why).has_value(), c.ok) << c.text << " " << why;
  }
  std::string nul("1 a\0b\n", 6);
  EXPECT_FALSE(kz::catalog::parse_catalog(nul, nullptr).has_value());
  std::string longline = "1 " + std::string(kz::catalog::kMaxLineBytes, 'a') + "\n";
  EXPECT_FALSE(kz::catalog::parse_catalog(longline, nullptr).has_value());
  auto cat = kz::catalog::parse_catalog("$set 3\n5 x\n5 y\n", nullptr);
  ASSERT_TRUE(cat);
  ASSERT_NE(cat->find(3, 5), nullptr);
  EXPECT_EQ(*cat->find(3, 5), "y") << "a later definition replaces the earlier";
}

}  // namespace
