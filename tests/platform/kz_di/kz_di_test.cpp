// Guards the node-table writer: transactions become whole tables the daemon's
// own reader accepts, sequence numbers grow only for entries that changed,
// a managed-node address given twice is refused with the address named, a
// peer-domain delete of a node not in the table says so, a managed node's
// table of its management servers keeps the name its key is found by apart
// from the name the node has there, and with a running monitoring daemon the
// tables are handed over (the daemon renames them into place).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_di/kz_di.h"
#include "proto/dcfg/table_file.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

namespace fs = std::filesystem;

// The number must match the kind of table in the file; the calls below use 1 for managed nodes, 2
// for groups, 3 for management servers and 4 for the peer domain. The check is not fatal, so an
// image comes back even after a failed parse.
dcfg_file_image read(const std::string& path, std::uint32_t type) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  dcfg_file_image img;
  EXPECT_EQ(dcfg_parse_table(b.data(), b.size(), type, &img), DCFG_FILE_OK) << path;
  return img;
}

// Runs one whole transaction, from init through the entries and refresh to free, and returns the
// refresh code. An entry that is refused fails the test but does not stop the transaction.
int managed(di_table_op_t op, std::vector<std::tuple<std::uint64_t, const char*, const char*>> nodes,
            bool from_empty = false) {
  di_table_handle_t h = 0;
  EXPECT_EQ(di_init_table_1(op, &h), 0);
  // Declares the managed-node table empty, which gives a transaction without entries a table to
  // write.
  if (from_empty) {
    EXPECT_EQ(di_mn_null_table_1(h), 0);
  }
  for (auto& [id, host, addr] : nodes) {
    char* names[] = {const_cast<char*>(host)};
    char* addrs[] = {const_cast<char*>(addr)};
    // A delete names its node by id alone, so the texts are null and the counts zero.
    EXPECT_EQ(di_mn_table_entry_1(h, id, op == DI_TABLE_DELETE ? nullptr : host, op == DI_TABLE_DELETE ? nullptr : names,
                                  op == DI_TABLE_DELETE ? 0 : 1, op == DI_TABLE_DELETE ? nullptr : addrs,
                                  op == DI_TABLE_DELETE ? 0 : 1),
              0);
  }
  // The code is kept while the handle is freed, so a refused refresh leaves no open transaction
  // behind.
  int rc = di_refresh_table_1(h);
  EXPECT_EQ(di_free_table_1(h), 0);
  return rc;
}

std::string last_error() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* m = nullptr;
  std::string s;
  // The text is copied into s before the message and the error are released.
  if (e && cu_get_errmsg_1(e, &m) == 0 && m) s = m;
  cu_rel_errmsg_1(m);
  cu_rel_error_1(e);
  return s;
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp changes its argument in place, so this is a local array and not a pointer to a
    // literal.
    char t[] = "/tmp/kz_di_XXXXXX";
    dir = ::mkdtemp(t);
    ::setenv("KZ_TAV_VAR_DIR", dir.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (dir + "/cfg").c_str(), 1);
    // No controller here: the tables go in place (8).
    ::setenv("OPCTL_SOCKET_DIR", (dir + "/no-controller").c_str(), 1);
    ::setenv("OPCTL_BUSY_WAIT", "1", 1);
    fs::create_directories(dir + "/cfg");
    // This makes the test node 0xa1 with number 1, the entry the peer-domain test has to add
    // before its table is accepted.
    std::ofstream(dir + "/cfg/node_identity") << "node_id 0x00000000000000a1\nnode_number 1\n";
  }
  void TearDown() override {
    fs::remove_all(dir);
    // The variables belong to the whole process, so they are cleared to keep later tests from
    // inheriting a removed directory.
    for (const char* v : {"KZ_TAV_VAR_DIR", "KZ_CFG_DIR", "OPCTL_SOCKET_DIR", "OPCTL_BUSY_WAIT"}) ::unsetenv(v);
  }
  std::string dir;
};

TEST_F(Tables, ManagedNodesSequenceNumbersAndDuplicates) {
  ASSERT_EQ(managed(DI_TABLE_SET, {{0x11, "mn1", "10.1.0.1"}, {0x12, "mn2", "10.1.0.2"}}), DI_WRITTEN);
  auto img = read(dir + "/cfg/kztav.mntbl", 1);
  ASSERT_EQ(img.nodes.size(), 2u);
  EXPECT_EQ(img.nodes[0].seqno, 1u);
  EXPECT_EQ(img.nodes[0].key_token, "mn1") << "the host name finds the node's key";

  ASSERT_EQ(managed(DI_TABLE_MODIFY, {{0x12, "mn2", "10.1.0.9"}, {0x11, "mn1", "10.1.0.1"}}), DI_WRITTEN);
  img = read(dir + "/cfg/kztav.mntbl", 1);
  ASSERT_EQ(img.nodes.size(), 2u);
  EXPECT_EQ(img.nodes[0].seqno, 1u) << "an unchanged entry kept its sequence number";
  EXPECT_EQ(img.nodes[1].seqno, 2u) << "a changed entry did not grow its sequence number";

  // The address has belonged to node 0x12 since the modify above, so the clash is with an entry
  // already in the file, not with one in this transaction.
  EXPECT_EQ(managed(DI_TABLE_ADD, {{0x13, "mn3", "10.1.0.9"}}), DI_DUPLICATE_ADDRESS);
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  ASSERT_GE(e->cu_arg_cnt, 1u);
  EXPECT_STREQ(e->cu_args[e->cu_arg_cnt - 1].cu_arg_value.cu_arg_char_str, "10.1.0.9");
  cu_rel_error_1(e);
  EXPECT_EQ(read(dir + "/cfg/kztav.mntbl", 1).nodes.size(), 2u) << "a refused table was written";

  ASSERT_EQ(managed(DI_TABLE_DELETE, {{0x11, nullptr, nullptr}}), DI_WRITTEN);
  EXPECT_EQ(read(dir + "/cfg/kztav.mntbl", 1).nodes.size(), 1u);
  ASSERT_EQ(managed(DI_TABLE_SET, {}, true), DI_WRITTEN);
  EXPECT_TRUE(read(dir + "/cfg/kztav.mntbl", 1).nodes.empty());
}

TEST_F(Tables, PeerDomainAndNodeGroups) {
  di_table_handle_t h = 0;
  ASSERT_EQ(di_init_table_1(DI_TABLE_SET, &h), 0);
  char* n1[] = {const_cast<char*>("node1")};
  ASSERT_EQ(di_srcn_table_entry_1(h, 0x22, 2, n1, 1), 0);
  EXPECT_EQ(di_refresh_table_1(h), DI_EBUILD) << "a peer-domain table without this node";
  ASSERT_EQ(di_srcn_table_entry_1(h, 0xa1, 1, n1, 1), 0);
  // The refused refresh above did not use up the handle: node 0x22 is still in it, and adding this
  // node is enough to write both.
  EXPECT_EQ(di_refresh_table_1(h), DI_WRITTEN);
  di_free_table_1(h);
  auto img = read(dir + "/IW/cfg/kztav.srcntbl", 4);
  EXPECT_EQ(img.nodes.size(), 2u);
  ASSERT_EQ(di_init_table_1(DI_TABLE_DELETE, &h), 0);
  // The refusal comes from the entry call itself, before any refresh.
  EXPECT_EQ(di_srcn_table_entry_1(h, 0x77, 7, nullptr, 0), DI_NOT_IN_TABLE);
  di_free_table_1(h);

  ASSERT_EQ(di_init_table_1(DI_TABLE_SET, &h), 0);
  char* members[] = {const_cast<char*>("mn1"), const_cast<char*>("mn2")};
  ASSERT_EQ(di_ngn_table_entry_1(h, "group1", members, 2), 0);
  char* names[] = {const_cast<char*>("x")};
  // The first entry ties the transaction to the group table. The refused entry does not spoil it,
  // and the refresh below still writes the group.
  EXPECT_EQ(di_mn_table_entry_1(h, 1, "x", names, 1, nullptr, 0), DI_EINVAL) << "two tables in one transaction";
  EXPECT_EQ(di_refresh_table_1(h), DI_WRITTEN);
  di_free_table_1(h);
  auto groups = read(dir + "/cfg/kztav.ngntbl", 2);
  ASSERT_EQ(groups.groups.size(), 1u);
  EXPECT_EQ(groups.groups[0].members.size(), 2u);
  EXPECT_EQ(di_free_table_1(12345), DI_EINVAL);
}

// Refresh runs only when the entry was accepted, so the result is the code of the first step that
// failed. A null address is passed as no addresses at all, and the handle is freed either way.
int control_point(di_table_op_t op, std::uint64_t id, const char* local, const char* key, const char* addr) {
  di_table_handle_t h = 0;
  EXPECT_EQ(di_init_table_1(op, &h), 0);
  char* addrs[] = {const_cast<char*>(addr)};
  int rc = di_mcp_table_entry_1(h, id, local, key, addr ? addrs : nullptr, addr ? 1 : 0);
  if (rc == 0) rc = di_refresh_table_1(h);
  EXPECT_EQ(di_free_table_1(h), 0);
  return rc;
}

TEST_F(Tables, ManagementServersOfAManagedNode) {
  ASSERT_EQ(control_point(DI_TABLE_ADD, 0x51, "node1.example", "ms1", "10.3.0.1"), DI_WRITTEN);
  // Each call is its own transaction, so finding two nodes afterwards shows that an add starts
  // from the table already on disk.
  ASSERT_EQ(control_point(DI_TABLE_ADD, 0x52, "node1", "ms2", "10.3.0.2"), DI_WRITTEN);
  auto img = read(dir + "/cfg/kztav.mcptbl", 3);
  ASSERT_EQ(img.nodes.size(), 2u);
  EXPECT_EQ(img.nodes[0].node_id, 0x51u);
  EXPECT_EQ(img.nodes[0].names, std::vector<std::string>{"node1.example"}) << "the name this node has there";
  EXPECT_EQ(img.nodes[0].key_token, "ms1") << "the name the server's key is stored under";
  ASSERT_EQ(img.nodes[0].addresses.size(), 1u);
  // Again, unchanged: the entry keeps its sequence number.
  ASSERT_EQ(control_point(DI_TABLE_MODIFY, 0x51, "node1.example", "ms1", "10.3.0.1"), DI_WRITTEN);
  EXPECT_EQ(read(dir + "/cfg/kztav.mcptbl", 3).nodes[0].seqno, 1u);
  ASSERT_EQ(control_point(DI_TABLE_MODIFY, 0x51, "node1.example", "ms1.example", "10.3.0.1"), DI_WRITTEN);
  EXPECT_EQ(read(dir + "/cfg/kztav.mcptbl", 3).nodes[0].seqno, 2u) << "a new key name is a change";

  EXPECT_EQ(control_point(DI_TABLE_ADD, 0x53, "", "ms3", "10.3.0.3"), DI_EINVAL);
  EXPECT_EQ(control_point(DI_TABLE_ADD, 0x53, "node1", nullptr, "10.3.0.3"), DI_EINVAL);
  EXPECT_EQ(control_point(DI_TABLE_ADD, 0x53, "node1", "ms3", "ms3.example"), DI_EINVAL) << "an address by name";
  std::uint64_t ids[4] = {};
  unsigned n = 0;
  ASSERT_EQ(di_mcp_node_ids_1(ids, 4, &n), 0);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(control_point(DI_TABLE_DELETE, 0x51, nullptr, nullptr, nullptr), DI_WRITTEN);
  img = read(dir + "/cfg/kztav.mcptbl", 3);
  ASSERT_EQ(img.nodes.size(), 1u);
  EXPECT_EQ(img.nodes[0].node_id, 0x52u);
  // The ids come from the current table, so after the delete just 0x52 is left. A missing file
  // counts as zero servers and still returns 0, not an error.
  ASSERT_EQ(di_mcp_node_ids_1(ids, 4, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ids[0], 0x52u);
  fs::remove(dir + "/cfg/kztav.mcptbl");
  EXPECT_EQ(di_mcp_node_ids_1(ids, 4, &n), 0);
  EXPECT_EQ(n, 0u) << "no table: no servers";
}

TEST(TablesThroughTheDaemon, TheDaemonTakesTheManagedNodeTable) {
  tavdtest::TavdNode node;
  node.start();
  // A skip or fatal failure inside start() only leaves that function, so the test has to stop
  // itself here before using a node that is not running.
  if (IsSkipped() || HasFatalFailure()) return;
  // The same tables the daemon reads.
  ::setenv("KZ_CFG_DIR", (node.var() + "/cfg").c_str(), 1);
  ASSERT_EQ(di_set_dd_1(), 0) << node.logs();
  // Here refresh returns 0, the daemon having taken the table; the tests without a controller get
  // DI_WRITTEN for a file put in place directly.
  ASSERT_EQ(managed(DI_TABLE_SET, {{0x31, "mnA", "10.2.0.1"}}), 0) << last_error() << node.logs();
  std::string path = node.var() + "/cfg/kztav.mntbl";
  EXPECT_TRUE(fs::exists(path));
  int fresh = 0;
  // Counts leftover files whose names begin with the table's name and a further dot. rfind from
  // position 0 is a prefix test, and the trailing dot keeps the finished table itself out of the
  // count.
  for (auto& e : fs::directory_iterator(node.var() + "/cfg"))
    fresh += e.path().filename().string().rfind("kztav.mntbl.", 0) == 0;
  EXPECT_EQ(fresh, 0) << "the daemon did not rename the new table into place";
  // The second node is added to the table the daemon put in place, so reading two nodes shows that
  // both handovers arrived.
  ASSERT_EQ(managed(DI_TABLE_ADD, {{0x32, "mnB", "10.2.0.2"}}), 0) << last_error() << node.logs();
  EXPECT_EQ(read(path, 1).nodes.size(), 2u);
  // A managed node's table of its servers needs no distinguished daemon.
  ASSERT_EQ(control_point(DI_TABLE_ADD, 0x33, "mnA", "msA", "10.2.0.3"), 0) << last_error() << node.logs();
  EXPECT_EQ(read(node.var() + "/cfg/kztav.mcptbl", 3).nodes.size(), 1u);
}

}  // namespace
