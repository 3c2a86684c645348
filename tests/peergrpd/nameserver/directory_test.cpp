// Guards the name server's group directory: the group-number table hands out
// the lowest free number with a new incarnation, and rebuilding the directory
// from the members' dumps after a take-over keeps every group's number and
// leader (the highest sequence number wins), while dump records the table
// cannot hold (number 0, the Nil number, numbers beyond the 16-bit table,
// a Nil incarnation, no name, a name or number already taken by another
// group) are dropped instead of stopping or wrapping the table.
#include <gtest/gtest.h>

#include <string>

#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/directory/ns_group.h"

namespace {

class Directory : public ::testing::Test {
 protected:
  void SetUp() override { gNsAnchor.Reset(); }
  void TearDown() override { gNsAnchor.Reset(); }
  static GroupId Gid(unsigned short n, unsigned short inc = 1) { return GroupId(n, SequenceNum(inc)); }
  static std::string Entries() {
    std::string out;
    for (NsGroup* g : gNsAnchor.Entries()) {
      out += std::to_string(g->GetGroupId().groupNum) + "." + std::to_string(g->GetGroupId().groupIncarnation.GetValue()) +
             " " + g->GetName() + " GL " + (g->HasLeader() ? std::to_string(g->Leader()) : "-") + " nodes " +
             std::to_string(g->Nodes().Count()) + "\n";
    }
    return out;
  }
};

TEST_F(Directory, NewGroupsTakeTheLowestFreeNumberAndAReusedNumberANewIncarnation) {
  auto* a = new NsGroup("a");
  auto* b = new NsGroup("b");
  ASSERT_TRUE(a->HasGroupId() && b->HasGroupId());
  EXPECT_EQ(a->GetGroupId().groupNum, 1);
  EXPECT_EQ(b->GetGroupId().groupNum, 2);
  GroupId first = a->GetGroupId();
  delete a;
  auto* again = new NsGroup("c");
  EXPECT_EQ(again->GetGroupId().groupNum, 1);
  EXPECT_NE(again->GetGroupId().groupIncarnation, first.groupIncarnation)
      << "a reused number must not be taken for the group that had it";
  EXPECT_EQ(gNsAnchor.Locate("c"), again);
  EXPECT_EQ(gNsAnchor.Locate(again->GetGroupId(), NsAnchor::kReportAllErrors), again);
  EXPECT_EQ(gNsAnchor.Locate(first, NsAnchor::kReportAllErrors), nullptr);
}

TEST_F(Directory, DumpsRebuildEveryGroupWithItsNumberAndItsLeader) {
  // Three members dump what they hold; node 3 leads "alpha" (the latest
  // sequence number), node 2 claims it with an older one.
  NsGroup::LoadState(2, "alpha", Gid(4, 3), 1, SequenceNum(10));
  NsGroup::LoadState(3, "alpha", Gid(4, 3), 1, SequenceNum(12));
  NsGroup::LoadState(4, "alpha", Gid(4, 3), 0, SequenceNum(0));
  NsGroup::LoadState(4, "beta", Gid(9, 1), 1, SequenceNum(1));
  NsGroup::LoadState(2, "beta", Gid(9, 1), 0, SequenceNum(0));
  // A member with a newer incarnation of the number: the newest is kept.
  NsGroup::LoadState(3, "beta", Gid(9, 2), 0, SequenceNum(0));
  EXPECT_EQ(Entries(), "4.3 alpha GL 3 nodes 3\n9.2 beta GL 4 nodes 3\n");
  // The rebuilt table goes on numbering after what the dumps used.
  auto* gamma = new NsGroup("gamma");
  EXPECT_NE(gamma->GetGroupId().groupNum, 4);
  EXPECT_NE(gamma->GetGroupId().groupNum, 9);
  // A member that goes takes its claims with it.
  gNsAnchor.Delete(3);
  EXPECT_EQ(gNsAnchor.Locate("alpha")->HasLeader(), false);
}

TEST_F(Directory, DumpRecordsTheTableCannotHoldAreDropped) {
  NsGroup::LoadState(2, "kept", Gid(5), 1, SequenceNum(1));
  struct Case {
    const char* what;
    const char* name;
    GroupId gid;
  } cases[] = {
      {"number 0 (the name-server group's)", "zero", Gid(0)},
      {"the Nil number", "nil", GroupId()},
      {"number 65521, beyond the 16-bit table", "beyond", Gid(65521)},
      {"number 65535", "top", Gid(65535)},
      {"a Nil incarnation", "noinc", GroupId(7, SequenceNum())},
      {"no name", "", Gid(8)},
      {"another group's number", "other", Gid(5)},
      {"another number for a known name", "kept", Gid(6)},
  };
  for (const Case& c : cases) {
    NsGroup::LoadState(3, c.name, c.gid, 1, SequenceNum(2));
    EXPECT_EQ(Entries(), "5.1 kept GL 2 nodes 1\n") << c.what;
  }
  EXPECT_LE(gNsAnchor.Slots(), NsAnchor::kMaxSlots);
  EXPECT_LT(gNsAnchor.Slots(), 64u) << "a dropped record must not grow the table";
  // The highest number the table holds is taken.
  NsGroup::LoadState(3, "last", Gid(65520), 1, SequenceNum(2));
  ASSERT_NE(gNsAnchor.Locate("last"), nullptr);
  EXPECT_EQ(gNsAnchor.Slots(), NsAnchor::kMaxSlots);
}

}  // namespace
