// Guards the table of per-network records: an offset never configured reads as "not
// in use", records move between offsets by pointer (a swap works in one call), and
// misuse of the table is the daemon's own inconsistency, which stops it.
#include <gtest/gtest.h>

#include "pulsard/membership/server_state.h"

namespace {

TEST(StateTable, UnconfiguredOffsetReadsAsNotInUse) {
  server_state_group g;
  g.allocate_entry(2, 3);
  EXPECT_TRUE(g.is_entry_allocated(2));
  EXPECT_FALSE(g.is_entry_allocated(7));
  EXPECT_EQ(g[7].in_use, 0);
  EXPECT_EQ(g[7].myself.address, UNKNOWN_IP_ADDR);
  EXPECT_EQ(g[2].all_nodes.last_node, -1);
  EXPECT_EQ(g[2].all_nodes.capacity, 3);
  EXPECT_EQ(g[2].dissolved_gid.w[1], 0xDEADBEEFu);
  g.deallocate_entry(2);
  EXPECT_FALSE(g.is_entry_allocated(2));
}

TEST(StateTable, OffsetMoveSwapsRecordsInOneCall) {
  server_state_group g;
  g.allocate_entry(0, 1);
  g.allocate_entry(1, 1);
  g[0].in_use = 10;
  g[1].in_use = 11;
  const server_state* a = &g[0];
  const server_state* b = &g[1];
  const server_state_offset_pair swap[] = {{0, 1}, {1, 0}, {-1, -1}};
  g.offset_move(swap);
  EXPECT_EQ(&g[1], a);
  EXPECT_EQ(&g[0], b);
  EXPECT_EQ(g[0].in_use, 11);
}

void move_onto_occupied() {
  server_state_group g;
  g.allocate_entry(0, 1);
  g.allocate_entry(1, 1);
  const server_state_offset_pair onto_occupied[] = {{0, 1}, {-1, -1}};
  g.offset_move(onto_occupied);
}

void allocate_twice() {
  server_state_group g;
  g.allocate_entry(4, 1);
  g.allocate_entry(4, 1);
}

void release_unallocated() {
  server_state_group g;
  g.deallocate_entry(5);
}

TEST(StateTableDeath, MisuseStopsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(move_onto_occupied(), "Assertion");
  EXPECT_DEATH(allocate_twice(), "Assertion");
  EXPECT_DEATH(release_unallocated(), "Assertion");
}

}  // namespace
