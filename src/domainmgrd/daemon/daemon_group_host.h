// The daemon's answers to what its group-services objects ask: the control
// point's scheduler and identity, the current domain with its life (offline,
// quorum, merge), and its other classes (nodes, interfaces, communication
// groups) while they exist. Without those classes the node-class questions
// answer as for an absent class.
#pragma once

#include "domainmgrd/groups/group_host.h"

namespace dmg {

// Forwards the group-services objects' calls to the current domain and the class objects, looked
// up anew at each call, so the host itself keeps no pointer to them. Where one is absent, most
// questions get a neutral answer and most actions do nothing. The exceptions are
// currentConfigVersion and obtainVerUpd, which raise an error without a current domain. A
// suspendStateChange is paired with a resumeStateChange on the same thread.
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
  norq_version_t currentActiveVersion() override;
  unsigned currentQuorumType() override;
  std::string currentQuorumGroupName() override;
  int configCoordinationAction(int isProposer, unsigned mode, const char* targetNode) override;
  void offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) override;
  void newGroupLeader(int nodeNumber) override;
  void setOpQuorumState(unsigned state) override;
  void haltOS() override;
  bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) override;
  int hostMembershipState() override;
  void updateOpQuorumState() override;
  bool isBeingStateChanged() override;
  // Without a domain class it returns true with nothing locked; false means the class refused, and
  // the later resume then does nothing.
  bool suspendStateChange() override;
  void resumeStateChange() override;
  // Answers true while the node class is absent, so a caller must not read true as proof of a
  // running migration.
  bool activeVersionChanging() override;
  // The node class's committed version decides first, then the domain's active version, and with
  // no domain the installed one; kVer2_3_0_255 itself still gives false.
  bool switchAdapterActive() override;
  // An errlogEntry of -1 writes no log entry. A failed stop of the group daemon is only traced, so
  // the process ends regardless.
  [[noreturn]] void exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                   int stopGroupServices, const char* whereFile = __builtin_FILE(),
                                   int whereLine = __builtin_LINE()) override;
  void stopMonitoringDaemon() override;

  bool nodeClassExists() override;
  bool interfaceClassExists() override;
  bool commGroupClassExists() override;
  bool nodeUpdateOpState(int nodeNumber) override;
  void nodeCritRsrcChanged(int nodeNumber, int active) override;
  std::string nodeNameById(std::uint64_t nodeId) override;
  std::uint64_t nodeIdByNumber(int nodeNumber) override;
  bool nodeAvailable(std::uint64_t nodeId) override;
  void retryPubKeyDetection() override;
  void applyNodeChanges(int op) override;
  void freeNodeChanges() override;
  void genSecNodeFile(bool nodesChanged) override;
  unsigned long long applyChange(const std::vector<unsigned char>& body, bool reconstruct) override;
  unsigned long long commitChange(const std::vector<unsigned char>& body, bool withTopology) override;
  void abortChange() override;
  void releaseChange() override;
  bool changeHeld() override;
  // With withTopology set, body is ignored and controller is used; otherwise the reverse.
  void changeApproved(const std::vector<unsigned char>& body, bool withTopology,
                      DomainMgrController* controller) override;
  void refreshTopology() override;
  void reconstructNetworkInterfaces() override;
  void reEvaluateInterfaceStates() override;
  void maxSensitivityAndPeriod(unsigned* s, unsigned* p) override;
  bool interfaceOpState(const char* ipAddress, int opState) override;
  // Without a quorum subscriber the answer is -1, not 0.
  int quorumOwnerNode() override;
  void setQuorumStatePending() override;
  bool domainClassExists() override;
  int negotiateMerge(int otherNodeNumber, std::uint32_t address) override;
};

}  // namespace dmg
