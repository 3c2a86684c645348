// Guards the cluster and node identity: the active domain is read from the domain files
// the domain manager writes, node numbers and ids from this node's identity file, and
// bad files give a configuration error naming the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

class CuClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_CFG_DIR", dir_.path().c_str(), 1);
    ::unsetenv("KZ_CLUSTER_NAME");
  }
  void TearDown() override { ::unsetenv("KZ_CFG_DIR"); }
  kz::test::TempDir dir_;
};

constexpr const char* kDomainId = "AbCdEfGhIjKlMnOpQrStUv";  // 22 characters

TEST_F(CuClusterTest, ActiveDomainFromDomainFiles) {
  dir_.write("clusters", std::string("1A2B3C IW\n") + kDomainId + " prod_domain\n");
  dir_.write("current_cluster", std::string(kDomainId) + "\n");
  dir_.write("node_identity", std::string("# this node\nnode_number 9\nnode_number.") + kDomainId +
                                  " 3\nnode_id 0x00000000deadbeef\n");
  cu_cluster_info_t info;
  ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_name, "prod_domain");
  EXPECT_STREQ(info.cu_cluster_ID, kDomainId);
  EXPECT_EQ(info.cu_node_number, 3) << "the per-domain node number must win";
  std::uint64_t id = 0;
  ASSERT_EQ(cu_get_node_id_1(&id), 0);
  EXPECT_EQ(id, 0xdeadbeefull);

  // The node leaves the domain: the IW definition is active, with the general number.
  dir_.write("current_cluster", "1A2B3C\n");
  ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_name, "IW");
  EXPECT_STREQ(info.cu_cluster_ID, "1A2B3C");
  EXPECT_EQ(info.cu_node_number, 9);
}

// A node that joined a domain has its number there in the domain's node file;
// the identity file's own entry for the domain still wins, the generic one
// does not, and a damaged node file leaves the generic number.
TEST_F(CuClusterTest, DomainNumberFromTheDomainsNodeFile) {
  kz::test::TempDir var;
  ::setenv("KZ_TAV_VAR_DIR", var.path().c_str(), 1);
  dir_.write("clusters", std::string("1A2B3C IW\n") + kDomainId + " prod_domain\n");
  dir_.write("current_cluster", std::string(kDomainId) + "\n");
  struct Case {
    const char* identity;
    const char* nodedef;  // null: none
    int number;
  } cases[] = {
      {"node_number 9\n", "4 -------- -------- x prod_domain 4\n", 4},
      {"node_number 9\nnode_number.AbCdEfGhIjKlMnOpQrStUv 3\n", "4 -------- -------- x prod_domain 4\n", 3},
      {"node_number 9\n", nullptr, 9},
      {"node_number 9\n", "four -------- -------- x prod_domain 4\n", 9},
      {"node_number 9\n", "70000 -------- -------- x prod_domain 4\n", 9},
  };
  for (const Case& c : cases) {
    dir_.write("node_identity", c.identity);
    std::filesystem::remove_all(var.path() + "/" + kDomainId);
    if (c.nodedef) var.write(std::string(kDomainId) + "/cfg/nodedef.cfg", c.nodedef);
    cu_cluster_info_t info;
    ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
    EXPECT_EQ(info.cu_node_number, c.number) << c.identity << " / " << (c.nodedef ? c.nodedef : "no node file");
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
}

TEST_F(CuClusterTest, NoFilesMeansNoDomain) {
  cu_cluster_info_t info;
  ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_name, "IW");
  EXPECT_STREQ(info.cu_cluster_ID, "IW");
  EXPECT_EQ(info.cu_node_number, 0);
}

TEST_F(CuClusterTest, UnlistedCurrentDomainIsAConfigurationError) {
  dir_.write("clusters", "1A2B3C IW\n");
  dir_.write("current_cluster", std::string(kDomainId) + "\n");
  cu_cluster_info_t info;
  EXPECT_EQ(cu_get_cluster_info_1(&info), CU_ERR_CONFIG);
  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error_1(&e), 0);
  char* text = nullptr;
  ASSERT_EQ(cu_get_errmsg_1(e, &text), 0);
  EXPECT_NE(std::string(text).find(dir_.file("clusters")), std::string::npos)
      << "the administrator must learn which file is wrong: " << text;
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  EXPECT_EQ(cu_get_cluster_info_1(nullptr), CU_ERR_INVALID);
}

TEST_F(CuClusterTest, DaemonIdentityFollowsClusterNameVariable) {
  dir_.write("clusters", std::string("1A2B3C IW\n") + kDomainId + " prod_domain\n");
  dir_.write("current_cluster", "1A2B3C\n");
  ::setenv("KZ_CLUSTER_NAME", "prod_domain", 1);
  cu_cluster_info_t info;
  ASSERT_EQ(cu_get_tsgs_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_ID, kDomainId);
  ASSERT_EQ(cu_get_cluster_info_1(&info), 0);
  EXPECT_STREQ(info.cu_cluster_name, "IW") << "the standard identity must not follow KZ_CLUSTER_NAME";
  ::unsetenv("KZ_CLUSTER_NAME");
}

// An upgrade is seen by a process that runs through it, and a text handed
// out earlier stays readable.
TEST_F(CuClusterTest, TheInstalledVersionIsReadAnewEachTime) {
  EXPECT_STREQ(cu_get_version_1(), CU_DEFAULT_VERSION);
  dir_.write("node_identity", "node_id 0x1\nversion 2.4.2.0\n");
  const char* before = cu_get_version_1();
  EXPECT_STREQ(before, "2.4.2.0");
  dir_.write("node_identity", "node_id 0x1\nversion 2.5.0.0\n");
  EXPECT_STREQ(cu_get_version_1(), "2.5.0.0");
  EXPECT_STREQ(before, "2.4.2.0");
  dir_.write("node_identity", "node_id 0x1\nversion 2.4.2.0\n");
  EXPECT_EQ(cu_get_version_1(), before);
}

TEST(CuVersion, CompareVersions) {
  cu_vrmf_t a{2, 3, 1, 0}, b{2, 3, 0, 9}, c{2, 3, 1, 0};
  EXPECT_GT(cu_cmp_norq_versions_1(&a, &b), 0);
  EXPECT_LT(cu_cmp_norq_versions_1(&b, &a), 0);
  EXPECT_EQ(cu_cmp_norq_versions_1(&a, &c), 0);
  EXPECT_NE(cu_get_version_1(), nullptr);
}

}  // namespace
