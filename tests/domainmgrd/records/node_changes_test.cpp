// Guards what a change of nodes brings to the monitoring daemon's table of
// the domain's nodes: a new node with every name it was recorded with, in
// order, empty ones included and more than the whole table's rewrite keeps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "domainmgrd/records/node_tables.h"
#include "proto/dcfg/table_file.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

class NodeChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/dmg_nodechg_XXXXXX";
    dir_ = ::mkdtemp(t);
    ::setenv("KZ_TAV_VAR_DIR", dir_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (dir_ + "/cfg").c_str(), 1);
    // No controller: the table is written in place.
    ::setenv("OPCTL_SOCKET_DIR", (dir_ + "/no-controller").c_str(), 1);
    ::setenv("OPCTL_BUSY_WAIT", "1", 1);
    fs::create_directories(dir_ + "/cfg");
    std::ofstream(dir_ + "/cfg/node_identity") << "node_id 0x00000000000000a1\nnode_number 1\n";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    for (const char* v : {"KZ_TAV_VAR_DIR", "KZ_CFG_DIR", "OPCTL_SOCKET_DIR", "OPCTL_BUSY_WAIT"}) ::unsetenv(v);
  }
  std::string dir_;
};

TEST_F(NodeChanges, ANewNodeKeepsEveryNameItWasRecordedWith) {
  std::vector<std::string> names = {"alpha", "", "alpha.example"};
  for (int i = 0; i < 9; ++i) names.push_back("alias" + std::to_string(i));
  NodeChangeList l;
  l.add(DI_TABLE_ADD, 0xa1, 1, names);
  l.apply(DI_TABLE_ADD);
  std::ifstream f(dir_ + "/IW/cfg/kztav.srcntbl", std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  dcfg_file_image img;
  ASSERT_EQ(dcfg_parse_table(b.data(), b.size(), 4, &img), DCFG_FILE_OK);
  ASSERT_EQ(img.nodes.size(), 1u);
  EXPECT_EQ(img.nodes[0].names, names);
}

}  // namespace
