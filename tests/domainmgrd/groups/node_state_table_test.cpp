// The node-state table as the provider keeps it: membership bits grow the
// table, other changes beyond it change nothing, a leave clears what only a
// member can have, and a node-state message of a node beyond the table (or
// out of range) is dropped instead of written past it.
#include <gtest/gtest.h>

#include "domainmgrd/groups/node_state_table.h"

namespace {

using namespace dmg;

TEST(NodeStateTable, GrowsForMembersAndAnswersBeyondItAsForNoBits) {
  NodeStateTable t;
  ASSERT_TRUE(t.setHostMembership(5));
  EXPECT_EQ(t.maxNodeNumber(), 13);
  for (int n = 0; n <= 13; ++n) EXPECT_EQ(t.entry(n), n == 5 ? kNodeHostMember : 0) << n;
  EXPECT_TRUE(t.testTAVConnected(40));
  EXPECT_FALSE(t.testMembership(40));
  t.unsetMembership(40);  // nothing beyond the table
  EXPECT_EQ(t.maxNodeNumber(), 13);
  EXPECT_FALSE(t.setMembership(-1));
  EXPECT_FALSE(t.setMembership(kMaxNodeNumber + 1));
  EXPECT_EQ(t.maxNodeNumber(), 13);

  ASSERT_TRUE(t.setMembership(5));
  t.setCritRsrc(5, true);
  t.setTAVDisconnected(5, true);
  EXPECT_EQ(t.entry(5), 0x0f);
  t.unsetMembership(5);
  EXPECT_EQ(t.entry(5), kNodeHostMember);
}

TEST(NodeStateTable, MessagesOfOthersReplaceTheirBitsAndTheOwnIsKeptWhenItMovedOn) {
  NodeStateTable t;
  t.setMembership(1);
  t.setMembership(2);
  t.setHostMembership(2);
  NodeStateTable::Receipt r = t.receiveNodeState(2, false, 0x06 | 0x01);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(t.entry(2), 0x0f);
  EXPECT_TRUE(t.testAnyCritRsrcActiveAmongAll());
  // The own message approved after the own state changed again.
  t.setCritRsrc(1, true);
  r = t.receiveNodeState(1, true, 0x00);
  EXPECT_TRUE(r.reschedule);
  EXPECT_EQ(t.entry(1) & kNodeCritRsrc, kNodeCritRsrc);
  EXPECT_EQ(t.lastSent(), 0);
  // Senders beyond the table or out of range are dropped.
  EXPECT_FALSE(t.receiveNodeState(500, false, 0x02).accepted);
  EXPECT_FALSE(t.receiveNodeState(-3, false, 0x02).accepted);
  EXPECT_EQ(t.maxNodeNumber(), 9);
}

TEST(NodeStateTable, JoinResetsEveryEntryToItsHostBit) {
  NodeStateTable t;
  t.setMembership(3);
  t.setHostMembership(3);
  t.receiveNodeState(3, false, 0x06);
  t.setLastSent(0x02);
  t.resetForJoin(1, true, false);
  EXPECT_EQ(t.entry(3), kNodeHostMember);
  EXPECT_EQ(t.entry(1), kNodeTAVDisconnected);
  EXPECT_EQ(t.lastSent(), 0);
  EXPECT_EQ(t.ownBits(1), kNodeTAVDisconnected);
}

}  // namespace
