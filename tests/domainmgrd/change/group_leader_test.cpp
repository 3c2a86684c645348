// Where a change is sent: with the daemon group's membership unreadable, it
// runs on this node, not on whichever node was last recorded as the leader
// (it may have left; the change still goes through the group's commit).
#include <gtest/gtest.h>

#include <string>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;

TEST(GroupLeaderTarget, UnreadableMembershipRunsHere) {
  norq_rmf2v::RMRmcp rmcp("TestGroupLeader", 1, nullptr, 0, 1);
  EXPECT_EQ(groupLeaderTarget(&rmcp), 0u) << "no domain";
  dmgtest::OnlineDomain domain("led", nullptr, 0x5D00000000000777ull);  // led by another node
  pCurrentDomain = &domain;
  // No daemon group joined: its membership cannot be read.
  EXPECT_EQ(groupLeaderTarget(&rmcp), 0u);
  pCurrentDomain = nullptr;
}

}  // namespace
