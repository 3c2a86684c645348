#include "domainmgrd/daemon/daemon_group_host.h"

#include "domainmgrd/daemon/domainmgr_rmcp.h"
#include "domainmgrd/domain/autostart.h"
#include "domainmgrd/domain/peer_domain_rccp.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace dmg {

namespace {
PeerDomainRcp* current() { return pCurrentDomain.load(); }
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
unsigned DaemonGroupHost::currentActiveVersion() {
  PeerDomainRcp* d = current();
  return d ? d->getNORQActiveVersionNum() : 0;
}
unsigned DaemonGroupHost::currentQuorumType() {
  PeerDomainRcp* d = current();
  return d ? d->getQuorumType() : 0;
}
// No class of this node coordinates its configuration with stops and removals yet.
int DaemonGroupHost::configCoordinationAction(int, unsigned, const char*) { return 1; }

void DaemonGroupHost::offlineNode(int removeDomain, const std::vector<peer_grp_provider_t>& members) {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  PeerDomainRcp* d = current();
  if (!c) return;
  StateChangeThread* t = c->setStateChange();
  if (!t) DMGException("PeerDomainRcp::offlineNode", __LINE__, __FILE__, 13, kMsgStateChangeBusy);
  t->setTarget(2, d);
  t->setRemove(removeDomain != 0, members);
  if (d) d->setOpState(6);
  t->start();
}

void DaemonGroupHost::newGroupLeader(int nodeNumber) { trace_info(1, "the daemon group's leader is node %d", nodeNumber); }
void DaemonGroupHost::setOpQuorumState(unsigned state) {
  if (PeerDomainRcp* d = current()) d->setOpQuorumState(state);
}
void DaemonGroupHost::haltOS() { trace_error("critical resources would be protected here"); }
// Configuration quorum needs the domain's node count, which the node class
// holds; without it there is none.
bool DaemonGroupHost::haveQuorum(norq_gscl_V1::GSClient*, int) { return false; }
int DaemonGroupHost::hostMembershipState() { return -1; }
void DaemonGroupHost::updateOpQuorumState() {}
bool DaemonGroupHost::isBeingStateChanged() {
  PeerDomainRccp* c = pPeerDomainRccp.load();
  return c && c->isBeingStateChanged();
}

void DaemonGroupHost::exitAndRestart(int exitCode, int errlogEntry, const void* detail, int detailLength,
                                     int stopGroupServices) {
  disableOnlineAutoStart();
  if (stopGroupServices) {
    try {
      SubsystemControl::stopSubsystems({"kzpeergrp"});
    } catch (const std::exception& e) {
      trace_error("exitAndRestart: %s", e.what());
    }
  }
  if (errlogEntry != -1)
    log_error(errlogEntry, __FILE__, __LINE__, "1", errlog_level(errlogEntry), detail, detailLength);
  norq_rmf2v::rm_end_process(exitCode);
}

void DaemonGroupHost::refreshTopology() { SubsystemControl::refreshSubsystems({"kzpulsar"}); }

bool DaemonGroupHost::domainClassExists() { return pPeerDomainRccp.load() != nullptr; }

}  // namespace dmg
