// Guards the rules the domain's life decides by: versions packed without
// loss and ordered field by field; node numbers given upward from the last
// one, started again at 1 only after 511, 1023, 1535 or 2047, and refused
// when taken or none is left above;
// configuration quorum and the membership state by quorum type; the order
// in which a node's addresses travel; which sub-domain survives a merge;
// what a re-harvest changes and whether enough nodes were reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/merge/merge_decision.h"
#include "domainmgrd/peerdomain/propagation/sync_diff.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "platform/norq_base/c_exception.h"

namespace {

using namespace dmg;

TEST(Versions, PackedWithoutLossAndOrderedFieldByField) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a against b
  } cases[] = {
      {"2.3.0.0", "2.3", 0},           {"2.3.256.0", "2.3.255.9", 1}, {"2.3.0.10", "2.3.0.9", 1},
      {"3.0.0.0", "2.65535.0.0", 1},   {"2.4.1.0", "2.4.1.1", -1},   {"2.3.1.0", "2.3.0.255", 1},
      {"1.999999.0.0", "1.65535.0.0", 0},  // a field above what the library's record holds counts as its top
  };
  for (const Case& c : cases) {
    // The comparison may return any magnitude, so it is reduced to -1, 0 or 1 before it is checked
    // against the table.
    int got = compareNORQVersions(cvtVersionToNumeric(c.a), cvtVersionToNumeric(c.b));
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " against " << c.b;
  }
  // These texts already have four fields without padding, so the round trip must give exactly the
  // same string.
  for (const char* t : {"2.3.256.0", "65535.1.0.7", "0.0.0.0"}) EXPECT_EQ(versionText(cvtVersionToNumeric(t)), t);
  EXPECT_EQ(cvtVersionToNumeric("2.3.0.10"), kVer2_3_0_10);
  // The framework's one byte a field: saturated, never wrapped to a smaller version.
  EXPECT_EQ(to_framework_version(cvtVersionToNumeric("2.3.256.1")), 0x0203ff01u);
  // Fields that fit are carried over as they are: 2, 4, 1, 0 become the bytes 02 04 01 00. Above,
  // 256 is held at ff and the 1 after it is untouched.
  EXPECT_EQ(to_framework_version(cvtVersionToNumeric("2.4.1.0")), 0x02040100u);
}

TEST(Versions, EquivalentForAMixedDomain) {
  struct Case {
    const char* a;
    const char* b;
    bool equivalent;
  } cases[] = {
      {"2.3.0.4", "2.3.0.200", true}, {"2.3.1.0", "2.3.0.200", false}, {"2.4.1.0", "2.4.1.7", true},
      {"2.4.1.0", "2.4.2.0", false},  {"2.2.1.9", "2.2.1.9", false},   {"2.2.1.10", "2.2.1.30", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(equivNORQVersions(cvtVersionToNumeric(c.a), cvtVersionToNumeric(c.b)), c.equivalent)
        << c.a << " and " << c.b;
}

// Runs the numbering over `used` with the counters; the numbers given to
// `want` entries (0 asks for one).
std::vector<std::uint32_t> number(std::vector<unsigned> used, unsigned max, unsigned last, std::vector<std::uint32_t> want,
                                  unsigned* newMax = nullptr, unsigned* newLast = nullptr) {
  // The index is the node number, so entries 0 to 2047 exist and every number in `used` must stay
  // below 2048.
  std::vector<bool> inUse(2048, false);
  for (unsigned u : used) inUse[u] = true;
  std::vector<std::uint32_t*> slots;
  // The slots point into `want`, which the numbering fills in place. `want` is this function's own
  // copy, so the caller's table keeps its zeros; it must not grow while the slots are in use.
  for (std::uint32_t& w : want) slots.push_back(&w);
  unsigned m = 0, l = 0;
  PeerNodeRccp::assignNumbers(inUse, max, last, slots, &m, &l);
  if (newMax) *newMax = m;
  if (newLast) *newLast = l;
  return want;
}

std::vector<unsigned> range(unsigned from, unsigned to) {
  std::vector<unsigned> r;
  for (unsigned n = from; n <= to; ++n) r.push_back(n);
  return r;
}

// Numbers asked for do not move the counters themselves. With 1 to 3 used and {7, 0} wanted, the
// zero becomes 4 and both counters end at 4, not 7. With {9} alone nothing is chosen
// automatically, yet the last number steps from 3 to 4 while the maximum stays 3.
TEST(NodeNumbers, GivenUpwardFromTheLastOneAndRecorded) {
  struct Case {
    const char* what;
    std::vector<unsigned> used;
    unsigned max, last;
    std::vector<std::uint32_t> want, got;
    unsigned newMax, newLast;
  } cases[] = {
      {"two new nodes", {1, 2, 3}, 3, 3, {0, 0}, {4, 5}, 5, 5},
      {"one asks for 7, one gets the next free", {1, 2, 3}, 3, 3, {7, 0}, {7, 4}, 4, 4},
      {"only requested numbers: the counter still moves", {1, 2, 3}, 3, 3, {9}, {9}, 3, 4},
      {"a node that left keeps its number unused", {1, 3}, 3, 3, {0}, {4}, 4, 4},
      {"automatic numbers go around a requested one", {1}, 1, 1, {0, 2, 0}, {3, 2, 4}, 4, 4},
      {"after 511 the search starts again at 1", range(2, 511), 511, 511, {0}, {1}, 511, 1},
      {"with 1 to 511 in use it goes on to 512", range(1, 511), 511, 511, {0}, {512}, 512, 512},
      {"2047 is given when asked for", {1}, 1, 1, {2047}, {2047}, 1, 2},
  };
  for (const Case& c : cases) {
    unsigned max = 0, last = 0;
    EXPECT_EQ(number(c.used, c.max, c.last, c.want, &max, &last), c.got) << c.what;
    EXPECT_EQ(max, c.newMax) << c.what;
    EXPECT_EQ(last, c.newLast) << c.what;
  }
}

// The last row guards the step past the counter: 0xFFFFFFFF plus one is 0 in 32 bits, which must
// be refused and not taken as a fresh start from the bottom.
TEST(NodeNumbers, RefusedWhenTakenImpossibleOrNoneLeftAbove) {
  struct Case {
    const char* what;
    std::vector<unsigned> used;
    unsigned max, last;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"a number a node has", {1, 2, 3}, 3, 3, {2}},
      {"two new nodes asking for one number", {1, 2, 3}, 3, 3, {6, 6}},
      {"a number above the range", {}, 2, 2, {2048}},
      // The search starts at 2047 and does not wrap, though 1 to 2045 are free.
      {"the last automatic number was 2046", {2046}, 2046, 2046, {0}},
      {"2047 is never chosen automatically", range(1, 2046), 2046, 2045, {0}},
      {"a counter at the top of its range", {}, 5, 0xFFFFFFFFu, {0}},
  };
  for (const Case& c : cases) {
    try {
      number(c.used, c.max, c.last, c.want);
      ADD_FAILURE() << c.what << ": a taken or impossible number was given";
    } catch (const norq_base::CErrorException& e) {
      // Starts as null because a string must not be built from a null pointer; both uses below
      // fall back to an empty text.
      char* text = nullptr;
      cu_get_errmsg_1(e.getError(), &text);
      EXPECT_NE(std::string(text ? text : "").find("2632-073"), std::string::npos) << c.what << ": " << (text ? text : "");
      // Released after the check has streamed the text. The check is a non-fatal EXPECT, so this
      // line is reached even when it fails.
      cu_rel_errmsg_1(text);
    }
  }
}

// Types 0 and 1 need more than half: 2 of 3 passes, 2 of 4 does not. Exactly half passes for 1 of
// 2 with allowHalf set, but not for 2 of 4. Type 2 has quorum with 1 of 5, and type 3 is refused
// here with all 5 present, so the member count alone does not settle it.
TEST(Quorum, ByQuorumTypeAndMembers) {
  struct Case {
    unsigned type, members, nodes;
    int allowHalf;
    unsigned opQuorum;
    bool quorum;
  } cases[] = {
      {0, 2, 3, 0, 2, true},  {0, 1, 3, 0, 0, false}, {1, 2, 4, 0, 0, false}, {1, 3, 4, 0, 2, true},
      {0, 1, 2, 1, 2, true},  {0, 1, 2, 0, 0, false}, {0, 2, 4, 1, 0, false},  // half only for two nodes
      {2, 1, 5, 0, 0, true},  {3, 5, 5, 0, 1, false}, {7, 5, 5, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(haveQuorumFor(c.type, c.members, c.nodes, c.allowHalf, c.opQuorum), c.quorum)
        << "type " << c.type << ", " << c.members << " of " << c.nodes;
  // The sign tells majority, tie or minority: twice the members against the nodes gives 4 over 3,
  // 4 equal to 4, and 2 under 4.
  EXPECT_EQ(membershipStateFor(2, 3), 1);
  EXPECT_EQ(membershipStateFor(2, 4), 0);
  EXPECT_EQ(membershipStateFor(1, 4), -1);
}

NetIfInfo nic(std::uint64_t node, const char* ip, std::uint32_t hb, const char* name = "eth0") {
  NetIfInfo i;
  i.nodeId = node;
  i.ipAddr = ip;
  i.heartbeatActive = hb;
  i.name = name;
  return i;
}

TEST(Addresses, ContactFirstThenOrdinaryThenSecondaryNeverExcludedOrSlaves) {
  std::vector<NetIfInfo> l = {nic(7, "10.0.0.1", 1),         nic(7, "10.0.0.2", kHbNoAuto),
                              nic(8, "10.0.0.9", 0x80000000u), nic(7, "10.0.0.3", 0x80000000u),
                              nic(7, "10.0.0.4", kHbExcluded), nic(7, "10.0.0.5", kHbBondSlave),
                              nic(7, "10.0.0.6", 0)};
  EXPECT_EQ(bldIpAddrList(l, 7, 11), (std::vector<std::string>{"10.0.0.3", "10.0.0.1", "10.0.0.6", "10.0.0.2"}));
  // The limit cuts after the sorting: the contact address leads although it stands fourth in the
  // list.
  EXPECT_EQ(bldIpAddrList(l, 7, 2), (std::vector<std::string>{"10.0.0.3", "10.0.0.1"}));
  EXPECT_TRUE(bldIpAddrList(l, 9, 11).empty());
  // The type numbers are not the travel order: type 1 goes first, then 0, then 2, and 255 is left
  // out.
  EXPECT_EQ(mapIpAddrType(l[3]), 1);
  EXPECT_EQ(mapIpAddrType(l[1]), 2);
  EXPECT_EQ(mapIpAddrType(l[4]), 255);
  EXPECT_EQ(mapIpAddrType(l[0]), 0);
}

// The result is 1 when the local side stays, -1 when the other does, and 0 when override mode
// leaves it open. A quorum state of 0 is the one that counts as having quorum. Versions compare by
// their low 32 bits: 0x100000005 beats 0x200000004 because 5 is above 4, though the whole number
// is smaller.
TEST(Merge, TheSideThatStaysByTheOrderOfCriteria) {
  // Arguments run quorum state, version, critical resources, node count, lowest node number. All
  // are unsigned, so swapped ones in a row would still compile.
  auto side = [](unsigned q, std::uint64_t v, unsigned crit, unsigned count, unsigned min) {
    MergeSide s;
    s.opQuorumState = q;
    s.configVersion = v;
    s.critRsrc = crit;
    s.nodeCount = count;
    s.minNodeNumber = min;
    return s;
  };
  struct Case {
    MergeSide local, other;
    bool overrideMode;
    int result;
    const char* why;
  } cases[] = {
      {side(0, 1, 0, 1, 3), side(2, 9, 1, 5, 1), false, 1, "only the local side has quorum"},
      {side(1, 9, 1, 5, 1), side(0, 1, 0, 1, 3), false, -1, "only the other side has quorum"},
      {side(0, 0x100000005ull, 0, 1, 1), side(0, 0x200000004ull, 0, 1, 1), false, 1, "newer time part locally"},
      {side(0, 0x200000004ull, 0, 1, 1), side(0, 0x100000005ull, 0, 1, 1), false, -1, "older time part locally"},
      {side(0, 0x100000005ull, 0, 2, 1), side(0, 0x200000005ull, 0, 1, 3), false, 1, "equal time parts: node count"},
      {side(0, 5, 0, 2, 1), side(0, 5, 1, 2, 1), false, -1, "critical resources on the other side"},
      {side(0, 5, 0, 2, 1), side(0, 5, 0, 2, 3), false, 1, "lower lowest node number"},
      {side(0, 5, 0, 2, 3), side(0, 5, 0, 2, 3), false, -1, "a tie goes to the other side"},
      {side(0, 5, 0, 1, 1), side(0, 9, 0, 3, 2), true, 0, "override: neither quorum nor resources decide"},
      {side(0, 5, 1, 1, 1), side(0, 9, 0, 3, 2), true, 1, "override: critical resources decide"},
  };
  for (const Case& c : cases) EXPECT_EQ(decideMerge(c.local, c.other, c.overrideMode), c.result) << c.why;
}

TEST(SyncConfig, InterfaceChangesOfAReharvestAndTheMajorityOfContactedNodes) {
  std::vector<NetIfInfo> harvested = {nic(5, "10.0.0.9", 1, "eth0"), nic(5, "10.1.0.5", 1, "eth2"),
                                      nic(5, "10.2.0.5", kHbBondSlave, "eth3"), nic(5, "10.3.0.5", 1, "eth4")};
  std::vector<NetIfInfo> stored = {nic(5, "10.0.0.5", 1, "eth0"), nic(5, "10.4.0.5", 1, "eth1"),
                                   nic(5, "10.3.0.5", 1, "eth4"), nic(5, "10.2.0.6", 1, "eth3")};
  // This call also edits `harvested`, removing the entries it reports as changed or added; the
  // checks on that list below depend on it.
  std::vector<NetIfInfo> changes = diffInterfaces(harvested, stored);
  auto find = [&](const char* name) {
    auto it = std::find_if(changes.begin(), changes.end(), [&](const NetIfInfo& i) { return i.name == name; });
    // The low three bits hold the mark. An absent name also gives 0, so the check of the size
    // further down is what shows that eth4 has no entry at all.
    return it == changes.end() ? 0u : (it->flags & 7u);
  };
  EXPECT_EQ(find("eth0"), kMarkChange) << "a new address of a known interface";
  EXPECT_EQ(find("eth1"), kMarkDelete) << "an interface that went";
  EXPECT_EQ(find("eth2"), kMarkAdd) << "a new interface";
  EXPECT_EQ(find("eth4"), 0u) << "unchanged";
  EXPECT_EQ(find("eth3"), kMarkDelete) << "a bonded slave never matches, so the stored one counts as gone";
  EXPECT_EQ(changes.size(), 4u);
  // Fatal on purpose, since the two lines after it index the list.
  ASSERT_EQ(harvested.size(), 2u) << "changed and added interfaces leave the harvest";
  EXPECT_EQ(harvested[0].name, "eth3");
  EXPECT_EQ(harvested[1].name, "eth4");

  // The first two counts are added before the comparison: 2 of 5 is too few, while 2 + 1 and 3 + 0
  // both make 3 of 5.
  EXPECT_FALSE(majorityContacted(2, 0, 5));
  EXPECT_TRUE(majorityContacted(2, 1, 5));
  EXPECT_TRUE(majorityContacted(3, 0, 5));
}

}  // namespace
