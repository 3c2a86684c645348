// What the group-services objects (controller, daemon-group provider,
// subscribers) and the change pipeline need of the layers above them: the
// control point's shared schedule and identity, the domain the node serves (the
// current domain: online or coming online; none otherwise) and the domain's
// other classes (none while offline). The daemon implements it; the objects
// below never include the classes' headers.
//
// Threads: called from the group-services dispatch threads, the schedules'
// threads and request threads; an implementation locks what it shares. Calls
// marked "throws" raise the framework's or the domain manager's exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_gscl/gs_provider.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class DomainMgrController;

class GroupHost {
 public:
  virtual ~GroupHost() = default;

  // ---- control point
  virtual norq_rmf2v::RMSchedule* scheduler() = 0;
  virtual int localNodeNumber() = 0;
  virtual std::uint64_t localNodeId() = 0;
  virtual bool tavConnected() = 0;

  // ---- the current domain
  virtual bool hasCurrentDomain() = 0;
  // tav_opstate_t of the current domain; 2 (offline) without one.
  virtual int currentOpState() = 0;
  virtual std::string currentDomainName() = 0;
  // The committed configuration version (throws).
  virtual unsigned long long currentConfigVersion() = 0;
  // One use of the domain's versioned update (throws); released by releaseVerUpd.
  virtual norq_rmf2v::RMVerUpd* obtainVerUpd() = 0;
  virtual void releaseVerUpd() = 0;
  virtual bool currentHasCritRsrc() = 0;
  // The active product version, packed (one byte per field, first in the top byte).
  virtual norq_version_t currentActiveVersion() = 0;
  virtual unsigned currentQuorumType() = 0;
  // The name of the outside quorum group the current domain follows ("" none).
  virtual std::string currentQuorumGroupName() = 0;
  // Asks the classes that coordinate with stops and removals (mode 0 stop
  // domain, 1 stop node, 2 remove domain); 1 approves (throws).
  virtual int configCoordinationAction(int isProposer, unsigned mode, const char* targetNode) = 0;
  // Starts taking the node offline (removeDomain: also remove the definition
  // on `members`); returns at once.
  virtual void offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) = 0;
  virtual void newGroupLeader(int nodeNumber) = 0;
  virtual void setOpQuorumState(unsigned state) = 0;
  virtual void haltOS() = 0;
  // Configuration quorum of the group (false without the node class).
  virtual bool haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) = 0;
  // The host-membership group's size against the domain's nodes: 1 majority,
  // 0 exactly half, -1 otherwise or without the node class.
  virtual int hostMembershipState() = 0;
  virtual void updateOpQuorumState() = 0;
  // Whether this node's domain class is in a state change.
  virtual bool isBeingStateChanged() = 0;
  // A timed job's hold on the domain class: true (the class lock held until
  // resumeStateChange) unless the class is locked or in a state change;
  // never waits. True without the class.
  virtual bool suspendStateChange() = 0;
  virtual void resumeStateChange() = 0;
  // Whether a change of the domain's active product version is under way
  // (true without the node class: nothing may rely on the version then).
  virtual bool activeVersionChanging() = 0;
  // Whether switch-adapter support is active: the domain's committed product
  // version (the installed one in no domain) above 2.3.0.255.
  virtual bool switchAdapterActive() = 0;
  // Leaves the daemon (never returns): the online marker goes, rudor adururer
  // is stopped when `stopGroupServices`, the error-log entry is written when
  // not -1, and the process exits with `exitCode`.
  [[noreturn]] virtual void exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                           int stopGroupServices) = 0;

  // ---- the domain's other classes (each does nothing without its class)
  virtual bool nodeClassExists() = 0;
  virtual bool interfaceClassExists() = 0;
  virtual bool commGroupClassExists() = 0;
  // The node resource of a number recomputes its OpState; false when none.
  virtual bool nodeUpdateOpState(int nodeNumber) = 0;
  virtual void nodeCritRsrcChanged(int nodeNumber, int active) = 0;
  // The node name of a node id, "" when unknown.
  virtual std::string nodeNameById(std::uint64_t nodeId) = 0;
  // The node id of a node number, 0 when unknown.
  virtual std::uint64_t nodeIdByNumber(int nodeNumber) = 0;
  // Whether the node can serve its own resources: its manager in the daemon
  // group and its monitoring daemon connected (false when unknown).
  virtual bool nodeAvailable(std::uint64_t nodeId) = 0;
  virtual void retryPubKeyDetection() = 0;
  // The monitoring daemon's domain table for the pending node changes of one
  // kind (DI_TABLE_ADD 2, DELETE 4, MODIFY 8) (throws).
  virtual void applyNodeChanges(int op) = 0;
  virtual void freeNodeChanges() = 0;
  // After a commit: the security node file written again, and with
  // `nodesChanged` the other files that follow the domain's nodes.
  virtual void genSecNodeFile(bool nodesChanged) = 0;

  // ---- a change of the domain's configuration on this node: the steps of
  // the change's protocol (change/domain_change.h), from the apply to the
  // commit or abort, one protocol at a time
  // The proposal's updates applied; the applied version (throws; nothing
  // stays held then).
  virtual unsigned long long applyChange(const std::vector<unsigned char>& body, bool reconstruct) = 0;
  // The applied updates committed; the committed version (throws).
  virtual unsigned long long commitChange(const std::vector<unsigned char>& body, bool withTopology) = 0;
  virtual void abortChange() = 0;
  // The update held since the apply given back (nothing when none is held).
  virtual void releaseChange() = 0;
  virtual bool changeHeld() = 0;
  // The proposal approved: without topology its held update committed and
  // given back; with topology the steps that follow the committed topology
  // (`controller` sets the group's responsiveness).
  virtual void changeApproved(const std::vector<unsigned char>& body, bool withTopology,
                              DomainMgrController* controller) = 0;
  // The topology daemon reads the committed topology configuration again.
  virtual void refreshTopology() = 0;
  virtual void reconstructNetworkInterfaces() = 0;
  virtual void reEvaluateInterfaceStates() = 0;
  // The largest Sensitivity and Period of the communication groups (0, 0 without).
  virtual void maxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period) = 0;
  // The interface resource with that address text takes the OpState; false when none.
  virtual bool interfaceOpState(const char* ipAddress, int opState) = 0;
  // The node number the outside quorum group reported as owner (-1 none) and
  // its state marked pending (quorum type 3).
  virtual int quorumOwnerNode() = 0;
  virtual void setQuorumStatePending() = 0;

  // ---- domain control notices
  // Whether the peer-domain class control point exists.
  virtual bool domainClassExists() = 0;
  // The merge negotiation with another sub-domain (its node number, or -1 and
  // an address of it): -1 when the local sub-domain must give way.
  virtual int negotiateMerge(int otherNodeNumber, std::uint32_t address) = 0;
};

}  // namespace dmg
