#include "domainmgrd/daemon/daemon_group_host.h"

#include <utility>

#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/lifecycle/config_coord.h"
#include "domainmgrd/peerdomain/nodefiles/node_files.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/subsys/tav_guard.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace dmg {

namespace {
PeerDomainRcp* current() { return currentPeerDomain(); }
PeerDomainRcp* need_current(const char* fn) {
  PeerDomainRcp* d = current();
  if (!d) DMGException(fn, __LINE__, __FILE__, 6, kMsgNotOnline);
  return d;
}
}  // namespace

norq_rmf2v::RMSchedule* DaemonGroupHost::scheduler() {
  DomainMgrRmcp* r = pRmcp.load();
  return r ? r->getScheduler() : nullptr;
}
int DaemonGroupHost::localNodeNumber() {
  DomainMgrRmcp* r = pRmcp.load();
  return r ? static_cast<int>(r->getNodeNumber()) : 0;
}
std::uint64_t DaemonGroupHost::localNodeId() {
  DomainMgrRmcp* r = pRmcp.load();
  return r ? r->getNodeId() : 0;
}
bool DaemonGroupHost::tavConnected() {
  DomainMgrRmcp* r = pRmcp.load();
  return r && r->isTAVConnected();
}

bool DaemonGroupHost::hasCurrentDomain() { return current() != nullptr; }
int DaemonGroupHost::currentOpState() {
  PeerDomainRcp* d = current();
  return d ? d->getOpState() : 2;
}
std::string DaemonGroupHost::currentDomainName() {
  PeerDomainRcp* d = current();
  return d ? d->getName() : "";
}
unsigned long long DaemonGroupHost::currentConfigVersion() {
  return need_current("DomainMgrProvider::getConfigVersion")->getConfigVersion();
}
norq_rmf2v::RMVerUpd* DaemonGroupHost::obtainVerUpd() { return need_current("obtainVerUpd")->obtainVerUpd(); }
void DaemonGroupHost::releaseVerUpd() {
  if (PeerDomainRcp* d = current()) d->releaseVerUpd();
}
bool DaemonGroupHost::currentHasCritRsrc() {
  PeerDomainRcp* d = current();
  return d && d->hasCritRsrc();
}
norq_version_t DaemonGroupHost::currentActiveVersion() {
  PeerDomainRcp* d = current();
  return d ? d->getNORQActiveVersionNum() : 0;
}
unsigned DaemonGroupHost::currentQuorumType() {
  PeerDomainRcp* d = current();
  return d ? d->getQuorumType() : 0;
}
std::string DaemonGroupHost::currentQuorumGroupName() {
  PeerDomainRcp* d = current();
  return d ? d->getQuorumGroupName() : "";
}
int DaemonGroupHost::configCoordinationAction(int isProposer, unsigned mode, const char* targetNode) {
  PeerDomainRcp* d = current();
  if (!d) return 1;
  return dmg::configCoordinationAction(d->getName(), isProposer != 0, mode, targetNode ? targetNode : "");
}

void DaemonGroupHost::offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) {
  if (PeerDomainRcp* d = current()) d->offlineNode(removeDomain != 0, members);
}

void DaemonGroupHost::newGroupLeader(int nodeNumber) {
  trace_info(1, "the daemon group's leader is node %d", nodeNumber);
  // The new leader also reserves the tie-breaker of a tie the old one held
  // or never saw (a half that lost its leader): newGroupLeader evaluates the
  // quorum again.
  if (PeerDomainRcp* d = current()) d->newGroupLeader(nodeNumber);
}
void DaemonGroupHost::retryPubKeyDetection() {
  if (current() && pPeerNodeRccp.load()) retryPubKeyDetectionIfNecessary();
}
void DaemonGroupHost::setOpQuorumState(unsigned state) {
  if (PeerDomainRcp* d = current()) d->setOpQuorumState(state);
}
void DaemonGroupHost::haltOS() {
  if (PeerDomainRcp* d = current()) d->haltOS();
}
bool DaemonGroupHost::haveQuorum(norq_gscl_V1::GSClient* group, int allowHalf) { return dmg::haveQuorum(group, allowHalf); }
int DaemonGroupHost::hostMembershipState() { return getMembershipState(group_services().hostMembership.load()); }
void DaemonGroupHost::updateOpQuorumState() {
  if (PeerDomainRcp* d = current()) d->updateOpQuorumState();
}
bool DaemonGroupHost::isBeingStateChanged() {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  return c && c->isBeingStateChanged();
}

void DaemonGroupHost::exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                     int stopGroupServices, const char* whereFile, int whereLine) {
  disableOnlineAutoStart();
  if (stopGroupServices) {
    // The monitoring daemon leaves by itself when its group daemon goes, and
    // the controller counts such an end as a failure: five within ten
    // minutes (a link that flaps) and it is not started again, which leaves
    // the node without this manager for good. Stopped through the controller
    // first, it is started again by the guard once this manager has ended.
    stopMonitoringDaemon();
    try {
      SubsystemControl::stopSubsystems({"kzpeergrp"});
    } catch (const std::exception& e) {
      trace_error("exitAndRestart: %s", e.what());
    }
  }
  if (errlogEntry != -1)
    log_error(errlogEntry, whereFile, whereLine, "1", errlog_level(errlogEntry), detail,
              detailLength);
  norq_rmf2v::rm_end_process(exitCode);
}

void DaemonGroupHost::stopMonitoringDaemon() {
  // Without the guard nothing would start it again: it is left to end by
  // itself with the group daemon, and the controller starts it.
  if (!TavGuard::arm()) return;
  try {
    // The group daemon may have ended already (this node's half gave way at
    // another node's word): the monitoring daemon then ended with it, and the
    // controller's start of it, due a second later, would count as a
    // failure. The stop calls it off; the guard starts it.
    SubsystemControl::stopKeepingStopped("kztav");
  } catch (const std::exception& e) {
    trace_error("stopping the monitoring daemon before the group daemon: %s", e.what());
  }
}

void DaemonGroupHost::refreshTopology() { SubsystemControl::refreshSubsystems({"kzpulsar"}); }

bool DaemonGroupHost::domainClassExists() { return pPeerDomainRccp.load() != nullptr; }

namespace {
// The class this thread's suspendStateChange locked: only that one is
// unlocked again. A class made between the two calls was never locked.
thread_local PeerDomainRccp* t_suspended = nullptr;
}  // namespace

bool DaemonGroupHost::suspendStateChange() {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  t_suspended = nullptr;
  if (!c) return true;
  if (!c->suspendStateChange()) return false;
  t_suspended = c;
  return true;
}
void DaemonGroupHost::resumeStateChange() {
  if (PeerDomainRccp* c = std::exchange(t_suspended, nullptr)) c->resumeStateChange();
}
bool DaemonGroupHost::switchAdapterActive() {
  if (PeerDomainRcp* d = currentPeerDomain()) {
    if (PeerNodeRccp* c = pPeerNodeRccp.load()) return c->getCommittedNORQVersionNum() > kVer2_3_0_255;
    return d->getNORQActiveVersionNum() > kVer2_3_0_255;
  }
  return cvtVersionToNumeric(cu_get_version_1()) > kVer2_3_0_255;
}

bool DaemonGroupHost::activeVersionChanging() {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  return !c || c->isActiveVersionChanging();
}

bool DaemonGroupHost::nodeClassExists() { return pPeerNodeRccp.load() != nullptr; }
bool DaemonGroupHost::interfaceClassExists() { return pNetworkInterfaceRccp.load() != nullptr; }
bool DaemonGroupHost::commGroupClassExists() { return pCommunicationGroupRccp.load() != nullptr; }

bool DaemonGroupHost::nodeUpdateOpState(int nodeNumber) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  PeerNodeRcp* n = c ? c->findRcpByNodeNumber(nodeNumber) : nullptr;
  if (!n) return false;
  n->updateOpState();
  return true;
}

void DaemonGroupHost::nodeCritRsrcChanged(int nodeNumber, int active) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  if (PeerNodeRcp* n = c ? c->findRcpByNodeNumber(nodeNumber) : nullptr) n->setCritRsrcState(active ? 1 : 0);
}

std::string DaemonGroupHost::nodeNameById(std::uint64_t nodeId) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  PeerNodeRcp* n = c ? c->findRcpByNodeId(nodeId) : nullptr;
  return n ? n->getNodeName() : "";
}

std::uint64_t DaemonGroupHost::nodeIdByNumber(int nodeNumber) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  PeerNodeRcp* n = c ? c->findRcpByNodeNumber(nodeNumber) : nullptr;
  return n ? n->getNodeId() : 0;
}

bool DaemonGroupHost::nodeAvailable(std::uint64_t nodeId) {
  PeerNodeRccp* c = pPeerNodeRccp.load();
  PeerNodeRcp* n = c ? c->findRcpByNodeId(nodeId) : nullptr;
  return n && n->isAvailable();
}

void DaemonGroupHost::applyNodeChanges(int op) {
  if (PeerNodeRccp* c = pPeerNodeRccp.load()) c->changes().apply(static_cast<di_table_op_t>(op));
}
void DaemonGroupHost::freeNodeChanges() {
  if (PeerNodeRccp* c = pPeerNodeRccp.load()) c->changes().clear();
}

void DaemonGroupHost::genSecNodeFile(bool nodesChanged) { nodeFilesAfterCommit(nodesChanged); }

unsigned long long DaemonGroupHost::applyChange(const std::vector<unsigned char>& body, bool reconstruct) {
  return applyChangeHere(this, body, reconstruct);
}
unsigned long long DaemonGroupHost::commitChange(const std::vector<unsigned char>& body, bool withTopology) {
  return commitChangeHere(this, body, withTopology);
}
void DaemonGroupHost::abortChange() { abortChangeHere(this); }
void DaemonGroupHost::releaseChange() { releaseChangeHere(this); }
bool DaemonGroupHost::changeHeld() { return changeHeldHere(); }
void DaemonGroupHost::changeApproved(const std::vector<unsigned char>& body, bool withTopology,
                                     DomainMgrController* controller) {
  if (withTopology) topologyChangeApprovedHere(this, controller);
  else changeApprovedHere(this, body);
}

void DaemonGroupHost::reconstructNetworkInterfaces() {
  if (NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load()) c->reconstructNetworkInterfaceRcps();
}
void DaemonGroupHost::reEvaluateInterfaceStates() {
  // The next harvest re-evaluates in full; the pass now only brings the
  // same states sooner (the interfaces this change made are offline until
  // one runs), from the last harvest's listing.
  requestReEvaluateNeworkInterfaceOpStates();
  if (NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load()) c->reEvaluateOpStates();
}
void DaemonGroupHost::maxSensitivityAndPeriod(unsigned* s, unsigned* p) {
  *s = 0;
  *p = 0;
  if (CommunicationGroupRccp* c = pCommunicationGroupRccp.load()) c->GetMaxSensitivityAndPeriod(s, p);
}
bool DaemonGroupHost::interfaceOpState(const char* ipAddress, int opState) {
  NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load();
  NetworkInterfaceRcp* i = c && ipAddress ? c->findRcpByIpAddr(ipAddress) : nullptr;
  if (!i) return false;
  i->setOpState(opState);
  return true;
}
int DaemonGroupHost::quorumOwnerNode() {
  QuorumSubscriber* q = group_services().quorum.load();
  return q ? q->getReportedOwnerNode() : -1;
}
void DaemonGroupHost::setQuorumStatePending() {
  if (QuorumSubscriber* q = group_services().quorum.load()) q->setReportedQuorumStatePending();
}
int DaemonGroupHost::negotiateMerge(int otherNodeNumber, std::uint32_t address) {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  return c ? c->negotiateMerge(static_cast<unsigned>(otherNodeNumber), address) : 0;
}

}  // namespace dmg
