// The daemon's answers to what its group-services objects ask: the control
// point's scheduler and identity, the current domain, and (once the domain's
// other classes exist) its nodes and interfaces. Without those classes the
// node-class questions answer as for an absent class.
#pragma once

#include "domainmgrd/groups/group_host.h"

namespace dmg {

class DaemonGroupHost : public GroupHost {
 public:
  norq_rmf2v::RMSchedule* scheduler() override;
  int localNodeNumber() override;
  std::uint64_t localNodeId() override;
  bool tavConnected() override;

  bool hasCurrentDomain() override;
  int currentOpState() override;
  std::string currentDomainName() override;
  unsigned long long currentConfigVersion() override;
  norq_rmf2v::RMVerUpd* obtainVerUpd() override;
  void releaseVerUpd() override;
  bool currentHasCritRsrc() override;
  unsigned currentActiveVersion() override;
  unsigned currentQuorumType() override;
  int configCoordinationAction(int isProposer, unsigned mode, const char* targetNode) override;
  void offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) override;
  void newGroupLeader(int nodeNumber) override;
  void setOpQuorumState(unsigned state) override;
  void haltOS() override;
  bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) override;
  int hostMembershipState() override;
  void updateOpQuorumState() override;
  bool isBeingStateChanged() override;
  [[noreturn]] void exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                   int stopGroupServices) override;

  bool nodeClassExists() override { return false; }
  bool interfaceClassExists() override { return false; }
  bool commGroupClassExists() override { return false; }
  bool nodeUpdateOpState(int) override { return false; }
  void nodeCritRsrcChanged(int, int) override {}
  std::string nodeNameById(std::uint64_t) override { return ""; }
  void retryPubKeyDetection() override {}
  void applyNodeChanges(int) override {}
  void freeNodeChanges() override {}
  void genSecNodeFile() override {}
  void refreshTopology() override;
  void reconstructNetworkInterfaces() override {}
  void reEvaluateInterfaceStates() override {}
  void maxSensitivityAndPeriod(unsigned* s, unsigned* p) override {
    *s = 0;
    *p = 0;
  }
  bool interfaceOpState(const char*, int) override { return false; }
  int quorumOwnerNode() override { return -1; }
  void setQuorumStatePending() override {}
  bool domainClassExists() override;
  int negotiateMerge(int, std::uint32_t) override { return 0; }
};

}  // namespace dmg
