// Where a change is sent: with the daemon group's membership unreadable, it
// runs on this node, not on whichever node was last recorded as the leader
// (it may have left; the change still goes through the group's commit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_errors.h"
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

// A proposal that cannot be made (here: no daemon group) names the failed
// operation as the class asking for it names it.
TEST(ProposeDomainChange, AFailedProposalNamesTheOperationOfItsClass) {
  struct Case {
    const char* operation;
    const char* named;
  } cases[] = {{"send_message", "send_message failed"},
               {"DomainMgrProvider::send_message", "DomainMgrProvider::send_message"},
               {"send_message failed rc=%d", "send_message failed rc=-1"}};
  for (const Case& c : cases) {
    std::string text;
    try {
      proposeDomainChange("Test::change", false, 0, c.operation);
    } catch (const norq_rmf::RMOperError& e) {
      char* t = nullptr;
      cu_get_errmsg_1(e.getError(), &t);
      text = t ? t : "";
      cu_rel_errmsg_1(t);
    }
    EXPECT_NE(text.find(c.named), std::string::npos) << c.operation << ": " << text;
  }
}

}  // namespace
