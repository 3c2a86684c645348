/*
 * Carries a configuration change from its proposal to its commit on each node. The proposer locks
 * the versioned update through DomainChangeLocks, can have the topology worked out again, and
 * sends the proposal through the group provider. On each node applyChangeHere takes a use of the
 * update and keeps it in one process-wide record, where commit, abort and release find it. A
 * commit leaves the update held, so releaseChangeHere has to follow it; changeApprovedHere and
 * abortChangeHere do that themselves.
 */
#include "domainmgrd/change/domain_change.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/tuning_records.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/topology/topology_update.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

// Undoes lockUpdate in reverse. Pending updates are cleared while the write lock is still held,
// and the lock goes before the use is given back, because the last release deletes the update the
// lock refers to. A failed clearing is only traced, so the lock and the use are still given up.
DomainChangeLocks::~DomainChangeLocks() {
  if (!vu_) return;
  try {
    vu_->clearUpdates();
  } catch (...) {
    trace_error("the pending updates of a change could not be cleared");
  }
  wr_.reset();
  d_->releaseVerUpd();
}

norq_rmf2v::RMVerUpd* DomainChangeLocks::lockUpdate(Domain* d) {
  // A repeated call returns the update already locked and ignores its argument.
  if (vu_) return vu_;
  // The domain went offline between the request's checks and here.
  if (!d) DMGException("DomainChangeLocks::lockUpdate", __LINE__, __FILE__, 6, kMsgNotOnline);
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    wr_ = std::make_unique<norq_rmf2v::RMVerUpdWrLock>(vu);
  } catch (...) {
    // The members are not set yet, so the destructor would not give this use back; it has to
    // happen here.
    d->releaseVerUpd();
    throw;
  }
  d_ = d;
  vu_ = vu;
  return vu_;
}

bool regenerateDomainTopology(norq_rmf2v::RMVerUpd* vu, Domain* d, norq_rmf2v::RMRmcp* rmcp,
                              std::vector<NetIfInfo> changedIfs, std::vector<CGInfo> changedGroups, bool combine,
                              bool stopIfNotChanged, const NodeIdMap* nodes, const NORQParamsInfo* tuning) {
  TopologyInput in;
  in.domainName = d->getName();
  in.domainId = d->getDomainId();
  in.nodeNumber = rmcp->getNodeNumber();
  in.pulsarPort = d->getTSPort();
  in.activeVersion = d->getNORQActiveVersion();
  NodeIdMap stored;
  // A node map or tuning passed in by the caller takes the place of the stored one; the interfaces
  // and groups are always read from the update's tree.
  if (!nodes) stored = getNodeIdMap(vu->getTree(), 0, false);
  for (const NodeIdMap::Entry& e : (nodes ? *nodes : stored).entries())
    in.nodeNumbers[e.nodeId] = static_cast<int>(e.nodeNumber);
  in.interfaces = readNetIfInfo(vu->getTree());
  in.groups = readCGInfo(vu->getTree());
  in.changedInterfaces = std::move(changedIfs);
  in.changedGroups = std::move(changedGroups);
  in.tuning = tuning ? *tuning : getNORQParamsInfo(vu->getTree());
  in.tryCombineAllCGs = combine;
  in.stopIfNotChanged = stopIfNotChanged;
  std::uint64_t local = rmcp->getNodeId();
  in.connected = [local](const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& w) {
    // Only an answer of 1 counts as connected; any other value is taken as not connected.
    return doCGConnectivityTest(a, b, w, local) == 1;
  };
  return updateTopologyConfig(vu, std::move(in), recordTopologyRecords(vu, rmcp));
}

// The class ids are looked up once, when the callback is made. The callback keeps the two plain
// pointers, so it must run while both the update and the rmcp object still exist.
std::function<void(const TopologyResult&)> recordTopologyRecords(norq_rmf2v::RMVerUpd* vu, norq_rmf2v::RMRmcp* rmcp) {
  std::uint16_t netIfClass = 0, cgClass = 0;
  rmcp->getResourceClassId(kNetworkInterfaceClass, &netIfClass);
  rmcp->getResourceClassId(kCommunicationGroupClass, &cgClass);
  return [vu, rmcp, netIfClass, cgClass](const TopologyResult& res) {
    // The result is const, so the update calls are given lists of their own.
    std::vector<NetIfInfo> ifs = res.interfaces;
    std::vector<CGInfo> groups = res.groups;
    updateNetIfInfo(ifs, vu, netIfClass, rmcp);
    updateCGInfo(groups, vu, cgClass, rmcp);
  };
}

// Returns only when the send gives 0. With no provider the code is -1, and the caller sees the
// same RMOperError as for a failed send.
void proposeDomainChange(const char* fn, bool withTopology, int waiveQuorum, const char* operation) {
  DomainMgrProvider* p = group_services().provider.load();
  int rc = p ? p->send_message_proposal(withTopology ? UpdateConfigRequest_WithTopology : UpdateConfigRequest_NoTopology,
                                        0, nullptr, waiveQuorum)
             : -1;
  if (rc == 0) return;
  // Each class names the failed proposal its own way; a name with "%d"
  // carries the code as well.
  char text[96];
  // The name itself becomes the format here, so it may hold one %d and no other conversion: "vote
  // %d" with code -1 is raised as "vote -1".
  if (std::strchr(operation, '%')) {
    std::snprintf(text, sizeof text, operation, rc);
    operation = text;
  }
  throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, operation, rc);
}

cu_error_t* mappedError(const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  // The address of the pointer is passed, so the error may be replaced; err is read again only
  // afterwards.
  DMGMapError(-1, &err);
  return err;
}

// Null for an empty list, so a caller can return the result directly as its outcome. Otherwise the
// list is emptied once its errors are in the composite, and a second call with the same list gives
// null.
cu_error_t* compositeError(norq_rmf::RMErrorList& list, norq_rmf2v::RMResponse* rsp, int code, int msg,
                           const char* fn) {
  if (list.getNumErrors() == 0) return nullptr;
  const char* locale = nullptr;
  rsp->GetClientLocale(RM_LOCALE_CATEGORY, 5, &locale);
  cu_error_t* head = pkg_error(code, msg, fn);
  cu_error_t* all = list.getCompositeError(head, code, nullptr, locale);
  // The head was needed only to build the composite, so this function's own reference to it is
  // dropped.
  cu_rel_error_1(head);
  list.emptyList();
  return all;
}

// Null means the change may go on. The online test comes first, so a node without a domain reports
// that and not a missing quorum.
cu_error_t* domainChangeChecks(const char* fn) {
  if (!pCurrentDomain.load()) return pkg_error(6, kMsgNotOnline, fn);
  if (!domainHasConfigQuorum()) return pkg_error(33, kMsgNoQuorum, fn);
  return nullptr;
}

bool domainHasConfigQuorum() {
  DomainMgrController* c = group_services().controller.load();
  DomainMgrProvider* p = group_services().provider.load();
  // A missing controller, provider or host counts as no quorum, so changes are refused while the
  // group services are not in place.
  return c && p && c->host() && c->host()->haveQuorum(p, 0);
}

// The node id to send an operation to, or 0 to run it on this node.
std::uint64_t groupLeaderTarget(norq_rmf2v::RMRmcp* rmcp) {
  Domain* d = pCurrentDomain.load();
  if (!d || !rmcp) return 0;
  // The daemon group's first member as the group has it now. While the
  // membership cannot be read (or names no known node) the operation runs
  // here: a recorded leader may have left, and the change still goes through
  // the daemon group's commit.
  peer_grp_provider_t first{};
  DomainMgrController* c = group_services().controller.load();
  DomainMgrProvider* p = group_services().provider.load();
  if (!c || !c->host() || !p || p->getMemberAt(0, &first) != 0) return 0;
  std::uint64_t gl = c->host()->nodeIdByNumber(first._gs_node_number);
  // An unknown node number and this node's own id both end as 0, so the caller never forwards to
  // itself.
  return gl && gl != rmcp->getNodeId() ? gl : 0;
}

// ---------------------------------------------------------------- each node's side

namespace {

constexpr int kDiAdd = 2, kDiDelete = 4, kDiModify = 8;

// The update held from a protocol's apply to its commit or abort, and the
// object versions before the apply.
struct Held {
  std::mutex mu;
  // Non-null from apply until release, which makes it the test for a change being held. It is read
  // and written only under mu.
  norq_rmf2v::RMVerUpd* vu = nullptr;
  std::uint64_t nodes = 0, interfaces = 0;
};
Held& held() {
  static Held h;
  return h;
}

}  // namespace

unsigned long long applyChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool reconstruct) {
  // Drops a change still held from an earlier protocol. This must come before the lock below,
  // since releaseChangeHere takes the same non-recursive mutex.
  releaseChangeHere(host);
  Held& h = held();
  std::lock_guard<std::mutex> g(h.mu);
  // Recorded before the steps that can throw, so that after a failed apply a later abort or
  // release still finds the use and gives it back.
  h.vu = host->obtainVerUpd();
  h.vu->getTree()->mountTree();
  h.nodes = h.vu->getObjectVersion(kObjPeerNode);
  h.interfaces = h.vu->getObjectVersion(kObjNetworkInterface);
  h.vu->applyUpdates(body.data(), static_cast<unsigned>(body.size()), reconstruct ? 1 : 0);
  return h.vu->getAppliedVersion();
}

// Returns the committed version for a topology change, and 0 when nothing is held or the change
// has no topology. The update stays held even when the commit throws.
unsigned long long commitChangeHere(GroupHost* host, const std::vector<unsigned char>& body, bool withTopology) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.mu);
  if (!h.vu) return 0;
  // Additions and modifications are worked before the commit and deletions after it; the changes
  // are freed only when the last of these has run. Without topology only modifications are worked.
  if (withTopology) host->applyNodeChanges(kDiAdd);
  host->applyNodeChanges(kDiModify);
  h.vu->commitUpdates(body.data(), static_cast<unsigned>(body.size()));
  if (withTopology) host->applyNodeChanges(kDiDelete);
  host->freeNodeChanges();
  // The security node file after every committed change (it orders the
  // domains by their committed version, which every commit moves); the node
  // tables and trusted host list only when nodes or interfaces changed.
  host->genSecNodeFile(h.vu->getObjectVersion(kObjPeerNode) != h.nodes ||
                       (withTopology && h.vu->getObjectVersion(kObjNetworkInterface) != h.interfaces));
  if (!withTopology) return 0;
  // A committed version that cannot be read back is passed on as the
  // commit's failure (the daemon restarts and resynchronises): voted as 0,
  // it would become the group's state, and every later joiner would leave
  // for a version the group never had.
  return h.vu->getCommittedVersion();
}

void abortChangeHere(GroupHost* host) {
  {
    // This inner scope ends the lock before releaseChangeHere below takes the same mutex.
    Held& h = held();
    std::lock_guard<std::mutex> g(h.mu);
    if (!h.vu) return;
    try {
      h.vu->abortUpdates();
    } catch (...) {
      // A failed abort is only traced, so the node changes are still freed and the update is still
      // released.
      trace_error("vu_abort_updates failed.");
    }
    host->freeNodeChanges();
  }
  releaseChangeHere(host);
}

// Does nothing when no change is held, so it can be called again at no cost. An unmount failure is
// swallowed, because the use must be given back either way.
void releaseChangeHere(GroupHost* host) {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.mu);
  if (!h.vu) return;
  try {
    h.vu->getTree()->unmountTree();
  } catch (...) {
  }
  // Cleared before the use is given back, since the last release deletes the update and the record
  // must not keep pointing at it.
  h.vu = nullptr;
  host->releaseVerUpd();
}

void changeApprovedHere(GroupHost* host, const std::vector<unsigned char>& body) {
  // The check takes and drops the mutex by itself, so the commit below can lock it again.
  if (!changeHeldHere()) return;
  try {
    commitChangeHere(host, body, false);
  } catch (const std::exception&) {
    trace_error("vu_commit_updates fails.");
    // A node that could not commit an approved change does not carry on with its old
    // configuration; it asks the host for an exit and restart.
    host->exitAndRestart(0, DOMAINMGR_EXIT_COMMIT_ER, nullptr, 0, 0);
  }
  releaseChangeHere(host);
}

// Each of the first three steps has its own try block, so a failure in one is traced and the next
// still runs. The interface states are evaluated last, after the refresh and the reconstruction;
// an exception from that call reaches the caller.
void topologyChangeApprovedHere(GroupHost* host, DomainMgrController* controller) {
  try {
    host->refreshTopology();
  } catch (...) {
    trace_error("ERROR: catch for PULSAR Refresh in approvedCb.");
  }
  try {
    host->reconstructNetworkInterfaces();
  } catch (...) {
    trace_error("ERROR: catch for reconstructNetworkInterfaceRcps in approvedCb.");
  }
  try {
    int rc = tuneGroupDaemon(*controller, gsTuningSource(*host), DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLive);
    if (rc != 0) trace_error("ERROR: catch for changeResponsiveness in approveCb. rc=%d", rc);
  } catch (...) {
    trace_error("ERROR: catch for setOrChangeResponsiveness in approveCb.");
  }
  host->reEvaluateInterfaceStates();
}

// The answer is true only for the moment the mutex was held; another thread may release the change
// right after.
bool changeHeldHere() {
  Held& h = held();
  std::lock_guard<std::mutex> g(h.mu);
  return h.vu != nullptr;
}

}  // namespace dmg
