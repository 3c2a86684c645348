// Guards how the adapters of the list in force and of a new list are matched: the flag
// each adapter gets (same, deleted, added, replaced, address changed, slid between
// networks of one base name, slid into an added network), what a renamed network is,
// how adapters without an interface name are discarded, and the offset maps and base
// names the matching rests on.
#include <gtest/gtest.h>

#include <cstring>

#include "pulsard/refresh/adapter_matching.h"
#include "hb_common/util/hash_table.h"
#include "tests/pulsard/refresh/refresh_fixture.h"

namespace {

using refresh_test::addr;

// One adapter as a test spells it out: the address is dotted text that fill converts with addr,
// and an iface of "---" stands for a missing interface name.
struct Adapter {
  int node;
  const char* iface;
  const char* address;
};
// A network has no offset field: its position in the vector handed to Matching becomes its offset,
// so reordering the list is how a test moves a network.
struct Network {
  const char* name;
  std::vector<Adapter> adapters;
};

// Two lists, matched as a refresh matches them.
class Matching {
 public:
  // Does the whole matching up front, so a test only reads results. The steps depend on each
  // other: both lists are loaded, the offset maps are derived from their names, the new list is
  // rearranged by old offset, and only then are the flags filled in.
  Matching(const std::vector<Network>& before, const std::vector<Network>& after, bool migration = false) {
    fill(before, old_names_, current_);
    fill(after, new_names_, new_by_new_);
    // An offset counts as in use when the list before names a network there; every offset is
    // treated as IP.
    for (int o = 0; o < kMaxNetworks; ++o) {
      in_use_[o] = old_names_[o][0] != '\0';
      ip_[o] = true;
    }
    maps_.fill_old_offsets(old_names_, new_names_);
    new_by_old_.init();
    // Kept networks are copied to the offset they had before. An added network has old offset -1
    // and is skipped, so its adapters are found only in new_by_new_; that is why tests read them
    // through new_entry.
    for (int n = 0; n < kMaxNetworks; ++n)
      if (maps_.old_offsets[n] >= 0) new_by_old_.copy_offset(new_by_new_, n, maps_.old_offsets[n]);
    // The matching works on this object's own tables: the flags it sets, and the entries it adds,
    // are what old_entry and new_entry return afterwards.
    m_ = std::make_unique<adapter_matching>(adapter_matching{current_, new_by_old_, new_by_new_, maps_, old_names_,
                                                             new_names_, in_use_, ip_, migration});
    m_->fill_adapter_config_t_flag();
  }
  // The entry of the list in force at old offset o (or, new_list, of the new list at n).
  const refr_adapter* old_entry(int o, int node) const { return current_.by_node(o, node); }
  const refr_adapter* new_entry(int n, int node) const { return new_by_new_.by_node(n, node); }
  const adapter_matching& result() const { return *m_; }
  const offset_maps& maps() const { return maps_; }

 private:
  static void fill(const std::vector<Network>& nets, char (&names)[kMaxNetworks][kNetNameLen], refr_adapter_table& t) {
    t.init();
    // Clearing all names leaves every offset past the end of the list unnamed, which the
    // constructor reads as not in use.
    std::memset(names, 0, sizeof names);
    for (std::size_t o = 0; o < nets.size(); ++o) {
      std::snprintf(names[o], kNetNameLen, "%s", nets[o].name);
      for (const Adapter& a : nets[o].adapters) {
        refr_adapter r;
        r.node_number = static_cast<short>(a.node);
        std::snprintf(r.type, sizeof r.type, "%s", a.iface);
        r.addr = addr(a.address);
        // Each entry starts from the reset matching state, so a flag seen later was put there by
        // the matching and not by the setup.
        reset_adapter_config_t(r);
        t.insert(static_cast<int>(o), r);
      }
    }
  }
  char old_names_[kMaxNetworks][kNetNameLen] = {};
  char new_names_[kMaxNetworks][kNetNameLen] = {};
  bool in_use_[kMaxNetworks] = {};
  bool ip_[kMaxNetworks] = {};
  refr_adapter_table current_, new_by_old_, new_by_new_;
  offset_maps maps_;
  // Declared after the tables and maps it is built from, so it is destroyed before them.
  std::unique_ptr<adapter_matching> m_;
};

// Logging for the messages the matching writes.
class AdapterMatching : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on to search a log that
  // was never opened.
  void SetUp() override { ASSERT_TRUE(fixture_.log_ok); }
  refresh_test::RefreshFixture fixture_{1};
};

TEST_F(AdapterMatching, OneAdapterChangeAtATime) {
  struct Case {
    const char* what;
    Network after;
    // A readdressed adapter stays REFR_SAME because node and interface still match; the new
    // address shows only in change_flag. A different interface on the same node gives
    // REFR_REPLACED instead.
    adapter_config_t_flag node2;  // node2's entry in the list in force afterwards
    bool change_flag;
    bool topology_change;
  };
  const Network before{"net_a", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}}};
  const Case cases[] = {
      {"unchanged", before, REFR_SAME, false, false},
      {"removed", {"net_a", {{1, "eth0", "10.1.0.1"}}}, REFR_DELETED, false, true},
      {"readdressed", {"net_a", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.22"}}}, REFR_SAME, true, true},
      {"another interface", {"net_a", {{1, "eth0", "10.1.0.1"}, {2, "eth5", "10.1.0.2"}}}, REFR_REPLACED, false, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because matching writes its flags into the tables.
    Matching m({before}, {c.after});
    const refr_adapter* e = m.old_entry(0, 2);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(e->flag, c.node2) << c.what;
    EXPECT_EQ(e->change_flag, c.change_flag) << c.what;
    EXPECT_EQ(m.result().any_refresh_topology_change, c.topology_change) << c.what;
    EXPECT_FALSE(m.result().any_adapter_slide) << c.what;
  }
  // A new node's adapter joins the list in force as ADDED.
  Matching added({before}, {{"net_a", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}, {3, "eth0", "10.1.0.3"}}}});
  // Node3 is absent from the list before, so this entry exists only because the matching inserted
  // it into the table in force.
  ASSERT_NE(added.old_entry(0, 3), nullptr);
  EXPECT_EQ(added.old_entry(0, 3)->flag, REFR_ADDED);
  EXPECT_TRUE(added.result().any_refresh_topology_change);
}

TEST_F(AdapterMatching, InterfacesTradingNetworksOfOneBaseAreSlides) {
  // Node2's eth0 and eth1 trade ipnet_a and ipnet_b.
  const std::vector<Network> before = {{"ipnet_a", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}}},
                                       {"ipnet_b", {{1, "eth1", "10.2.0.1"}, {2, "eth1", "10.2.0.2"}}}};
  const std::vector<Network> after = {{"ipnet_a", {{1, "eth0", "10.1.0.1"}, {2, "eth1", "10.2.0.2"}}},
                                      {"ipnet_b", {{1, "eth1", "10.2.0.1"}, {2, "eth0", "10.1.0.2"}}}};
  Matching m(before, after);
  // One entry describes both directions. For node2 at offset 0, slid_from_offset 1 says where the
  // arriving eth1 came from, while slid_src_flag and slid_to_offset 1 say that the departing eth0
  // went to offset 1.
  const refr_adapter* a = m.old_entry(0, 2);
  const refr_adapter* b = m.old_entry(1, 2);
  EXPECT_EQ(a->flag, REFR_SLID);
  EXPECT_EQ(a->slid_from_offset, 1);
  EXPECT_TRUE(a->slid_src_flag) << "node2's old ipnet_a adapter moved away too";
  EXPECT_EQ(a->slid_to_offset, 1);
  EXPECT_FALSE(a->change_flag) << "the slid adapter keeps its address";
  EXPECT_EQ(b->flag, REFR_SLID);
  EXPECT_EQ(b->slid_from_offset, 0);
  EXPECT_EQ(m.old_entry(0, 1)->flag, REFR_SAME);
  EXPECT_TRUE(m.result().any_adapter_slide);
}

// The same trade as in the slide test, but the names cut at the last underscore give "ip" and
// "serial". With different bases each offset just sees its interface change, hence two
// replacements.
TEST_F(AdapterMatching, InterfaceMovingToAnotherBaseIsReplacedNotSlid) {
  const std::vector<Network> before = {{"ip_a", {{2, "eth0", "10.1.0.2"}}}, {"serial_a", {{2, "eth1", "10.2.0.2"}}}};
  const std::vector<Network> after = {{"ip_a", {{2, "eth1", "10.2.0.2"}}}, {"serial_a", {{2, "eth0", "10.1.0.2"}}}};
  Matching m(before, after);
  EXPECT_EQ(m.old_entry(0, 2)->flag, REFR_REPLACED) << "ip and serial are not of one base";
  EXPECT_EQ(m.old_entry(1, 2)->flag, REFR_REPLACED);
  EXPECT_FALSE(m.result().any_adapter_slide);
}

TEST_F(AdapterMatching, AdapterMovingIntoAnAddedNetworkSlidesThere) {
  // ipnet_b is new; node2's eth1 leaves ipnet_a for it, another interface takes its place.
  const std::vector<Network> before = {{"ipnet_a", {{1, "eth0", "10.1.0.1"}, {2, "eth1", "10.2.0.2"}}}};
  const std::vector<Network> after = {{"ipnet_a", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}}},
                                      {"ipnet_b", {{2, "eth1", "10.2.0.2"}}}};
  Matching m(before, after);
  // The added network has no old offset, so the arriving adapter is looked up in the new list, at
  // new offset 1.
  const refr_adapter* moved = m.new_entry(1, 2);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->flag, REFR_SLID);
  EXPECT_EQ(moved->slid_from_offset, 0);
  // The old entry records the departure of eth1 in its slid fields and the arrival of eth0 in its
  // flag, so neither fact overwrites the other.
  const refr_adapter* left = m.old_entry(0, 2);
  EXPECT_TRUE(left->slid_src_flag);
  EXPECT_TRUE(left->slid_to_new_network);
  EXPECT_EQ(left->slid_to_offset, 1);
  EXPECT_EQ(left->flag, REFR_ADDED) << "the new interface on ipnet_a is an addition in place of the one that left";
}

// Nodes, interfaces and addresses are all identical; the changed name alone breaks the match and
// yields a deletion plus an addition at the same offset.
TEST_F(AdapterMatching, RenamedNetworkIsDeletedAndAddedWithoutSlides) {
  Matching m({{"net_old", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}}}},
             {{"net_new", {{1, "eth0", "10.1.0.1"}, {2, "eth0", "10.1.0.2"}}}});
  EXPECT_EQ(m.maps().old_offset_of_new_network(0), -1);
  EXPECT_TRUE(m.maps().is_old_network_deleted(0, true));
  EXPECT_EQ(m.old_entry(0, 2)->flag, REFR_DELETED);
  EXPECT_EQ(m.new_entry(0, 2)->flag, REFR_SAME) << "the adapters of the added network are new ones";
  EXPECT_FALSE(m.result().any_adapter_slide);
  EXPECT_TRUE(m.result().any_refresh_topology_change);
}

TEST_F(AdapterMatching, AdapterWithoutInterfaceNameInAnAddedNetworkIsDiscarded) {
  Matching m({{"net_a", {{1, "eth0", "10.1.0.1"}}}},
             {{"net_a", {{1, "eth0", "10.1.0.1"}}}, {"net_b", {{1, "eth1", "10.2.0.1"}, {2, "---", "10.2.0.2"}}}});
  // Discarding marks the entry and leaves it in the table, so by_node still finds it. Node1 on the
  // same network is unaffected.
  EXPECT_EQ(m.new_entry(1, 2)->flag, REFR_NOT_FOUND);
  EXPECT_EQ(m.new_entry(1, 1)->flag, REFR_SAME);
  EXPECT_NE(fixture_.log().find("2523-230 Interface name for 10.2.0.2 missing"), std::string::npos);
}

TEST(OffsetMaps, NetworksKeepTheirIdentityByNameAlone) {
  // Traced by name: a moves from 0 to 1, b disappears, c moves from 2 to 0 and d is new at 2. The
  // remaining offsets are empty strings.
  char before[kMaxNetworks][kNetNameLen] = {"a", "b", "c"};
  char after[kMaxNetworks][kNetNameLen] = {"c", "a", "d"};
  offset_maps m;
  m.fill_old_offsets(before, after);
  EXPECT_EQ(m.old_offset_of_new_network(0), 2);
  EXPECT_EQ(m.old_offset_of_new_network(1), 0);
  EXPECT_EQ(m.old_offset_of_new_network(2), -1) << "d is added";
  EXPECT_EQ(m.new_offset_of_old_network(1), -1) << "b is gone";
  EXPECT_TRUE(m.is_old_network_deleted(1, true));
  EXPECT_FALSE(m.is_old_network_deleted(1, false)) << "an offset not in use is not a deleted network";
  EXPECT_TRUE(m.has_old_network_slid(0));
  EXPECT_TRUE(is_new_network_added(m, after, 2));
  EXPECT_FALSE(is_new_network_added(m, after, 3)) << "an unnamed offset is no network";
}

// Only the last underscore separates the suffix: "ether_a_0" has base "ether_a", so it matches
// "ether_a_9" but not "ether_b_0". A name without an underscore is its own base, which makes
// "ether" match "ether_7" but not "ether7".
TEST(OffsetMaps, BaseNamesEndAtTheLastUnderscore) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"ether_0", "ether_1", true},      {"ether_a_0", "ether_a_9", true}, {"ether_a_0", "ether_b_0", false},
      {"ether", "ether_7", true},        {"ether", "ether7", false},       {"ether", "ether", true},
      {"", "", true},                    {"_x", "_y", true},               {"token_ring", "ether_ring", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_base_net_name(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(RefreshTables, EntriesStayWhereTheyAreAndOffsetsHoldAtMost1025) {
  refr_adapter_table t;
  t.init();
  refr_adapter a;
  // Fills offset 3 exactly to its limit, so the next new node must be refused.
  for (int node = 1; node <= 1025; ++node) {
    a.node_number = static_cast<short>(node);
    ASSERT_NE(t.insert(3, a), nullptr);
  }
  refr_adapter* first = t.by_node(3, 1);
  a.node_number = 1026;
  EXPECT_EQ(t.insert(3, a), nullptr) << "an offset takes 1025 adapters at most";
  // Offsets outside 0 to 47 are refused with a null result, even though their tables hold nothing.
  EXPECT_EQ(t.insert(48, a), nullptr);
  EXPECT_EQ(t.insert(-1, a), nullptr);
  // Node 5 is already present, so insert returns the existing entry even in a full offset, and the
  // REFR_DELETED passed in is not taken over.
  a.node_number = 5;
  a.flag = REFR_DELETED;
  EXPECT_EQ(t.insert(3, a)->flag, REFR_NOT_FOUND) << "a second insert for a node keeps the first entry";
  // Discarded entries are still walked; pointers stay valid while other offsets grow.
  t.by_node(3, 7)->flag = REFR_NOT_FOUND;
  // Growing offset 4 after the pointer was taken shows that callers may hold entry pointers across
  // inserts elsewhere.
  for (int node = 1; node <= 500; ++node) {
    a.node_number = static_cast<short>(node);
    t.insert(4, a);
  }
  EXPECT_EQ(first, t.by_node(3, 1));
  EXPECT_EQ(t.entries(3), 1025);
  // Entries are indexed from 0 in insertion order, so index 6 is node 7, the one just marked as
  // discarded.
  EXPECT_EQ(t.at(3, 6)->flag, REFR_NOT_FOUND);
  EXPECT_EQ(t.max_entries_in_one_offset(), 1025);
  // 1025 entries at offset 3 plus 500 at offset 4; the discarded entry is counted too.
  EXPECT_EQ(t.total_entries(), 1525u);
}

TEST(RefreshTables, RebuiltNodeHashesFindARecordUnderEitherAddress) {
  auto state = std::make_unique<server_state>();
  server_state& s = *state;
  server_state_group::init_entry(&s, 2);
  s.in_use = 1;
  fill_new_node_t(s.myself, 1, addr("10.1.0.1"), "eth0", "node1", nullptr);
  fill_new_node_t(s.all_nodes.node[0], 2, addr("10.1.0.2"), "eth0", "a_rather_long_host_name", nullptr);
  // Changed after the record was filled, so its current address differs from the one it was
  // created with; the rebuild must index the record under both.
  s.all_nodes.node[0].address = addr("10.1.0.200");  // taken over
  // This is the index of the last record and not a count: 0 means one other node.
  s.all_nodes.last_node = 0;
  node_t_hash_queues_rebuild(s, "net_a");
  EXPECT_EQ(Hash_search(addr("10.1.0.2"), s.adapterByAddr), &s.all_nodes.node[0]);
  EXPECT_EQ(Hash_search(addr("10.1.0.200"), s.adapterByAddr), &s.all_nodes.node[0]);
  // The hashes return pointers to the records inside the state itself, not copies, and the local
  // node is indexed along with the others.
  EXPECT_EQ(Hash_search(1, s.adapterByNode), &s.myself);
  EXPECT_EQ(std::strlen(s.all_nodes.node[0].name), 17u) << "host names are cut to 17 characters";
  EXPECT_EQ(s.adapterByAddr->size, 2267);
  // Freed only after the last lookup, since the hash entries point into the node array that is
  // deleted at the end.
  Hash_free(s.adapterByAddr);
  Hash_free(s.adapterByNode);
  delete[] s.all_nodes.node;
}

}  // namespace
