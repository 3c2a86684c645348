// The pid lists behind Processes: sorted lists, changes in one direction at
// a time (a change in the other direction reports the pending ones first),
// and the count before the pending changes.
#include <gtest/gtest.h>

#include "sysgauged/program/pid_lists.h"

namespace {

using sysgauge::program::PidLists;
using V = std::vector<std::int64_t>;

struct Reports {
  explicit Reports(PidLists* list) : l(list) {}
  PidLists* l;
  std::vector<std::pair<V, V>> got;  // current, changes at each flush
  PidLists::Flush flush() {
    return [this] {
      got.emplace_back(l->current(), l->changes());
      l->clearChanges();
    };
  }
};

TEST(PidLists, TwoStartsMakeOneReportAndAStartThenAnExitTwo) {
  PidLists l;
  Reports r{&l};
  ASSERT_TRUE(l.add(30, r.flush()));
  ASSERT_TRUE(l.add(10, r.flush()));
  EXPECT_FALSE(l.add(30, r.flush())) << "already listed";
  EXPECT_TRUE(r.got.empty());
  EXPECT_EQ(l.current(), (V{10, 30}));
  EXPECT_EQ(l.changes(), (V{10, 30}));
  EXPECT_EQ(l.kind(), PidLists::kAdded);
  EXPECT_EQ(l.previousCount(), 0) << "current 2 minus 2 added";
  r.flush()();
  l.add(20, r.flush());  // a start ...
  ASSERT_TRUE(l.remove(10, r.flush()));  // ... then an exit: the start is told first
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].first, (V{10, 20, 30}));
  EXPECT_EQ(r.got[1].second, (V{20}));
  EXPECT_EQ(l.current(), (V{20, 30}));
  EXPECT_EQ(l.changes(), (V{10}));
  EXPECT_EQ(l.kind(), PidLists::kRemoved);
  EXPECT_EQ(l.previousCount(), 3);
  EXPECT_FALSE(l.remove(99, r.flush()));
  l.clearChanges();
  EXPECT_EQ(l.previousCount(), 0) << "nothing pending";
}

TEST(PidLists, WithoutAFlushTheOtherDirectionStillKeepsOneKindOfChange) {
  PidLists l;
  l.add(5, {});
  l.add(6, {});
  l.remove(5, {});
  EXPECT_EQ(l.kind(), PidLists::kRemoved);
  EXPECT_EQ(l.changes(), (V{5}));
  EXPECT_EQ(l.current(), (V{6}));
}

}  // namespace
