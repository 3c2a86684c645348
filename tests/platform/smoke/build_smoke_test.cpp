// Guards the test harness itself: a GoogleTest binary builds, links and runs under CTest.
#include <gtest/gtest.h>
#include <cstdlib>

TEST(BuildSmoke, BuildBinDirectoryIsExported) {
  const char* bin = std::getenv("HA_BUILD_BIN");
  ASSERT_NE(bin, nullptr) << "tests must see where the built programs are";
}
