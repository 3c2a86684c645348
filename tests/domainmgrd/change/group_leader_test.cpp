// Where a change is sent: with the daemon group's membership unreadable, it
// runs on this node, not on whichever node was last recorded as the leader
// (it may have left; the change still goes through the group's commit).
#include <gtest/gtest.h>

#include <string>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

using namespace dmg;

// An online domain whose recorded leader is another node.
class LedDomain : public Domain {
 public:
  const char* getName() const override { return "d"; }
  const std::string& getDomainId() const override { return id_; }
  const kz_resource_handle_t* getResourceHandle() const override { return &rh_; }
  unsigned getTSPort() const override { return 0; }
  unsigned getGSPort() const override { return 0; }
  unsigned getTAVPort() const override { return 0; }
  std::string getNORQActiveVersion() const override { return "2.5.5.0"; }
  norq_version_t getNORQActiveVersionNum() const override { return 0x02050500; }
  unsigned getMixedVersions() const override { return 0; }
  void setMixedVersions(unsigned) override {}
  unsigned getQuorumType() const override { return 0; }
  void setQuorumType(unsigned) override {}
  void setQuorumGroupName(const char*) override {}
  int getOpState() const override { return kOpOnline; }
  unsigned getOpQuorumState() const override { return kQuorumHas; }
  bool hasCritRsrc() const override { return false; }
  void updateCritRsrcProtection() override {}
  std::uint64_t getGroupLeader() const override { return 0x5D00000000000777ull; }
  norq_rmf2v::RMVerUpd* obtainVerUpd() override { return nullptr; }
  void releaseVerUpd() override {}
  unsigned long long getConfigVersion() override { return 0; }
  norq_rmf::RMTree* iwTree() override { return nullptr; }
  std::string getNodeName(std::uint64_t) override { return ""; }
  int getNodeNumber(std::uint64_t, int) override { return -1; }
  void invalidateNodeNameMap() override {}
  void updateOpQuorumState() override {}
  void schedReEvalOpQuorumState(int) override {}
  void unschedReEvalOpQuorumState() override {}

 private:
  std::string id_ = "led";
  kz_resource_handle_t rh_{};
};

TEST(GroupLeaderTarget, UnreadableMembershipRunsHere) {
  norq_rmf2v::RMRmcp rmcp("TestGroupLeader", 1, nullptr, 0, 1);
  EXPECT_EQ(groupLeaderTarget(&rmcp), 0u) << "no domain";
  LedDomain domain;
  pCurrentDomain = &domain;
  // No daemon group joined: its membership cannot be read.
  EXPECT_EQ(groupLeaderTarget(&rmcp), 0u);
  pCurrentDomain = nullptr;
}

}  // namespace
