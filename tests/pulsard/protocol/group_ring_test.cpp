// Guards the order of group members and what follows from it: who leads, who is
// crown prince, where each member sends heartbeats and whose it watches; that boot
// addresses (not taken-over ones) decide; both address comparison modes; and the
// merging, shrinking and re-sorting of member lists.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pulsard/protocol/group_ring.h"
#include "pulsard/protocol/member_order.h"
#include "hb_common/util/byte_order.h"

namespace {

// Small member lists are built from dotted addresses, run through the ring, merge and regroup
// functions, and compared as address text. Priority depends on two process-wide settings, the boot
// address lookup and LE_mode, so the fixture sets both before a test and clears them after it. The
// lookup reads a map that tests extend to imitate address takeover. The last test drives the
// instance clock from a fake time, so waiting for a new second costs no real time.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }
// The default instance is 5 << 27 with 1 in the low bits, so ids made without an instance differ
// by address alone.
GSid_t id(const char* dotted, std::uint32_t inst = 0x28000001) { return GSid_t{{ip(dotted), inst}}; }

// inet_ntoa returns a static buffer that the next call overwrites; the copy into a string lets one
// expression hold two names.
std::string name(const GSid_t& g) {
  in_addr a{g.w[0]};
  return inet_ntoa(a);
}

std::map<std::uint32_t, std::uint32_t> g_boot;  // current address -> boot address
// An address absent from the map counts as having no known boot address, which is how the tests
// produce strangers.
std::uint32_t lookup(std::uint32_t address) {
  auto it = g_boot.find(address);
  return it == g_boot.end() ? UNKNOWN_IP_ADDR : it->second;
}

class GroupRing : public ::testing::Test {
 protected:
  // Each listed address starts out as its own boot address. LE_mode 1 compares addresses
  // numerically, and a test that switches modes has to set it back itself.
  void SetUp() override {
    g_boot.clear();
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.1.1"}) g_boot[ip(a)] = ip(a);
    set_defined_addr_lookup(lookup);
    LE_mode = 1;
  }
  void TearDown() override {
    set_defined_addr_lookup(nullptr);
    LE_mode = 0;
  }
  // Members keep the order given, since adding does not sort. Ring tests must therefore list them
  // from lowest to highest priority.
  std::unique_ptr<GSid_array> group(std::initializer_list<GSid_t> members) {
    auto g = std::make_unique<GSid_array>();
    clear_GSid_array(*g);
    for (const GSid_t& m : members) add_id_to_GSid_array(*g, m);
    return g;
  }
};

// Heartbeats go to the member one place lower in the list and the one a place higher is watched,
// both wrapping at the ends. In {A, B, C}, A sends to C and watches B; with two members both
// directions meet at the other one.
TEST_F(GroupRing, LeaderCrownPrinceAndNeighbours) {
  GSid_t A = id("10.0.0.1"), B = id("10.0.0.2"), C = id("10.0.0.3");
  struct Case {
    std::vector<GSid_t> members;
    GSid_t member;
    const char *down, *up;
  } cases[] = {
      {{A}, A, "10.0.0.1", "10.0.0.1"},
      {{A, B}, A, "10.0.0.2", "10.0.0.2"},
      {{A, B}, B, "10.0.0.1", "10.0.0.1"},
      {{A, B, C}, A, "10.0.0.3", "10.0.0.2"},
      {{A, B, C}, B, "10.0.0.1", "10.0.0.3"},
      {{A, B, C}, C, "10.0.0.2", "10.0.0.1"},
  };
  for (auto& c : cases) {
    auto g = std::make_unique<GSid_array>();
    clear_GSid_array(*g);
    for (auto& m : c.members) add_id_to_GSid_array(*g, m);
    GSid_t down, up;
    ASSERT_TRUE(neighbor(*g, c.member, down));
    ASSERT_TRUE(calc_neighbor(*g, c.member, up));
    std::string where = std::to_string(c.members.size()) + " members, seen from " + name(c.member);
    EXPECT_EQ(name(down), c.down) << where << ": heartbeats go to the wrong neighbour";
    EXPECT_EQ(name(up), c.up) << where << ": the wrong neighbour is watched";
  }
  auto three = group({A, B, C});
  GSid_t l, p;
  // The leader is the last entry, the highest priority, and the crown prince is the one just
  // before it.
  ASSERT_TRUE(leader(*three, l));
  ASSERT_TRUE(crown_prince(*three, p));
  EXPECT_EQ(name(l), "10.0.0.3");
  EXPECT_EQ(name(p), "10.0.0.2");
  auto one = group({A});
  ASSERT_TRUE(leader(*one, l));
  ASSERT_TRUE(crown_prince(*one, p));
  EXPECT_TRUE(l == A && p == A) << "a lone member leads and succeeds itself";
}

TEST_F(GroupRing, ListsFromPacketsThatDoNotHoldTheMemberAreReported) {
  auto empty = group({});
  GSid_t out = id("10.9.9.9");
  // On an empty list leader clears the result, unlike the neighbour and crown prince calls below,
  // so out has to be filled again before they are checked.
  EXPECT_FALSE(leader(*empty, out));
  EXPECT_EQ(out.w[0], 0u);
  out = id("10.9.9.9");
  EXPECT_FALSE(neighbor(*empty, id("10.0.0.1"), out));
  EXPECT_FALSE(calc_neighbor(*empty, id("10.0.0.1"), out));
  EXPECT_FALSE(crown_prince(*empty, out));
  auto two = group({id("10.0.0.1"), id("10.0.0.2")});
  EXPECT_FALSE(neighbor(*two, id("10.0.0.5"), out));
  EXPECT_EQ(name(out), "10.9.9.9") << "the result is left as it was";
  // Membership needs both words to match: the address is in the list here, but with instance
  // 0x28000001.
  EXPECT_FALSE(neighbor(*two, id("10.0.0.1", 0x28000099), out)) << "another incarnation is not the member";
}

TEST_F(GroupRing, PriorityFollowsBootAddressesInTheChosenMode) {
  GSid_t a2 = id("10.0.0.2"), b11 = id("10.0.1.1");
  LE_mode = 1;
  EXPECT_TRUE(member_higher_priority(b11, a2)) << "numerically 10.0.1.1 is above 10.0.0.2";
  EXPECT_TRUE(higher_priority_LE(b11, a2));
  if (kHostOrder == ByteOrder::kLittle) {
    LE_mode = 0;
    EXPECT_TRUE(member_higher_priority(a2, b11)) << "as raw words on this host the last octet weighs most";
    EXPECT_EQ(compare_priority(a2, b11), 1);
  }
  LE_mode = 1;
  // An address taken over: the service address 10.0.0.99 sits on the adapter booted as 10.0.0.1.
  g_boot[ip("10.0.0.99")] = ip("10.0.0.1");
  EXPECT_TRUE(member_higher_priority(a2, id("10.0.0.99"))) << "the taken-over address must not lift the adapter";
  EXPECT_EQ(compare_priority_LE(id("10.0.0.99"), id("10.0.0.1")), 0);
  // Same boot address: the newer instance ranks higher; equal ids only with "or same".
  GSid_t older = id("10.0.0.1", 0x28000010), newer = id("10.0.0.1", 0x28000011);
  EXPECT_TRUE(member_higher_priority(newer, older));
  EXPECT_FALSE(member_higher_priority(older, newer));
  EXPECT_FALSE(member_higher_priority(older, older));
  EXPECT_TRUE(member_higher_or_same_priority(older, older));
}

// Only the low 27 bits count and the difference is taken around their wrap: 1 - 0x7FFFFFF +
// 0x8000000 gives 2. The result is the signed distance, not just its sign.
TEST_F(GroupRing, InstanceNumbersCompareAcrossTheWrap) {
  struct Case {
    std::uint32_t a, b;
    int want;
  } cases[] = {
      {0x0000001, 0x7FFFFFF, 2},           // a wrapped past b: a is newer
      {0x7FFFFFF, 0x0000001, -2},
      {0x0000010, 0x0000005, 11},
      {0x0000005, 0x0000010, -11},
      {0xF8000005, 0x08000005, 0},         // host-bit field ignored
      {0x4000000, 0x0000000, -0x4000000},  // exactly 2^26 apart: the larger counts as older
      {0x0000000, 0x4000000, 0x4000000},
  };
  for (auto& c : cases)
    EXPECT_EQ(id_instance_number_compare(c.a, c.b), c.want) << std::hex << c.a << " vs " << c.b;
}

TEST_F(GroupRing, MergeDropsMembersInBothListsAndRenamesMyAdapter) {
  GSid_t A = id("10.0.0.1"), B = id("10.0.0.2"), C = id("10.0.0.3"), D = id("10.0.0.4"), E = id("10.0.0.5");
  GSid_t stranger = id("10.7.7.7");  // not in the configuration
  GSid_t myold = B, mynew = id("10.0.0.2", 0x28000077);
  // D is in both lists, E is in the removed list and the stranger has no boot address, so none of
  // the three reaches the result. What remains is A, my adapter and C.
  auto local = group({A, myold, D});
  auto other = group({stranger, C, D, E});
  auto removed = group({E});
  auto out = std::make_unique<GSid_array>();
  MergeReport rep;
  ASSERT_TRUE(merge_groups(*local, *other, *out, myold, mynew, *removed, rep));
  std::vector<std::string> names;
  // last_id is the index of the last entry, -1 for an empty list, hence the <= in the loop.
  for (int i = 0; i <= out->last_id; ++i) names.push_back(name(out->id[i]));
  EXPECT_EQ(names, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(out->id[1].w[1], 0x28000077u) << "my adapter enters under its new id";
  EXPECT_TRUE(rep.my_adapter_found);
  // The removed adapter's line follows the "My adapter" one, the others come before it.
  ASSERT_EQ(rep.already_in_group.size(), 1u);
  EXPECT_EQ(name(rep.already_in_group[0]), "10.0.0.4") << "an adapter in both lists is named";
  ASSERT_EQ(rep.already_in_group_removed.size(), 1u);
  EXPECT_EQ(name(rep.already_in_group_removed[0]), "10.0.0.5") << "a removed adapter is named";
  EXPECT_FALSE(rep.overflow);

  auto empty = group({});
  // A failed merge still empties the output, which held three members from the call before.
  EXPECT_FALSE(merge_groups(*empty, *other, *out, myold, mynew, *empty, rep));
  EXPECT_EQ(out->last_id, -1);
  // The local list lacks myold here, yet the merge succeeds. The flag was true after the first
  // merge, so this also shows that the report does not carry over.
  ASSERT_TRUE(merge_groups(*other, *group({A}), *out, myold, mynew, *empty, rep));
  EXPECT_FALSE(rep.my_adapter_found) << "must be reported as 'My adapter not in current group.'";
}

TEST_F(GroupRing, ShrinkAfterADeathAndResortAfterAddressChanges) {
  GSid_t A = id("10.0.0.1"), B = id("10.0.0.2"), C = id("10.0.0.3");
  auto g = group({A, B, C});
  auto out = std::make_unique<GSid_array>();
  RegroupReport rep;
  GSid_t B2 = id("10.0.0.2", 0x28000042);
  // C is the dead member and B changes its id in the same step, leaving A and B2.
  ASSERT_TRUE(regroup_after_death(*g, B, B2, C, *out, rep));
  EXPECT_EQ(out->last_id, 1);
  EXPECT_TRUE(out->id[0] == A);
  EXPECT_TRUE(out->id[1] == B2);
  EXPECT_TRUE(rep.my_adapter_found && rep.missing_found);
  // Input and output may be the same list. The missing address is not in it, so all three members
  // stay and the call still succeeds.
  ASSERT_TRUE(regroup_after_death(*g, B, B2, id("10.0.0.9"), *g, rep)) << "in place";
  EXPECT_FALSE(rep.missing_found) << "must be reported as 'Missing adapter not found in my group'";
  EXPECT_EQ(g->last_id, 2);
  EXPECT_FALSE(regroup_after_death(*group({}), B, B2, C, *out, rep));

  // The adapter booted as 10.0.0.4 now carries 10.0.0.88: it still sorts as 10.0.0.4.
  g_boot[ip("10.0.0.88")] = ip("10.0.0.4");
  auto r = group({id("10.0.0.88"), A, C});
  ASSERT_TRUE(group_resort(*r));
  EXPECT_EQ(name(r->id[0]), "10.0.0.1");
  EXPECT_EQ(name(r->id[1]), "10.0.0.3");
  EXPECT_EQ(name(r->id[2]), "10.0.0.88");
  auto unknown = group({C, id("10.6.6.6"), A});
  EXPECT_FALSE(group_resort(*unknown)) << "an unknown boot address is reported";
  EXPECT_EQ(name(unknown->id[0]), "10.0.0.3") << "and the list is left as it was";
}

// A clock that starts at 1000.250000 and moves only when slept.
timeval g_now;
void fake_now(timeval& t) { t = g_now; }
// Seconds must take the carry before the microseconds are reduced: 250000 + 750000 adds one second
// and leaves 0.
void fake_sleep(long usec) {
  g_now.tv_usec += usec;
  g_now.tv_sec += g_now.tv_usec / 1000000;
  g_now.tv_usec %= 1000000;
}
const InstanceClock kFake{fake_now, fake_sleep};

TEST_F(GroupRing, NewIdentifiersComeFromAFreshSecond) {
  g_now = {1000, 250000};
  // The clock stands at 1000.25, so the call has to sleep into second 1001, and that second forms
  // the low bits of the instance.
  std::uint32_t inst = next_second_instance(5, kFake);
  EXPECT_EQ(inst, (5u << 27) | 1001u) << "waits for the next second boundary";
  EXPECT_EQ(g_now.tv_sec, 1001);

  g_now = {2000, 900000};
  GSid_t oldid = id("10.0.0.1", 0x28000001);
  // The old group was formed in second 2000, the current one, so reusing this second would repeat
  // its instance and the call must wait for 2001.
  GSgid_t oldgid = {{ip("10.0.0.3"), build_adapter_instance_number(2000, 5)}};
  GSid_t newid;
  GSgid_t newgid;
  new_group(oldid, oldgid, newid, newgid, 5, kFake);
  EXPECT_EQ(newgid.w[0], ip("10.0.0.3")) << "the group keeps its forming address";
  EXPECT_EQ(newgid.w[1], build_adapter_instance_number(2001, 5)) << "never the old group's instance";
  EXPECT_TRUE(newid == oldid);
  g_now = {3000, 0};
  new_group(oldid, oldgid, newid, newgid, 5, kFake);
  EXPECT_EQ(newgid.w[1], build_adapter_instance_number(3000, 5)) << "no wait when the second differs";
}

}  // namespace
