// The domain tables as the daemon takes them from their files: every check of a
// file, the numbering of nodes, a replacement that keeps the nodes' live state,
// the refusals (an up node dropped from the peer domain, a locked file), and the
// controller request's kinds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "proto/dcfg/table_file.h"
#include "tavd/base/paths.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

dcfg_node_rec node(std::uint64_t id, std::uint16_t number, const char* name, std::vector<std::uint32_t> addrs = {}) {
  dcfg_node_rec n;
  n.node_id = id;
  n.node_number = number;
  n.names = {name};
  n.addresses = std::move(addrs);
  n.seqno = 1;
  return n;
}

dcfg_file_image image(std::uint32_t type, std::vector<dcfg_node_rec> nodes) {
  dcfg_file_image img;
  img.type = type;
  img.nodes = std::move(nodes);
  return img;
}

class Dcfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_TAV_VAR_DIR", (dir_.path() + "/var").c_str(), 1);
    ::setenv("KZ_CFG_DIR", (dir_.path() + "/var/cfg").c_str(), 1);
    tavd_paths::reset_for_testing();
    std::filesystem::create_directories(dir_.path() + "/var/cfg");
    std::filesystem::create_directories(dir_.path() + "/var/C1/cfg");
    reset_domains_for_testing();
    dcfg_reset_for_testing();
    reset_peer_domains_for_testing();
    node_ID = 0x100;
    cluster_id = "C1";
    tavd_flags = 0;
  }
  void TearDown() override {
    reset_peer_domains_for_testing();
    reset_domains_for_testing();
    dcfg_reset_for_testing();
    tavd_paths::reset_for_testing();
  }
  void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                  static_cast<std::streamsize>(bytes.size()));
  }
  kz::test::TempDir dir_;
};

TEST_F(Dcfg, EveryCheckOfATableFileHasItsCode) {
  std::vector<std::uint8_t> good = dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 1, "n1", {0x0100000A})}));
  dcfg_file_image out;
  ASSERT_EQ(dcfg_parse_table(good.data(), good.size(), DCFG_MANAGED_NODE, &out), DCFG_FILE_OK);
  ASSERT_EQ(out.nodes.size(), 1u);
  EXPECT_EQ(out.nodes[0].names[0], "n1");
  EXPECT_EQ(out.nodes[0].addresses[0], 0x0100000Au);
  auto with = [&](std::size_t off, std::uint32_t v, bool fix_sum) {
    std::vector<std::uint8_t> b = good;
    std::memcpy(b.data() + off, &v, 4);
    if (fix_sum) {
      std::uint32_t sum;
      std::memcpy(&sum, b.data(), 4);
      for (std::size_t o = 8; o + 4 <= b.size(); o += 4) {
        std::uint32_t w;
        std::memcpy(&w, b.data() + o, 4);
        sum ^= w;
      }
      std::memcpy(b.data() + 4, &sum, 4);
    }
    dcfg_file_image img;
    return dcfg_parse_table(b.data(), b.size(), DCFG_MANAGED_NODE, &img);
  };
  std::uint32_t size = static_cast<std::uint32_t>(good.size());
  std::uint32_t strings;
  std::memcpy(&strings, good.data() + 56, 4);
  struct {
    const char* what;
    int rc;
  } cases[] = {
      {"length word the size minus 4", with(0, size - 4, false)},
      {"checksum", with(8, 77, false)},
      {"table type", with(12, DCFG_MCP, true)},
      {"entry count beyond the entry area", with(28, 2, true)},
      {"string area beyond the file", with(60, size, true)},
      {"a name list beyond its area", with(kDcfgHeaderSize + 28, 100, true)},
      {"a string without its NUL", with(60, 2, true)},
  };
  EXPECT_EQ(cases[0].rc, DCFG_FILE_LENGTH);
  EXPECT_EQ(cases[1].rc, DCFG_FILE_CHECKSUM);
  EXPECT_EQ(cases[2].rc, DCFG_FILE_TYPE);
  for (std::size_t i = 3; i < std::size(cases); ++i) EXPECT_EQ(cases[i].rc, DCFG_FILE_LAYOUT) << cases[i].what;
}

TEST_F(Dcfg, CachingReportsMissingEmptyLockedAndBadFiles) {
  std::string path = dcfg_table_path(0);
  dcfg_file_image img;
  EXPECT_EQ(dcfg_cache_table(path, DCFG_MANAGED_NODE, &img), DCFG_MISSING);
  write(path, {});
  EXPECT_EQ(dcfg_cache_table(path, DCFG_MANAGED_NODE, &img), DCFG_EMPTY);
  write(path, {1, 2, 3, 4});
  EXPECT_EQ(dcfg_cache_table(path, DCFG_MANAGED_NODE, &img), DCFG_BAD);
  write(path, dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 1, "n1")})));
  EXPECT_EQ(dcfg_cache_table(path, DCFG_MANAGED_NODE, &img), DCFG_CACHED);
  // A writer (another process) holding the first byte: locked.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_len = 1;
    char c = ::fcntl(fd, F_SETLK, &lk) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(dcfg_cache_table(path, DCFG_MANAGED_NODE, &img), DCFG_LOCKED);
  (void)!::write(done[1], "x", 1);
  ::waitpid(pid, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(Dcfg, APeerDomainTableMustListThisNodeExactlyOnce) {
  std::string path = dcfg_table_path(3);
  ASSERT_EQ(path, dir_.path() + "/var/C1/cfg/kztav.srcntbl");
  dcfg_file_image img;
  write(path, dcfg_build_table(image(DCFG_PEER_NODE, {node(0x200, 1, "a")})));
  EXPECT_EQ(dcfg_cache_table(path, DCFG_PEER_NODE, &img), DCFG_BAD);
  write(path, dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x100, 2, "b")})));
  EXPECT_EQ(dcfg_cache_table(path, DCFG_PEER_NODE, &img), DCFG_BAD);
  write(path, dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b")})));
  EXPECT_EQ(dcfg_cache_table(path, DCFG_PEER_NODE, &img), DCFG_CACHED);
}

TEST_F(Dcfg, NodesWithoutANumberGetTheLowestFreeOnesInTableOrder) {
  tavd_flags |= TAVD_F_PEER_DOMAIN;
  write(dcfg_table_path(3), dcfg_build_table(image(DCFG_PEER_NODE, {node(0x300, 0, "c"), node(0x100, 1, "a"),
                                                                     node(0x400, 0, "d"), node(0x200, 3, "b")})));
  dcfg_init_sr_domain();
  const cluster_domain& d = cluster_domain_info[DOMAIN_PEER];
  EXPECT_EQ(get_node_num_from_ID(&d, 0x300), 2);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x400), 4);
  EXPECT_EQ(node_number_SR, 1);
  EXPECT_EQ(std::string(get_node_name_from_number(DOMAIN_PEER, 4)), "d");
  EXPECT_TRUE(tavd_flags & TAVD_F_PEER_DOMAIN);
}

TEST_F(Dcfg, AReplacedManagedNodeTableKeepsNumbersStatusAndAddressStatus) {
  tavd_flags |= TAVD_F_MGMT_CP;
  write(dcfg_table_path(0), dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 0, "me", {1}), node(0x200, 0, "x", {2, 3})})));
  dcfg_init_dd_domain();
  const cluster_domain& d = cluster_domain_info[DOMAIN_MGMT];
  ASSERT_EQ(get_node_num_from_ID(&d, 0x200), 2);
  EXPECT_TRUE(tavd_flags & TAVD_F_DD_NUMBER);
  get_entry_from_number(&d, 2)->status = 1;
  dcfg_node_addresses(DOMAIN_MGMT, 2)->status[1] = 1;
  // The new version lists the nodes the other way round, with a new address.
  write(dcfg_table_path(0) + ".new", dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x200, 0, "x", {3, 4}), node(0x100, 0, "me", {1})})));
  ASSERT_EQ(dcfg_request(0, 0, "new"), 0);
  EXPECT_FALSE(std::filesystem::exists(dcfg_table_path(0) + ".new")) << "renamed into place";
  EXPECT_EQ(get_node_num_from_ID(&d, 0x200), 2);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x100), 1);
  EXPECT_EQ(get_entry_from_number(&d, 2)->status, 1);
  dcfg_addresses* a = dcfg_node_addresses(DOMAIN_MGMT, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status, (std::vector<std::uint8_t>{1, 0})) << "address 3 keeps its status, 4 starts unknown";
  EXPECT_EQ(dcfg_request(0, 0, "missing"), DCFG_MISSING);
  EXPECT_EQ(dcfg_request(0, 0, nullptr), 1) << "no suffix, no file";
}

// The managed nodes' peer domains at a management server: the array of
// memberships is made on the first report (the nodes up then count as up in
// their domains), follows the managed-node table's size and the members it
// still lists, and goes with the last peer domain; the server's own number
// is kept as text too.
TEST_F(Dcfg, ManagedNodeMembershipsFollowTheTableAndEndWithTheLastPeerDomain) {
  tavd_flags |= TAVD_F_MGMT_CP;
  write(dcfg_table_path(0), dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 1, "me"), node(0x200, 2, "x"),
                                                                       node(0x300, 3, "y"), node(0x400, 4, "v")})));
  dcfg_init_dd_domain();
  EXPECT_EQ(str_node_number_DD, "1");
  const cluster_domain& d = cluster_domain_info[DOMAIN_MGMT];
  get_entry_from_number(&d, 4)->status = 1;
  auto member_of = [](std::uint16_t n) -> std::string {
    return n < mn_peer_entry_array.size() && mn_peer_entry_array[n].pd ? mn_peer_entry_array[n].pd->name : "";
  };
  auto up = [](std::uint16_t n) { return n < mn_peer_entry_array.size() && (mn_peer_entry_array[n].flags & 0x1); };

  // Node 2 reports itself and node 3 in pdA; node 4, up here, counts as up
  // in its peer domain.
  EXPECT_EQ(dcfg_add_mn_in_pd("pdA", 3, 2, 0x200, 0x77), 1);
  EXPECT_EQ(dcfg_add_mn_in_pd("pdA", 3, 2, 0x300, 0x77), 1);
  EXPECT_EQ(member_of(3), "pdA");
  EXPECT_TRUE(up(4));
  // Node 4 is lost to the messaging; another report does not make it up again.
  mn_peer_entry_array[4].flags = 0;
  EXPECT_EQ(dcfg_add_mn_in_pd("pdA", 3, 2, 0x200, 0x77), 0);
  EXPECT_FALSE(up(4)) << "the up flags are taken once, when the array is made";

  // A table with two more nodes: the array grows, the members stay.
  write(dcfg_table_path(0) + ".v2",
        dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 1, "me"), node(0x200, 2, "x"), node(0x300, 3, "y"),
                                                   node(0x400, 4, "v"), node(0x500, 5, "w"), node(0x600, 6, "u")})));
  ASSERT_EQ(dcfg_request(0, 0, "v2"), 0);
  EXPECT_EQ(mn_peer_entry_array.size(), d.by_number.size());
  EXPECT_EQ(member_of(2), "pdA");
  EXPECT_EQ(member_of(3), "pdA");
  // Node 3 leaves the table: it leaves pdA, and the array shrinks.
  write(dcfg_table_path(0) + ".v3", dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 1, "me"), node(0x200, 2, "x")})));
  ASSERT_EQ(dcfg_request(0, 0, "v3"), 0);
  EXPECT_EQ(mn_peer_entry_array.size(), d.by_number.size());
  EXPECT_EQ(member_of(2), "pdA");
  mnpd_record* pd = find_mnpd_by_name("pdA");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->members, std::vector<std::uint16_t>{2});

  // Its last member gone, pdA and the array go.
  EXPECT_TRUE(dcfg_rm_mn_in_pd(2));
  EXPECT_EQ(find_mnpd_by_name("pdA"), nullptr);
  EXPECT_TRUE(mn_peer_entry_array.empty());
  EXPECT_TRUE(mnpd_by_index.empty());

  // Members again; node 2 moving from its domain, the only one, to another.
  EXPECT_EQ(dcfg_add_mn_in_pd("pdC", 3, 2, 0x200, 0x79), 1);
  EXPECT_EQ(dcfg_add_mn_in_pd("pdB", 3, 2, 0x200, 0x78), 1);
  EXPECT_EQ(member_of(2), "pdB");
  EXPECT_EQ(find_mnpd_by_name("pdC"), nullptr);
  // Then a table without managed nodes: every membership ends.
  write(dcfg_table_path(0) + ".v4", std::vector<std::uint8_t>(dcfg_build_table(image(DCFG_MANAGED_NODE, {}))));
  ASSERT_EQ(dcfg_request(0, 0, "v4"), 0);
  EXPECT_EQ(find_mnpd_by_name("pdB"), nullptr);
  EXPECT_TRUE(mn_peer_entry_array.empty());
  EXPECT_EQ(str_node_number_DD, "") << "this node is no longer in the table";
}

TEST_F(Dcfg, APeerDomainTableThatDropsAnUpNodeIsRefusedAndTheOldOneStays) {
  tavd_flags |= TAVD_F_PEER_DOMAIN;
  write(dcfg_table_path(3), dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b")})));
  dcfg_init_sr_domain();
  const cluster_domain& d = cluster_domain_info[DOMAIN_PEER];
  get_entry_from_number(&d, 2)->status = 1;
  write(dcfg_table_path(3) + ".v2", dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a")})));
  EXPECT_EQ(dcfg_request(3, 0, "v2"), 2);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x200), 2) << "the current table stays";
  get_entry_from_number(&d, 2)->status = 0;
  EXPECT_EQ(dcfg_request(3, 0, "v2"), 0);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x200), kNoNode);
}

// A new table whose file cannot take the table's name is not put in force:
// the request fails with 7 and the daemon keeps the table the file at the
// table path holds, with nothing rebuilt; once the rename can be made, the
// same request succeeds.
TEST_F(Dcfg, ATableWhoseRenameFailsIsNotTakenAndTheRequestMayBeMadeAgain) {
  tavd_flags |= TAVD_F_PEER_DOMAIN;
  const std::string path = dcfg_table_path(3);
  write(path, dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b")})));
  dcfg_init_sr_domain();
  const cluster_domain& d = cluster_domain_info[DOMAIN_PEER];
  ASSERT_EQ(get_node_num_from_ID(&d, 0x300), kNoNode);
  static int rechecks;
  rechecks = 0;
  tavd_services.cci_check_sessions = [] { ++rechecks; };
  // Something at the table path the file cannot replace: a directory with an entry.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path + "/in_the_way");
  write(path + ".v2", dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b"), node(0x300, 3, "c")})));
  EXPECT_EQ(dcfg_request(3, 0, "v2"), DCFG_SYSCALL);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x300), kNoNode) << "the refused table is not in force";
  EXPECT_EQ(get_node_num_from_ID(&d, 0x200), 2) << "the table in force stays";
  EXPECT_EQ(rechecks, 0) << "nothing is rebuilt for a table not taken";
  EXPECT_TRUE(std::filesystem::exists(path + ".v2")) << "the new file stays for the request to be made again";
  std::filesystem::remove_all(path);
  EXPECT_EQ(dcfg_request(3, 0, "v2"), 0);
  EXPECT_EQ(get_node_num_from_ID(&d, 0x300), 3);
  EXPECT_EQ(rechecks, 1);
  dcfg_hooks = dcfg_hooks_t{};
  tavd_services.cci_check_sessions = nullptr;
}

// Tables whose nodes the daemon could not number are refused where they
// enter, with 2610-218 naming the check, 0 and the path; the table in force
// stays. Any other 16-bit number is a node's (4096 and beyond too). A new
// node whose file number a kept node already has is numbered like one without.
TEST_F(Dcfg, TablesWhoseNodesCannotBeNumberedOrReachedAreRefused) {
  tavd_flags |= TAVD_F_MGMT_CP | TAVD_F_PEER_DOMAIN;
  write(dcfg_table_path(0), dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x100, 0, "me"), node(0x200, 0, "x")})));
  dcfg_init_dd_domain();
  write(dcfg_table_path(3), dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b")})));
  dcfg_init_sr_domain();
  const cluster_domain& mgmt = cluster_domain_info[DOMAIN_MGMT];
  const cluster_domain& peer = cluster_domain_info[DOMAIN_PEER];
  ASSERT_EQ(get_node_num_from_ID(&mgmt, 0x200), 2);
  std::vector<dcfg_node_rec> many;
  for (std::uint64_t i = 0; i < 65535; ++i) many.push_back(node(0x10000 + i, 0, "n"));
  struct Case {
    const char* what;
    int kind;
    std::uint32_t type;
    std::vector<dcfg_node_rec> nodes;
    const char* logged;
  } cases[] = {
      {"a managed node numbered 65535", 0, DCFG_MANAGED_NODE, {node(0x100, 0, "me"), node(0x300, 65535, "y")},
       "Error data 7 0 "},
      {"a peer-domain node numbered 65535", 3, DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x300, 65535, "y")},
       "Error data 7 0 "},
      {"more managed nodes than numbers", 0, DCFG_MANAGED_NODE, many, "Error data 8 0 "},
      {"two peer-domain nodes numbered 2", 3, DCFG_PEER_NODE,
       {node(0x100, 1, "a"), node(0x200, 2, "b"), node(0x300, 2, "c")}, "Error data 9 0 "},
  };
  for (const Case& c : cases) {
    write(dcfg_table_path(c.kind) + ".bad", dcfg_build_table(image(c.type, c.nodes)));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dcfg_request(c.kind, 0, "bad"), DCFG_BAD) << c.what;
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(std::string("2610-218 Internal error. ") + c.logged), std::string::npos) << c.what << logged;
  }
  EXPECT_EQ(get_node_num_from_ID(&mgmt, 0x200), 2) << "the managed-node table in force stays";
  EXPECT_EQ(get_node_num_from_ID(&peer, 0x200), 2) << "the peer-domain table in force stays";
  EXPECT_EQ(get_node_num_from_ID(&mgmt, 0x300), kNoNode);

  // A peer-domain node numbered beyond 4095 is the domain's node of that number.
  write(dcfg_table_path(3) + ".wide", dcfg_build_table(image(DCFG_PEER_NODE, {node(0x100, 1, "a"), node(0x200, 2, "b"),
                                                                             node(0x400, 5000, "w")})));
  ASSERT_EQ(dcfg_request(3, 0, "wide"), 0);
  EXPECT_EQ(get_node_num_from_ID(&peer, 0x400), 5000);

  // Node x keeps its number 2; y, new, brings number 2 in its file.
  write(dcfg_table_path(0) + ".v2", dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x300, 2, "y"), node(0x100, 0, "me"),
                                                                              node(0x200, 0, "x")})));
  ASSERT_EQ(dcfg_request(0, 0, "v2"), 0);
  EXPECT_EQ(get_node_num_from_ID(&mgmt, 0x200), 2);
  EXPECT_EQ(get_node_num_from_ID(&mgmt, 0x100), 1);
  EXPECT_EQ(get_node_num_from_ID(&mgmt, 0x300), 3);
}

// The tuning's two numbers, the control-point mode set and cleared with the
// client sessions checked again (a session's scope may come or go with it).
TEST_F(Dcfg, TheOtherKindsOfTheRequest) {
  struct Tuning {
    int a = -1, b = -1;
  };
  static Tuning t;
  static int rechecks;
  rechecks = 0;
  tavd_services.cci_check_sessions = [] { ++rechecks; };
  dcfg_hooks.set_dm_hb_tuning = [](int a, int b) {
    t = {a, b};
    return a != 0;  // the messaging refuses a frequency of 0
  };
  EXPECT_EQ(dcfg_request(8, 0, "30:0x10"), 0);
  EXPECT_EQ(t.a, 30);
  EXPECT_EQ(t.b, 16);
  EXPECT_EQ(dcfg_request(8, 0, "30"), 1);
  EXPECT_EQ(dcfg_request(8, 0, "30:"), 1);
  EXPECT_EQ(dcfg_request(8, 0, "x:1"), 1);
  EXPECT_EQ(dcfg_request(8, 0, "0:4"), 1) << "values the messaging refuses fail the request";
  dcfg_hooks.set_dm_hb_tuning = nullptr;
  EXPECT_EQ(dcfg_request(0, 0, "new"), 5) << "managed nodes need the control-point mode";
  EXPECT_EQ(dcfg_request(5, 0, nullptr), 5);
  EXPECT_EQ(rechecks, 0);
  EXPECT_EQ(dcfg_request(4, 0, nullptr), 0);
  EXPECT_TRUE(tavd_flags & TAVD_F_MGMT_CP);
  EXPECT_EQ(rechecks, 1);
  write(dcfg_table_path(0) + ".a", dcfg_build_table(image(DCFG_MANAGED_NODE, {node(0x200, 0, "x")})));
  ASSERT_EQ(dcfg_request(0, 0, "a"), 0);
  EXPECT_EQ(dcfg_request(5, 0, nullptr), 2) << "not while it has managed nodes";
  write(dcfg_table_path(0) + ".b", dcfg_build_table(image(DCFG_MANAGED_NODE, {})));
  ASSERT_EQ(dcfg_request(0, 0, "b"), 0);
  EXPECT_EQ(dcfg_request(5, 0, nullptr), 0);
  EXPECT_FALSE(tavd_flags & TAVD_F_MGMT_CP);
  EXPECT_EQ(rechecks, 2);
  EXPECT_EQ(dcfg_request(42, 0, nullptr), 1);
  tavd_services.cci_check_sessions = nullptr;
}

}  // namespace
