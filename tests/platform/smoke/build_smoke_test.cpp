// Guards the test harness itself: a GoogleTest binary builds, links and runs under CTest.
#include <gtest/gtest.h>
#include <cstdlib>

TEST(BuildSmoke, BuildBinDirectoryIsExported) {
  const char* bin = std::getenv("HA_BUILD_BIN");
  ASSERT_NE(bin, nullptr) << "tests must see where the built programs are";
}

TEST(BuildSmoke, EveryEnvironmentEntryReachesTheTest) {
  EXPECT_NE(std::getenv("HA_SOURCE_DIR"), nullptr);
  const char* extra = std::getenv("HA_SMOKE_EXTRA");
  ASSERT_NE(extra, nullptr) << "ENV entries given to ha_gtest must reach the test";
  EXPECT_STREQ(extra, "two");
}
