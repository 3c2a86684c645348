// The security node file: the exact text of a node's block, a node of two
// domains written once under the newer one, the domains' order by the low
// half of their committed versions, an empty file without domains, and a
// failed replacement that leaves the previous file and no temporary file.
#include "domainmgrd/trust/sec_node_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/norq_rmf/rm_errors.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace dmg;

constexpr std::uint64_t kLocal = 0x1122334455667788ull;

TEST(SecurityNodeFile, TextOfItsBlocks) {
  SecNode alpha{kLocal, {"alpha", "alphanet"}, {"10.0.0.1", "10.0.1.1"}};
  SecNode beta{0x2ull, {"beta"}, {"10.0.0.2"}};
  SecNode bare{0x3ull, {}, {}};
  struct Case {
    const char* what;
    std::vector<SecDomain> domains;
    std::string text;
  } cases[] = {
      {"the local node in one domain",
       {{"D", 5, {alpha}}},
       "NODE:\n    NAME: LOCALHOST  alpha alphanet 0x1122334455667788\n"
       "    ADDRESS: 10.0.0.1 10.0.1.1 0x1122334455667788\n    CLUSTER: D\n\n"},
      {"a node of two domains is written once, under the newer, naming both",
       {{"D2", 3, {beta}}, {"D1", 9, {beta, alpha}}},
       "NODE:\n    NAME:  beta 0x0000000000000002\n    ADDRESS: 10.0.0.2 0x0000000000000002\n    CLUSTER: D1 D2\n\n"
       "NODE:\n    NAME: LOCALHOST  alpha alphanet 0x1122334455667788\n"
       "    ADDRESS: 10.0.0.1 10.0.1.1 0x1122334455667788\n    CLUSTER: D1\n\n"},
      {"versions that differ only above their low 32 bits count as equal",
       {{"A", 0x100000001ull, {beta}}, {"B", 0x1ull, {bare}}},
       "NODE:\n    NAME:  beta 0x0000000000000002\n    ADDRESS: 10.0.0.2 0x0000000000000002\n    CLUSTER: A\n\n"
       "NODE:\n    NAME:  0x0000000000000003\n    ADDRESS: 0x0000000000000003\n    CLUSTER: B\n\n"},
      {"a domain without nodes, and no domains at all, give nothing", {{"E", 1, {}}}, ""},
      {"no domains", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSecNodeFile(c.domains, kLocal), c.text) << c.what;
}

TEST(SecurityNodeFile, WrittenWholeOrNotAtAll) {
  kz::test::TempDir dir;
  std::string path = dir.file("dizur.nodeinfo");
  genSecNodeFile({{"D", 1, {{kLocal, {"alpha"}, {"10.0.0.1"}}}}}, kLocal, path);
  EXPECT_EQ(dir.read("dizur.nodeinfo").rfind("NODE:\n    NAME: LOCALHOST  alpha", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  genSecNodeFile({}, kLocal, path);
  EXPECT_EQ(dir.read("dizur.nodeinfo"), "");

  // The name is taken by a directory with something in it: the rename fails.
  std::string blocked = dir.file("blocked");
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_THROW(genSecNodeFile({{"D", 1, {{kLocal, {"alpha"}, {}}}}}, kLocal, blocked), norq_rmf::RMOperError);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
