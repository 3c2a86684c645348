// Guards clusterident as scripts use it: the identity block and single values in the
// order asked, the domain's active version read from the peer-domain row the domain
// manager writes (a fixture table here, with its column names and types, put at
// /var/kz/IW/registry/local_tree in a mount namespace of its own; KZ_SR_FS_HOME,
// which the registry commands follow, does not move it), "0" and exit code 2 when
// the domain has no row or there is no table (a node never in a domain shows its own
// identity and exits 0 without -v), and the two identity sources (-s and
// the topology daemons' view).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/support/command_run.h"

namespace {

using cmdrun::Result;

sr_column_struct_t column(const char* name, kz_data_type_t type, sr_qualifier_t q = SR_STANDARD) {
  sr_column_struct_t c{};
  c.name = const_cast<char*>(name);
  c.data_type = type;
  c.qualifier = q;
  return c;
}

class ClusterIdent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    cfg_.write("current_cluster", "1234abcd\n");
    cfg_.write("clusters", "# known domains\n1234abcd dom1\n5678 dom2\niwid IW\n");
    cfg_.write("node_identity", "node_number.1234abcd 3\nnode_number 9\n");
  }

  // The peer-domain table as the domain manager keeps it, one row per domain.
  void make_table(const std::vector<std::pair<const char*, const char*>>& rows) {
    sr_opaque_handle_t tree = 0, table = 0;
    ASSERT_EQ(sr_open_tree_1(&tree, 0, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", tree_.path().c_str(), SR_MOUNT_READ_WRITE), 0);
    sr_column_struct_t cols[] = {column("Name", KZ_CHAR_PTR, SR_PRIMARY_KEY), column("ResourceHandle", KZ_RSRC_HANDLE_PTR),
                                 column("NORQActiveVersion", KZ_CHAR_PTR), column("MixedVersions", KZ_UINT32),
                                 column("TSPort", KZ_UINT32)};
    ASSERT_EQ(sr_create_table_1(tree, "/Server/ZEQ/PeerDomain/Resources", cols, 5, SR_MODE_WRITE, &table), 0);
    for (const auto& [name, version] : rows) {
      kz_value_t n{}, v{}, m{};
      n.ptr_char = const_cast<char*>(name);
      v.ptr_char = const_cast<char*>(version);
      const char* names[] = {"Name", "NORQActiveVersion", "MixedVersions"};
      const kz_value_t* values[] = {&n, &v, &m};
      ASSERT_EQ(sr_add_row_1(table, names, values, 3), 0);
    }
    sr_close_tree_1(tree);
  }

  // clusterident in a mount namespace whose /var is an overlay with the
  // fixture tree at the domain manager's place.
  Result run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("KZ_CFG_DIR", cfg_.path());
    env.emplace("KZ_SR_FS_HOME", elsewhere_.path());
    const char* bin = std::getenv("HA_BUILD_BIN");
    std::string script = "set -e; mkdir -p " + over_.file("u") + " " + over_.file("w") +
                         "; mount -t overlay overlay -o lowerdir=/var,upperdir=" + over_.file("u") +
                         ",workdir=" + over_.file("w") +
                         " /var; mkdir -p /var/kz/IW/registry/local_tree; mount --bind " + tree_.path() +
                         " /var/kz/IW/registry/local_tree; exec \"" + std::string(bin ? bin : ".") +
                         "/clusterident\" \"$@\"";
    std::vector<std::string> argv = {"-m", "/bin/sh", "-c", script, "clusterident"};
    argv.insert(argv.end(), args.begin(), args.end());
    return cmdrun::run("/usr/bin/unshare", argv, env, {"KZ_CLUSTER_NAME", "CCAL_DEBUG"});
  }

  kz::test::TempDir cfg_, tree_, elsewhere_, over_;
};

TEST_F(ClusterIdent, ValuesInTheOrderAsked) {
  make_table({{"other", "1.0.0.0"}, {"dom1", "2.4.1.0"}});
  const std::string block = "CLUSTER_NAME dom1\nCLUSTER_ID   1234abcd\nNODE_NUMBER  3\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, block},
      {{"-c", "-n"}, 0, "dom1 3\n"},
      {{"-n", "-c", "-i"}, 0, "3 dom1 1234abcd\n"},
      {{"-n", "-a"}, 0, block},
      {{"-v"}, 0, "2.4.1.0\n"},
      {{"-a", "-v"}, 0, block + "NORQ_VERSION 2.4.1.0\n"},
      {{"-s"}, 0, block},
      {{"-h"}, 1, ""},
      {{"-x"}, 1, ""},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    if (c.status == 1) {
      EXPECT_NE(r.err.find("usage: clusterident [-s] [-a] [-c] [-n] [-h] [-i] [-v]\n"), std::string::npos) << r.err;
    }
  }
  Result d = run({"-v", "-c"}, {{"CCAL_DEBUG", "1"}});
  EXPECT_EQ(d.out, "2.4.1.0 dom1\n");
  EXPECT_NE(d.err.find("[0] other=1.0.0.0\n[1] dom1=2.4.1.0\n"), std::string::npos) << d.err;
  EXPECT_NE(d.err.find("OUT=2.4.1.0 dom1\n"), std::string::npos);
  EXPECT_NE(d.err.find("vers_rc = 0\n"), std::string::npos);
}

TEST_F(ClusterIdent, TheVersionIsReadFromTheDomainManagersTreeOnly) {
  // A tree where the registry commands are pointed holds another version.
  sr_opaque_handle_t tree = 0, table = 0;
  ASSERT_EQ(sr_open_tree_1(&tree, 0, 0, 0), 0);
  ASSERT_EQ(sr_mount_local_tree_1(tree, "/Server", elsewhere_.path().c_str(), SR_MOUNT_READ_WRITE), 0);
  sr_column_struct_t cols[] = {column("Name", KZ_CHAR_PTR, SR_PRIMARY_KEY), column("NORQActiveVersion", KZ_CHAR_PTR),
                               column("MixedVersions", KZ_UINT32)};
  ASSERT_EQ(sr_create_table_1(tree, "/Server/ZEQ/PeerDomain/Resources", cols, 3, SR_MODE_WRITE, &table), 0);
  kz_value_t n{}, v{}, m{};
  n.ptr_char = const_cast<char*>("dom1");
  v.ptr_char = const_cast<char*>("9.9.9.9");
  const char* names[] = {"Name", "NORQActiveVersion", "MixedVersions"};
  const kz_value_t* values[] = {&n, &v, &m};
  ASSERT_EQ(sr_add_row_1(table, names, values, 3), 0);
  sr_close_tree_1(tree);
  make_table({{"dom1", "2.4.1.0"}});
  Result r = run({"-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2.4.1.0\n");
}

TEST_F(ClusterIdent, TheVersionIsZeroWhenItCannotBeRead) {
  Result none = run({"-v"});
  EXPECT_EQ(none.status, 2) << "no table";
  EXPECT_EQ(none.out, "0\n");
  EXPECT_NE(none.err.find("No /Server/ZEQ/PeerDomain/Resources table found rc=200.\n"), std::string::npos) << none.err;

  make_table({{"other", "1.0.0.0"}});
  Result missing = run({"-c", "-v"});
  EXPECT_EQ(missing.status, 2) << "the domain has no row";
  EXPECT_EQ(missing.out, "dom1 0\n");
  Result plain = run({"-c"});
  EXPECT_EQ(plain.status, 0) << "the version is only read with -v";

  // A node never in a domain: no domain list, no current domain.
  for (const char* f : {"clusters", "current_cluster", "node_identity"}) std::remove(cfg_.file(f).c_str());
  Result never = run({});
  EXPECT_EQ(never.status, 0) << never.err;
  EXPECT_EQ(never.out, "CLUSTER_NAME IW\nCLUSTER_ID   IW\nNODE_NUMBER  0\n");
  Result never_v = run({"-v"});
  EXPECT_EQ(never_v.status, 2);
  EXPECT_EQ(never_v.out, "0\n");
}

TEST_F(ClusterIdent, TheTopologyDaemonsViewAndTheStandardOne) {
  make_table({{"dom1", "2.4.1.0"}, {"dom2", "2.5.0.0"}});
  // The domain manager names the domain for the daemons it starts.
  EXPECT_EQ(run({"-c", "-v"}, {{"KZ_CLUSTER_NAME", "dom2"}}).out, "dom2 2.5.0.0\n");
  EXPECT_EQ(run({"-s", "-c", "-v"}, {{"KZ_CLUSTER_NAME", "dom2"}}).out, "dom1 2.4.1.0\n");
  cfg_.write("current_cluster", "IW\n");
  Result iw = run({"-s", "-c", "-n", "-i"});
  EXPECT_EQ(iw.out, "IW 9 iwid\n");
  cfg_.write("current_cluster", "unlisted\n");
  Result bad = run({"-s"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.err.rfind("# clusterident - cu_get_cluster_info() returns ", 0), 0u) << bad.err;
}

}  // namespace
