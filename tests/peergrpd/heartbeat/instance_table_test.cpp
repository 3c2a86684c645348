// Guards the instance numbers of adapters in a group that wants alias data:
// an adapter's incarnation keeps its number until it dies, a node's numbers
// go on counting, and a counter that comes round never hands out the value
// that means "no instance" (the adapter would be left out of the group) nor
// a number a live adapter of the node still holds.
#include <gtest/gtest.h>

#include "peergrpd/heartbeat/pm_instance_table.h"

namespace {

TEST(PMInstanceTable, IncarnationsOfANodeGetTheNextNumbersAndKeepThemUntilTheyDie) {
  PMInstanceTable t;
  EXPECT_EQ(t.Insert(100, 3), 1);
  EXPECT_EQ(t.Insert(200, 3), 2);
  EXPECT_EQ(t.Insert(100, 3), 1) << "a repeated join keeps its number";
  EXPECT_EQ(t.Insert(7, 131), 1) << "node 131 shares node 3's bucket but has its own counter";
  EXPECT_EQ(t.Delete(100, 3), 1);
  EXPECT_EQ(t.Delete(100, 3), PMInstanceTable::kNoInstance) << "a second death of the incarnation";
  EXPECT_EQ(t.Insert(300, 3), 3) << "a node's counter never goes back";
}

TEST(PMInstanceTable, ACounterComingRoundSkipsNoInstanceAndNumbersInUse) {
  PMInstanceTable t;
  ASSERT_EQ(t.Insert(1, 5), 1);  // stays a member throughout
  // Adapters of node 5 come and go until its counter stands at 65534.
  for (std::uint32_t inc = 2; inc <= 65534; ++inc) {
    ASSERT_EQ(t.Insert(inc, 5), inc);
    ASSERT_EQ(t.Delete(inc, 5), inc);
  }
  std::uint16_t next = t.Insert(70000, 5);
  EXPECT_NE(next, PMInstanceTable::kNoInstance) << "the adapter would be left out of every report";
  EXPECT_EQ(next, 0);
  EXPECT_EQ(t.Insert(70001, 5), 2) << "instance 1 still belongs to a live adapter of node 5";
  EXPECT_EQ(t.Delete(70000, 5), 0);
}

}  // namespace
