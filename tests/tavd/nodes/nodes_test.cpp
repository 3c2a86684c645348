// Guards the node tables and sets: growing node maps, registration node sets that
// turn from one node into a map, node lists and their differences, node removal from
// a command's target, node-id look-ups per domain, node-id to node-name translation,
// the selections validation builds from names, ids and numbers, the select string
// rewritten for resource managers, peer-domain node choice and its caches, and the
// child clean-up that closes every inherited descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/nodes/class_nodes.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/kleenup.h"
#include "tavd/nodes/node_selection.h"
#include "tests/tavd/support/class_tree.h"

namespace {

// Tells a missing list ("none") from a list object that holds no ranges ("empty"), because removal
// of a last node can leave either. A lone node prints as a range of itself, so ranges 1-3 and 5-5
// give "1-3,5-5".
std::string text(const node_list* l) {
  if (!l) return "none";
  std::string s;
  for (const node_range& r : l->ranges) s += (s.empty() ? "" : ",") + std::to_string(r.first) + "-" + std::to_string(r.last);
  return s.empty() ? "empty" : s;
}
node_list_ptr list(std::initializer_list<node_range> r) {
  auto l = std::make_unique<node_list>();
  l->ranges = r;
  return l;
}

// A number of 0 leaves the choice of number to the installation of the table. Status 1 counts as
// up in these tests and 0 as down.
dcfg_entry entry(std::uint64_t id, std::uint16_t number, std::vector<std::string> names, std::uint16_t status = 1) {
  dcfg_entry e;
  e.node_id = id;
  e.node_number = number;
  e.names = std::move(names);
  e.status = status;
  return e;
}

TEST(NodeMaps, GrowingMapsAndRegistrationSets) {
  node_map* m = nullptr;
  // Node 40 is bit 8 of word 1 (40 = 32 + 8), so the map needs two words. The result is 1 when the
  // node was added and 0 when it was already there.
  EXPECT_EQ(add_node_to_nlm(&m, 40), 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->words.size(), 2u);
  EXPECT_EQ(m->words[1], 1u << 8);
  EXPECT_EQ(m->count, 1u);
  EXPECT_EQ(add_node_to_nlm(&m, 40), 0);
  EXPECT_EQ(check_node_in_nlm(m, 40), 1);
  EXPECT_EQ(check_node_in_nlm(m, 4000), 0) << "a node beyond the map is not in it";
  remove_node_from_nlm(&m, 40);
  EXPECT_EQ(m, nullptr) << "the last node frees the map";

  // The last argument of the calls below names a set by its flag bit. The bit is on only while the
  // set is a single node held directly: adding 9 beside 5 moves both into a map and clears it, and
  // removing 5 must then leave the other node alone.
  reg_node_sets s;
  EXPECT_EQ(add_node_to_reg_nlm(&s, 5, 2), 1);
  EXPECT_TRUE(s.flags & 2) << "one node is held directly";
  EXPECT_EQ(add_node_to_reg_nlm(&s, 5, 2), 0);
  EXPECT_EQ(add_node_to_reg_nlm(&s, 9, 2), 1);
  EXPECT_FALSE(s.flags & 2);
  EXPECT_TRUE(check_node_in_reg_nlm(&s, 5, 2) && check_node_in_reg_nlm(&s, 9, 2));
  remove_node_from_reg_nlm(&s, 5, 2);
  EXPECT_FALSE(check_node_in_reg_nlm(&s, 5, 2));
  // This set never grows past one node, so its removal takes the direct path and only the flag has
  // to go.
  add_node_to_reg_nlm(&s, 7, 16);
  remove_node_from_reg_nlm(&s, 7, 16);
  EXPECT_FALSE(s.flags & 16);
}

TEST(NodeMaps, ListsDifferencesAndTargetRemoval) {
  node_list_ptr a = list({{1, 10}}), b = list({{3, 4}, {8, 12}});
  node_list_ptr x, y;
  // The first output gets what only a has, the second what only b has: 1-10 without 3-4 and 8-12
  // leaves 1-2 and 5-7, while b alone reaches 11-12.
  get_diff_node_lists(a.get(), b.get(), &x, &y, true);
  EXPECT_EQ(text(x.get()), "1-2,5-7");
  EXPECT_EQ(text(y.get()), "11-12");
  // x and y still hold the lists of the call before, so null here also shows that the outputs are
  // cleared when nothing differs.
  get_diff_node_lists(a.get(), a.get(), &x, &y, true);
  EXPECT_EQ(x, nullptr);
  EXPECT_EQ(y, nullptr) << "equal lists give none for both";
  get_diff_node_lists(a.get(), nullptr, &x, &y, false);
  EXPECT_EQ(text(x.get()), "1-10");

  // The size given is the highest node number, which itself has to fit: node 20 is set below.
  node_map_ptr bits = new_node_map(20);
  for (int n : {0, 1, 2, 3, 5, 9, 10, 20}) bits->set(n);
  EXPECT_EQ(text(make_node_list_from_bit_map(*bits).get()), "1-3,5-5,9-10,20-20") << "node 0 never starts a range";

  cmd_trkng_blk ctb{};
  // ctb_nodes is a raw pointer, so the list is released into the block and the test must delete it
  // before it puts in another.
  ctb.ctb_nodes = list({{1, 10}}).release();
  // Taking a node from inside a range splits it: 1-10 without 5 becomes 1-4 and 6-10. Node 1 below
  // sits at an edge and only shortens its range. A node outside the list gives 0 and changes
  // nothing.
  EXPECT_EQ(remove_node_from_node_list(&ctb, 5), 1);
  EXPECT_EQ(text(ctb.ctb_nodes), "1-4,6-10");
  EXPECT_EQ(remove_node_from_node_list(&ctb, 12), 0);
  EXPECT_EQ(remove_node_from_node_list(&ctb, 1), 1);
  EXPECT_EQ(text(ctb.ctb_nodes), "2-4,6-10");
  delete ctb.ctb_nodes;
  ctb.ctb_nodes = list({{2, 3}}).release();
  EXPECT_EQ(remove_node_from_node_list(&ctb, 3), 1);
  EXPECT_TRUE(ctb.ctb_flags & CTB_SINGLE_NODE) << "one node left: a single-node target";
  EXPECT_EQ(ctb.ctb_node, 2);
  // With the single-node flag on, removing that node clears the flag but keeps the list object,
  // now without ranges. The case further down starts from a one-node list without the flag, and
  // there the list itself is freed and the pointer becomes null.
  EXPECT_EQ(remove_node_from_node_list(&ctb, 2), 1);
  EXPECT_FALSE(ctb.ctb_flags & CTB_SINGLE_NODE);
  ASSERT_TRUE(ctb.ctb_nodes);
  EXPECT_EQ(text(ctb.ctb_nodes), "empty");
  delete ctb.ctb_nodes;
  ctb.ctb_nodes = list({{2, 2}}).release();
  // The flags are cleared so that the removal below works from the list and not from a single-node
  // target.
  ctb.ctb_flags = 0;
  EXPECT_EQ(remove_node_from_node_list(&ctb, 2), 1);
  EXPECT_EQ(ctb.ctb_nodes, nullptr) << "the block's own list went";
  // With neither a list nor a single node there is no target to remove from, which is told apart
  // from "not in the list" (0) by -1.
  EXPECT_EQ(remove_node_from_node_list(&ctb, 2), -1);
}

// A peer domain of four nodes (one down) and a management domain with a group.
class DomainTest : public ::testing::Test {
 protected:
  // The local node id is set before the peer table goes in, and it is the id of that table's first
  // entry; this is what makes node_number_SR 1. Id 0x1002 is in both tables on purpose, as n2
  // (number 2) and m9 (number 9), so an answer shows which table was used.
  void SetUp() override {
    load_cdefs(0);
    cdb_hooks.free_class_parts = free_class_node_maps;
    node_ID = 0x1001;
    local_node_names[0] = "n1.example";
    local_node_names[1] = "n1";
    auto* pd = new dcfg_table;
    pd->type = DCFG_PEER_NODE;
    pd->entries = {entry(0x1001, 1, {"n1.example", "n1"}), entry(0x1002, 0, {"n2"}), entry(0x1003, 4, {"n4"}, 0),
                   entry(0x1005, 0, {"n5"})};
    install_domain_table(DOMAIN_PEER, pd);
    auto* mn = new dcfg_table;
    mn->type = DCFG_MANAGED_NODE;
    mn->entries = {entry(0x2001, 3, {"m3"}, 0), entry(0x2002, 7, {"m7"}), entry(0x2003, 40, {"m40"}),
                   entry(0x2004, 8, {"m8"}), entry(0x1002, 9, {"m9"})};
    install_domain_table(DOMAIN_MGMT, mn);
    // "gone" has no entry in the table: it stays a member of the group by name but never yields a
    // node.
    install_node_groups({{"web", {"m3", "m7", "gone"}}, {"web", {"m8"}}});
  }
  // The hooks are put back last, so free_class_node_maps is still set while the class definitions
  // are reset.
  void TearDown() override {
    reset_peer_domains_for_testing();
    reset_domains_for_testing();
    cdb_reset_for_testing();
    cdb_hooks = cdb_hooks_t{};
  }
  // Built with the fixture object, so it is in place before SetUp loads the class definitions and
  // lasts until after TearDown.
  kz::test::ClassTree tree_;
  // Points at the domain's slot in the global array, so it stays usable when another table is
  // installed.
  cluster_domain* pd_ = &cluster_domain_info[DOMAIN_PEER];
  cluster_domain* mn_ = &cluster_domain_info[DOMAIN_MGMT];
};

TEST_F(DomainTest, NumbersNamesAndIds) {
  // Unnumbered entries take the lowest free numbers in table order.
  EXPECT_EQ(get_node_num_from_ID(pd_, 0x1002), 2);
  EXPECT_EQ(get_node_num_from_ID(pd_, 0x1005), 3);
  EXPECT_EQ(node_number_SR, 1);
  EXPECT_EQ(get_node_num_from_ID(pd_, 0x2002), kNoNode) << "an id only in another domain's table";
  EXPECT_EQ(get_node_num_from_ID(mn_, 0x1002), 9) << "the same id in another domain is another entry";
  EXPECT_STREQ(get_node_name_from_number(DOMAIN_PEER, 4), "n4");
  EXPECT_STREQ(get_node_name_from_number(DOMAIN_PEER, 99), kUnknownNodeName);
  EXPECT_EQ(find_node_by_name(pd_, "n1")->node_id, 0x1001u) << "every name of an entry";
  EXPECT_EQ(find_node_group(mn_, "web")->members.size(), 3u) << "a repeated group name is dropped";

  const std::uint64_t ids[] = {0x1003, 0x9999, 0x1002};
  // The buffer starts with a 4-byte count; from byte 8 on, each name has 8 bytes, its offset from
  // the start of the buffer and its length with the terminating zero. The third name, i = 2, has
  // its offset at byte 24 and its length at 28. Names keep the order of the ids, an unknown id
  // taking its place with the unknown name.
  std::vector<std::uint8_t> v = xlate_node_ID_to_NNL(pd_, 0, ids, 3);
  ASSERT_EQ(v.size() % 8, 0u);
  std::uint32_t n, off, len;
  std::memcpy(&n, v.data(), 4);
  ASSERT_EQ(n, 3u);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(&off, v.data() + 8 + 8 * i, 4);
    std::memcpy(&len, v.data() + 12 + 8 * i, 4);
    ASSERT_LE(off + len, v.size());
    names.emplace_back(reinterpret_cast<const char*>(v.data() + off), len - 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"n4", kUnknownNodeName, "n2"}));
  v = xlate_node_ID_to_NNL(nullptr, 0, ids, 1);
  EXPECT_NE(std::string(v.begin(), v.end()).find(kUnknownNodeName), std::string::npos) << "outside a domain only the local id";

  // For a tracking block the domain record is the session's, or the peer
  // domain's for a Globalized class in a management-domain command.
  auto names_for = [](const cmd_trkng_blk& b, std::uint64_t id) {
    std::vector<std::uint8_t> v = xlate_node_ID_to_NNL(&b, &id, 1);
    std::uint32_t off, len;
    std::memcpy(&off, v.data() + 8, 4);
    std::memcpy(&len, v.data() + 12, 4);
    return std::string(reinterpret_cast<const char*>(v.data() + off), len - 1);
  };
  // Both calls with this session ask for the same id, 0x1002; only the CTB_GLOBALIZED flag changes
  // which domain's name comes back.
  log_conn_cb dm_session{};
  dm_session.lccb_domain = DOMAIN_MGMT;
  cmd_trkng_blk b{};
  b.ctb_session = &dm_session;
  b.ctb_origin = -1;
  b.ctb_flags = CTB_SCOPE_DM;
  EXPECT_EQ(names_for(b, 0x1002), "m9") << "the management domain's name of the node";
  b.ctb_flags = CTB_SCOPE_DM | CTB_GLOBALIZED;
  EXPECT_EQ(names_for(b, 0x1002), "n2") << "a Globalized class: the peer domain's name";
  // On a managed node a control point's session has the control-point table:
  // this node's id names the control point the command came from.
  auto* mcp = new dcfg_table;
  mcp->type = DCFG_MCP;
  mcp->entries = {entry(0x3001, 1, {"cp1"}), entry(0x3002, 2, {"cp2"})};
  install_domain_table(DOMAIN_MANAGED, mcp);
  log_conn_cb cp_session{};
  cp_session.lccb_fd = -1;
  cp_session.lccb_domain = DOMAIN_MANAGED;
  b.ctb_session = &cp_session;
  // The table of control points has no entry for this node's id 0x1001, so the name is that of the
  // entry numbered by ctb_origin, cp2. An id that is in the table, such as 0x3001, is looked up as
  // usual.
  b.ctb_origin = 2;
  b.ctb_flags = CTB_SCOPE_DM;
  EXPECT_EQ(names_for(b, 0x1001), "cp2");
  EXPECT_EQ(names_for(b, 0x3001), "cp1");

  // Class node maps and the first node that is up.
  assign_class_nodes(kNoClass);
  EXPECT_EQ(check_node_in_nlm(cdbi_class(200)->nlm[0], 3), 1);
  // Nodes 8 and 9 go so that the class keeps 3, 7 and 40, of which the lowest is down.
  remove_node_from_class_nlm(1, 200, 8);
  remove_node_from_class_nlm(1, 200, 9);
  EXPECT_EQ(find_first_node_in_map_DD(200), 7) << "of {3, 7, 40}, 3 is down";
  mn_->by_number[7]->status = 0;
  mn_->by_number[40]->status = 0;
  EXPECT_EQ(find_first_node_in_map_DD(200), 40) << "none up: the highest";
}

TEST_F(DomainTest, SelectionsFromNamesIdsAndNumbers) {
  std::string failing;
  node_map_ptr m = make_node_bit_map_from_names(pd_, {"n2", "nobody"}, true, &failing);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count, 1u) << "unknown names of a select string are skipped";
  EXPECT_EQ(make_node_bit_map_from_names(pd_, {"n2", "nobody"}, false, &failing), nullptr);
  EXPECT_EQ(failing, "nobody") << "a command's list fails at its unknown name";
  // The complement of one node by name: every other node of the domain, as ranges.
  node_map_ptr inv = invert_node_bit_map(pd_, make_node_bit_map_from_names(pd_, {"n2"}, true, &failing));
  // Node 4 is down and still part of the complement: being in the domain counts, not being up.
  EXPECT_EQ(text(make_node_list_from_bit_map(*inv).get()), "1-1,3-4");
  node_map_ptr grp = make_node_bit_map_from_names(mn_, {"web"}, true, &failing);
  EXPECT_EQ(text(make_node_list_from_bit_map(*grp).get()), "3-3,7-7") << "a group names all its known members";

  // Each pair is a first and a last id. 0x1002 to 0x1003 gives numbers 2 and 4, and 0x1001 alone
  // gives 1. The pair 0x1000 to 0x1005 spans six ids and is dropped whole, so node 3 (id 0x1005)
  // is missing.
  node_map_ptr ids = make_node_bit_map_from_IDs(pd_, {{0x1002, 0x1003}, {0x1000, 0x1005}, {0x1001, 0x1001}});
  EXPECT_EQ(text(make_node_list_from_bit_map(*ids).get()), "1-2,4-4") << "a range of more than two ids selects nothing";
  EXPECT_EQ(make_node_bit_map_from_node_numbers(pd_, {{5, 100}, {-3, 0}}), nullptr) << "no configured node numbers";
  // A range may run past the configured numbers and is cut to them: 4-9 adds only node 4.
  node_map_ptr nums = make_node_bit_map_from_node_numbers(pd_, {{2, 3}, {4, 9}});
  EXPECT_EQ(text(make_node_list_from_bit_map(*nums).get()), "2-4");
}

TEST_F(DomainTest, PeerDomainsPreferredNodesAndTrackingBlocks) {
  // The index given here is the peer domain's place in the cache rows (pn_row) and its bit in peer
  // maps; the checks below rely on PDA being 0 and PDB being 1.
  mnpd_record* a = add_mnpd("PDA", 0x1111, {3, 7});
  mnpd_record* b = add_mnpd("PDB", 0x2222, {8, 40});
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  // A node-id handle of a managed node in no peer domain.
  kz_resource_handle_t h{201, 0, 0, 0, 0, 0};
  set_handle_node_id(&h, 0x1002);  // m9
  EXPECT_EQ(get_preferred_node_in_pd(&h, 0, 0xFFFF, nullptr, nullptr), 9);
  EXPECT_EQ(get_preferred_node_in_pd(&h, 1, 0xFFFF, nullptr, nullptr), kNoNode);
  // A peer-domain handle: the first member that is up; the cache is only read.
  kz_resource_handle_t ph{201, 0, 0x1111, 0, 0x80000000u, 0};
  std::uint16_t hops = 0;
  // PDA has nodes 3 and 7, and 3 is down, so 7 is chosen.
  EXPECT_EQ(get_preferred_node_in_pd(&ph, 1, 0xFFFF, &hops, nullptr), 7);
  EXPECT_EQ(hops, 3);
  update_mnpd_pnc(201, 0, 3);  // a cached node that is down
  EXPECT_EQ(get_mnpd_pn(201, a), 7);
  EXPECT_EQ(cdbi_class(201)->pn_row[0], 3) << "the choice is not written to the cache";
  EXPECT_EQ(get_preferred_node_in_pd(&ph, 2, 0xFFFF, nullptr, nullptr), 0);
  // The third argument restricts the search to one peer domain by index, with 0xFFFF for no
  // restriction. The handle belongs to PDA, index 0, so asking for index 1 finds no node.
  EXPECT_EQ(get_preferred_node_in_pd(&ph, 1, 1, nullptr, nullptr), kNoNode) << "another peer domain";
  // The cache grows by 16 slots and keeps its rows.
  ASSERT_EQ(mnpd_preferred_node_cache->slots, 16u);
  // Row entry 1 is filled before the growth so that the check after it can see the old values
  // carried over. Index 20 does not fit in 16 slots, and one step to 32 is enough.
  update_mnpd_pnc(201, 1, 40);
  update_mnpd_pnc_with_new_pd(20);
  EXPECT_EQ(mnpd_preferred_node_cache->slots, 32u);
  EXPECT_EQ(cdbi_class(201)->pn_row[1], 40);
  reset_mnpd_pn(b, 0xFFFF);
  EXPECT_EQ(cdbi_class(201)->pn_row[1], 0);
  // An alternate member: the other one even when it is down.
  EXPECT_EQ(get_alt_node_in_mnpd(nullptr, 7, nullptr), 3);
  // Tracking blocks: identical blocks differ in nothing.
  peer_domain_trkng_blk* p = make_ptb_from_maps(201, nullptr, nullptr);
  // The first two fields of an entry are the peer domain's index and the node chosen in it: node 7
  // for PDA, node 8 for PDB.
  p->entries = {{0, 7, 2, 0}, {1, 8, 2, 0}};
  p->nodes = list({{9, 9}});
  peer_domain_trkng_blk* q = new_ptb();
  q->entries = p->entries;
  q->nodes = list({{9, 9}});
  peer_domain_trkng_blk *only_old = nullptr, *only_new = nullptr;
  get_diff_ptbs(p, q, &only_old, &only_new, true, false);
  EXPECT_EQ(only_old, nullptr);
  EXPECT_EQ(only_new, nullptr);
  // Without its last entry q lacks peer domain 1, so the difference holds that entry alone, and
  // only on the old side. The equal node lists add nothing.
  q->entries.pop_back();
  get_diff_ptbs(p, q, &only_old, &only_new, true, false);
  ASSERT_TRUE(only_old);
  EXPECT_EQ(only_old->entries.size(), 1u);
  EXPECT_EQ(only_old->entries[0].pd_index, 1);
  EXPECT_EQ(only_new, nullptr);
  // The difference is a block of its own and is freed apart from the two it was made from.
  free_ptb(only_old);
  free_ptb(p);
  free_ptb(q);
  // Peer maps from names turn into node maps of their members.
  std::string failing;
  // "PDB" sets bit 1 of the peer map, which turns into its members 8 and 40. The way back takes
  // the address of the node map because it removes the nodes it could turn into peer domains; with
  // none left the map is freed and the pointer is null.
  node_map_ptr nbm = convert_pbm_to_nbm(mn_, make_peer_bit_map_from_names({"PDB"}, true, &failing));
  EXPECT_EQ(text(make_node_list_from_bit_map(*nbm).get()), "8-8,40-40");
  node_map_ptr back = convert_nbm_to_pbm(&nbm);
  EXPECT_EQ(nbm, nullptr) << "nodes of peer domains leave the node map";
  EXPECT_TRUE(back->test(1));
}

// Names in select strings of ZEQ.TestRsrc, for the rewriting below.
int select_names(void* data, cu_expr_name_info_t* info) {
  // data is the address of the class id that the caller handed to cu_comp_expr_1, so it must point
  // to a 16-bit value.
  auto* cls = static_cast<std::uint16_t*>(data);
  const kz::cdef::Pattr* a = cdbi_get_pattr_p(*cls, info->name, 'p');
  if (!a) return 1;
  info->id = a->attr_id;
  info->type = static_cast<kz_data_type_t>(a->data_type);
  return 0;
}

TEST_F(DomainTest, SelectStringsAreRewrittenForResourceManagers) {
  std::uint16_t cls = 200;
  const kz::cdef::Pattr* nodeids = cdbi_get_pattr_p(cls, "NodeIDs", 'p');
  const kz::cdef::Pattr* port = cdbi_get_pattr_p(cls, "Port", 'p');
  const struct {
    // Null stands for no select string: the result is then the added condition alone, without a
    // trailing "&&".
    const char* select;
    // When true, names in NodeNameList are replaced by node ids: n2 is 0x1002, written 4098.
    // Unknown names are dropped, and if none is left the list gets the id with all bits set rather
    // than becoming empty. A group gives the ids of its known members, so "web" becomes 8193 and
    // 8194.
    bool node_name;
    // The condition put in front depends on the attribute: Port is compared with this node's
    // number, 1, and NodeIDs with its id, which a management domain writes as __NodeID instead of
    // a number.
    const kz::cdef::Pattr* locator;
    // Bit i stands for variety i + 1: 0x1, 0x2 and 0x4 are 1 to 3, 0x10 and 0x20 are 5 and 6, and
    // 0x80 is 8. Three in a row are written as a range, two as separate values.
    std::uint64_t varieties;
    int domain;
    const char* expected;
  } cases[] = {
      {"Port > 80", false, nullptr, 0, DOMAIN_PEER, "Port > 80"},
      {"NodeNameList == 'n2'", true, nullptr, 0, DOMAIN_PEER, "NodeIDs == {4098}"},
      {"NodeNameList |< {'n2', 'n4', 'nobody'} && Port == 1", true, nullptr, 0, DOMAIN_PEER,
       "NodeIDs |< {4098, 4099} && Port == 1"},
      {"NodeNameList == 'nobody'", true, nullptr, 0, DOMAIN_PEER, "NodeIDs == {18446744073709551615}"},
      {"NodeNameList == 'web'", true, nullptr, 0, DOMAIN_MGMT, "NodeIDs == {8193, 8194}"},
      {"Port == 1", false, nodeids, 0, DOMAIN_PEER, "(NodeIDs |< {0x0000000000001001}) && (Port == 1)"},
      {"Port == 1", false, nodeids, 0, DOMAIN_MGMT, "(NodeIDs |< {__NodeID}) && (Port == 1)"},
      {"Port == 1", false, port, 0, DOMAIN_PEER, "(Port |< {1}) && (Port == 1)"},
      {"Port == 1", false, nullptr, 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x80, DOMAIN_PEER,
       "(Variety |< {1..3,5,6,8}) && (Port == 1)"},
      {nullptr, false, port, 0, DOMAIN_PEER, "(Port |< {1})"},
  };
  for (const auto& c : cases) {
    // Stays 0 when there is no select string, which is passed on as "no expression" and skips the
    // free below.
    cu_expr_handle_t e = 0;
    if (c.select) {
      ASSERT_EQ(cu_comp_expr_1(c.select, 0, select_names, &cls, &e), 0) << c.select;
    }
    std::string s = alloc_select_str_buf(&cluster_domain_info[c.domain], e, c.select, c.node_name, false, cls, c.locator,
                                         c.varieties, 8);
    EXPECT_EQ(s, c.expected) << (c.select ? c.select : "(none)");
    if (e) cu_free_expr_1(e, 0);
  }
}

TEST(Kleenup, EveryInheritedDescriptorIsClosedAndSignalsReset) {
  // Where the descriptor limit does not allow 1000, dup2 fails and high is -1; the child then
  // skips that check instead of failing it.
  int high = ::dup2(0, 1000) == 1000 ? 1000 : -1;
  int mid = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(mid, 3);
  struct sigaction sa {};
  // A handler that does nothing differs from both SIG_DFL and SIG_IGN, so the child can tell
  // whether it was kept, reset or ignored.
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Test assertions made in the child would not reach the parent's results, so it reports through
  // its exit status, one bit per kind of failure: 6 would mean an open descriptor (2) and a signal
  // not reset (4). It leaves with _exit so that exit handlers and buffered output copied from the
  // parent do not run twice.
  if (child == 0) {
    // The arrays are passed without a count; the 0 ends them. 70 is above the usual Linux signal
    // numbers, so SIGHUP has to be ignored even with such an entry in the list.
    const int ignore[] = {SIGHUP, 70, 0};
    const int keep[] = {SIGUSR2, 0};
    kleenup(3, ignore, keep);
    int bad = 0;
    for (int fd : {0, 1, 2})
      if (fcntl(fd, F_GETFD) < 0) bad |= 1;
    for (int fd : {mid, 265, 266, high})
      if (fd >= 0 && fcntl(fd, F_GETFD) >= 0) bad |= 2;
    struct sigaction now {};
    // SIGUSR1 is in neither list, so the handler inherited through fork must be back to the
    // default.
    sigaction(SIGUSR1, nullptr, &now);
    if (now.sa_handler != SIG_DFL) bad |= 4;
    sigaction(SIGUSR2, nullptr, &now);
    if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) bad |= 8;
    sigaction(SIGHUP, nullptr, &now);
    if (now.sa_handler != SIG_IGN) bad |= 16;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this is checked before the bits are.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 standard descriptors closed, 2 a descriptor above 2 left open (also above 265), "
                                       "4 a signal not reset, 8 a kept signal reset, 16 an ignored signal not ignored";
  ::close(mid);
  if (high > 0) ::close(high);
  // The handlers were set for the whole test process, so they are undone for the tests that run
  // after this one.
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
}

}  // namespace
