// The event response manager's catalog texts: set 1 holds exactly the texts
// 1 to 115 (0 and 116 are bad ids, also for the texts this manager added,
// which are set 2 of the catalog), the built-in text without a catalog and
// none in UTF-8, the catalog's text once one is installed; and the code-set
// conversions both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/catalog/catalog.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/core/sys_texts.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace reaction;

const char* const kBad = "Bad message id for message set Reaction_set";

class Texts : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_NLSPATH", (dir_.path() + "/%N").c_str(), 1);
    kz::catalog::flush_cache();
  }
  void TearDown() override { ::unsetenv("KZ_NLSPATH"); }
  kz::test::TempDir dir_;
};

TEST_F(Texts, WithoutACatalogTheBuiltInTextsAndNoneInUtf8) {
  SysTexts t;
  const char* out = nullptr;
  for (int bad : {0, 116, 121, -1, static_cast<int>(kMsgRootOnly)}) {
    t.getSysMsg(bad, &out);
    EXPECT_STREQ(out, kBad) << bad;
  }
  t.getSysMsg(93, &out);
  EXPECT_STREQ(out, "Informational");
  t.getSysMsg(115, &out);
  EXPECT_STREQ(out, "2636-075 The resource is locked, the requested operation cannot be performed.\n");
  out = "x";
  t.getSysUtf8Msg(93, &out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Texts, TheCatalogsTextOnceOneIsInstalled) {
  SysTexts t;
  const char* out = "x";
  t.getSysUtf8Msg(94, &out);
  EXPECT_EQ(out, nullptr);
  // Installed afterwards: the next call opens it.
  dir_.write("ZEQ.Reaction.cat", "$set 1\n94 Warnung\n");
  t.getSysUtf8Msg(94, &out);
  EXPECT_STREQ(out, "Warnung");
  t.getSysUtf8Msg(95, &out);
  EXPECT_STREQ(out, "Critical") << "a message the catalog lacks";
  t.getSysMsg(94, &out);
  EXPECT_STREQ(out, "Warnung");
}

TEST(AddedTexts, AreSetTwoOfTheCatalog) {
  cu_error_t* e = rx_error(0x18000, kMsgRootOnly);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_msg_set, 2);
  EXPECT_EQ(e->cu_msg_num, 4);
  EXPECT_STREQ(e->cu_msg_default, "2636-077 Only the super-user may define or change commands and their environment.\n");
  cu_rel_error_1(e);
  e = rx_error(0x10007, kMsgClassUnknown, "X");
  EXPECT_EQ(e->cu_msg_set, 1);
  EXPECT_EQ(e->cu_msg_num, 8);
  cu_rel_error_1(e);
  EXPECT_STREQ(rx_text(116), kBad);
}

TEST(Conversions, BetweenUtf8AndTheProcessCodeSet) {
  SysTexts t;
  char* out = nullptr;
  ASSERT_EQ(t.convSysToUtf8("eth0 link", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "eth0 link");
  char* back = nullptr;
  ASSERT_EQ(t.convUtf8ToSys(out, &back), 0);
  EXPECT_STREQ(back, "eth0 link");
  std::free(out);
  std::free(back);
}

}  // namespace
