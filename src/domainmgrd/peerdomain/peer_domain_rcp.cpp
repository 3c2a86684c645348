/*
 * Keeps one peer domain's run-time state and tells monitors when it changes. State setters
 * exchange an atomic value and go on to report only if it differed. Timed work is queued on the
 * group services' schedules, one pending operation of each kind, and its stubs look up the current
 * domain when they run, not when they were queued. Users of the versioned update share one object:
 * each successful obtainVerUpd needs one releaseVerUpd, and the last release deletes it. mu_
 * guards the strings, the owner list and the update; op_mu_ guards the ids of the timed
 * operations.
 */
#include "domainmgrd/peerdomain/peer_domain_rcp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/domain_objects.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

namespace {

// The token (the domain that scheduled this) is ignored: the domain current at run time is the one
// evaluated, and with none nothing happens.
void stubReEvalOpQuorumState(void*) {
  if (Domain* d = pCurrentDomain.load()) d->updateOpQuorumState();
}

// The token is the quorum state itself carried in the pointer's bits, so nothing is dereferenced
// or freed. A failed broadcast schedules itself again, so it repeats every 2 seconds until it
// succeeds, is replaced or no domain is current.
void stubBroadcastOpQuorum(void* token) {
  auto state = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(token));
  PeerDomainRcp* d = currentPeerDomain();
  if (!d) return;
  try {
    d->broadcastOpQuorumState(state);
  } catch (const std::exception& e) {
    trace_error("the operational quorum state %u was not broadcast: %s; again in 2 seconds", state, e.what());
    d->schedOpQuorumBroadcast(state, 2);
  }
}

void stubCritRsrcRetry(void*) {
  if (PeerDomainRcp* d = currentPeerDomain()) d->retryCritRsrcRelease();
}

// The schedule takes an absolute time: with the clock at 100 s, after_seconds(2) gives 102 s, the
// nanoseconds unchanged.
timespec after_seconds(unsigned s) {
  timespec t;
  norq_rmf2v::RMSchedule::getCurrentTime(&t);
  t.tv_sec += static_cast<time_t>(s);
  return t;
}

}  // namespace

// The cast checks nothing: it rests on pCurrentDomain holding only PeerDomainRcp objects. Null
// stays null.
PeerDomainRcp* currentPeerDomain() { return static_cast<PeerDomainRcp*>(pCurrentDomain.load()); }

// The handle must not be null, as the domain's identifier is derived from it here; a null name
// becomes empty. Only the low byte of mixedVersions is kept, so 0x101 is stored as 1.
PeerDomainRcp::PeerDomainRcp(const kz_resource_handle_t* handle, const char* name, PeerDomainRccp* rccp,
                             unsigned tsPort, unsigned gsPort, unsigned tavPort, const char* activeVersion,
                             unsigned mixedVersions, unsigned quorumType, unsigned variety)
    : norq_rmf2v::RMRcp(handle, rccp, variety), rccp_(rccp), name_(name ? name : ""), id_(domain_id_of(*handle)),
      ts_port_(tsPort), gs_port_(gsPort), tav_port_(tavPort), mixed_(mixedVersions & 0xff), quorum_type_(quorumType),
      propagation_(std::make_unique<Propagation>(this, rccp->getRmcp()->getNodeId())) {
  // Goes through the setter so that the numeric form is derived with the text.
  setNORQActiveVersion(activeVersion);
}

PeerDomainRcp::~PeerDomainRcp() {
  // Noted before the pointer is cleared below: the new-version preparation is not tied to one
  // object, and a domain that is not current must not cancel it for the one that is.
  const bool current = pCurrentDomain.load() == this;
  {
    // No reader of the current domain uses this one any more.
    std::unique_lock<std::shared_mutex> readers(domain_objects_mutex());
    // The exchange clears the pointer only if it still names this domain. It needs a local copy
    // because a failed exchange overwrites its expected value.
    Domain* me = this;
    pCurrentDomain.compare_exchange_strong(me, nullptr);
  }
  // An exception that left a destructor would end the process, so it is traced and the rest of the
  // teardown goes on.
  try {
    propagation_->stopPropagation();
  } catch (const std::exception& e) {
    trace_error("domain %s: its propagation was not stopped: %s", name_.c_str(), e.what());
  }
  if (current) unschedPrepNewNORQVerGbl();
  unschedReEvalOpQuorumState();
  unschedOpQuorumBroadcast();
  unschedCritRsrcRetry();
  leaveDaemonDomain();
  std::lock_guard<std::mutex> g(mu_);
  if (vu_) {
    // One unmount for each user that never released: with a count of 2 the tree is unmounted
    // twice, then the object is deleted. A failed unmount still counts down, so the loop ends.
    for (; vu_users_ > 0; --vu_users_) try {
        vu_->getTree()->unmountTree();
      } catch (...) {
      }
    delete vu_;
    vu_ = nullptr;
  }
}

// The daemon runs in this domain while it goes (it ends online, or the
// class goes): nothing timed or subscribed may reach the domain afterwards,
// and the control point works on the node's own tree again.
void PeerDomainRcp::leaveDaemonDomain() noexcept {
  try {
    norq_rmf2v::RMRmcp* r = getRmcp();
    // Only the domain whose name is the daemon's cluster name goes further. Without this test,
    // deleting some other domain would switch the control point's tree and cancel the running
    // domain's operations.
    if (!r || name_ != r->getClusterName()) return;
    if (NetworkInterfaceRccp* n = pNetworkInterfaceRccp.load()) n->removeHarvestOperation();
    r->setTree(r->openClusterTree("IW"));
    GroupServices& gs = group_services();
    if (DomainMgrProvider* p = gs.provider.load()) p->removeBcastSchedOperation();
    if (DaemonControl* dc = pDaemonControl.load()) dc->unschedTimeoutOp();
    if (QuorumSubscriber* q = gs.quorum.load()) q->removeOperation();
    if (DomainMgrController* c = gs.controller.load()) c->unschedProcessDomainEvent();
    if (DomainMgrSubscriber* h = gs.hostMembership.load()) h->removeOperation();
    if (DomainMgrSubscriber* a = gs.adapterMembership.load()) a->removeOperation();
  } catch (const std::exception& e) {
    trace_error("domain %s: the daemon's domain was not left: %s", name_.c_str(), e.what());
  }
}

void PeerDomainRcp::setMixedVersions(unsigned m) { mixed_ = m & 0xff; }

void PeerDomainRcp::setQuorumGroupName(const char* name) {
  std::lock_guard<std::mutex> g(mu_);
  quorum_group_ = name ? name : "";
}

// Returns a copy made under the lock, so a later setQuorumGroupName cannot change the text a
// caller is reading.
std::string PeerDomainRcp::getQuorumGroupName() const {
  std::lock_guard<std::mutex> g(mu_);
  return quorum_group_;
}

std::string PeerDomainRcp::getNORQActiveVersion() const {
  std::lock_guard<std::mutex> g(mu_);
  return active_;
}

void PeerDomainRcp::setNORQActiveVersion(const char* text) {
  // No version (a commit that names none) leaves the active one as it is.
  if (!text) return;
  std::lock_guard<std::mutex> g(mu_);
  active_ = text;
  active_num_ = cvtVersionToNumeric(active_.c_str());
  // An update already open takes the new version at once; one made later reads active_num_ in
  // obtainVerUpd.
  if (vu_) vu_->setNORQActiveVersion(to_framework_version(active_num_.load()));
}

void PeerDomainRcp::setOpState(int state) {
  // The exchange returns the old value, so of two threads setting the same new state only one
  // reports it.
  if (op_state_.exchange(state) == state) return;
  trace_info(1, "domain %s: OpState %d", name_.c_str(), state);
  rm_attribute_id_t id = kPdrOpState;
  reportDynAttributeValues(&id, 1, nullptr);
}

void PeerDomainRcp::setOpQuorumState(unsigned state) {
  // Comes before the test for an unchanged state: any state other than kQuorumNone ends a pending
  // release retry, even when it repeats the last one.
  if (state != kQuorumNone) {
    crit_release_.quorumBack();
    unschedCritRsrcRetry();
  }
  if (op_quorum_.exchange(state) == state) return;
  trace_info(1, "domain %s: OpQuorumState %u", name_.c_str(), state);
  rm_attribute_id_t id = kPdrOpQuorumState;
  reportDynAttributeValues(&id, 1, nullptr);
  // Reached only on a change, so repeated evaluations with the same result add no log entries. A
  // state outside these three gives -1 and logs nothing.
  int entry = state == kQuorumNone      ? DOMAINMGR_NOQUORUM_ER
              : state == kQuorumPending ? DOMAINMGR_PENDINGQUORUM_ER
              : state == kQuorumHas     ? DOMAINMGR_HASQUORUM_ST
                                        : -1;
  if (entry >= 0) log_error(entry, __FILE__, __LINE__, "1", errlog_level(entry), nullptr, 0);
}

// Takes mu_, which is not recursive: a caller must not hold it already.
bool PeerDomainRcp::hasCritRsrc() const {
  std::lock_guard<std::mutex> g(mu_);
  return !crit_owners_.empty();
}

// present 0 removes the owner; 1 adds it and asks for kQuorumHas; 2 adds it whatever the quorum.
// Adding a listed owner or removing an unknown one leaves the list as it is. The result is 1 when
// the list was full or haltOS returned, otherwise 0.
unsigned PeerDomainRcp::updateCritRsrcOwners(const std::string& owner, unsigned present) {
  norq_rmf2v::lockRcp guard(this);
  // Remembered to find the first owner in or the last one out. Going from 0 to 1 owners sets the
  // node's bit and from 1 to 0 clears it; going from 1 to 2 sends nothing.
  const bool had = hasCritRsrc();
  unsigned result = 0;
  const bool add = present != 0;
  if (present == 2 && getOpQuorumState() == kQuorumNone) {
    // The owner runs its resources whatever the quorum: this node gives
    // them up first.
    haltOS();
    result = 1;
  } else if (present == 1 && getOpQuorumState() != kQuorumHas) {
    // Refused with nothing changed: the caller's user is told why.
    DMGException("PeerDomainRcp::updateCritRsrcOwners", __LINE__, __FILE__, 0x21, 80);
  }
  {
    // The block ends the lock before hasCritRsrc below takes it again.
    std::lock_guard<std::mutex> g(mu_);
    auto it = std::find(crit_owners_.begin(), crit_owners_.end(), owner);
    if (present == 0) {
      if (it != crit_owners_.end()) crit_owners_.erase(it);
    } else if (add && it == crit_owners_.end()) {
      // Tested only for a new owner, so one already listed is accepted even when the list is full.
      if (crit_owners_.size() >= kMaxCritRsrcOwners) {
        trace_error("domain %s: critical-resource owner %s refused: %zu owners already", getName(), owner.c_str(),
                    crit_owners_.size());
        result = 1;
      } else {
        crit_owners_.push_back(owner);
      }
    }
  }
  // The node's bit first: the other nodes decide ties by it, also when the
  // topology daemon refuses the switch below.
  const bool has = hasCritRsrc();
  if (had != has)
    if (DomainMgrProvider* p = group_services().provider.load()) p->setCritRsrcState(has ? 1 : 0);
  protectCritRsrc(this);
  return result;
}

void PeerDomainRcp::freeCritRsrcOwners() {
  {
    // mu_ is released before the protection is reset, so that call does not run under it.
    std::lock_guard<std::mutex> g(mu_);
    crit_owners_.clear();
  }
  resetCritRsrcProtection();
}

// No lock of the resource: a committed protection method comes here on a
// dispatch thread, which must not wait for a holder of that lock (a quorum
// evaluation reserving a tie-breaker holds it for as long as that takes).
void PeerDomainRcp::updateCritRsrcProtection() { protectCritRsrc(this); }

void PeerDomainRcp::newGroupLeader(int nodeNumber) {
  gl_number_ = nodeNumber;
  norq_rmf2v::RMRmcp* r = getRmcp();
  // The sign is tested before the cast: -1 would otherwise turn into 4294967295 and be compared as
  // a node number.
  if (r && nodeNumber >= 0 && static_cast<std::uint32_t>(nodeNumber) == r->getNodeNumber()) {
    // A migration the old leader did not end is this node's to end.
    versionMigrationNewLeader();
    gl_node_ = r->getNodeId();
  } else {
    // 0 means the leader's id is not known here; getGroupLeader then looks it up when asked.
    gl_node_ = 0;
  }
  if (pPeerNodeRccp.load()) retryPubKeyDetectionIfNecessary();
  updateOpQuorumState();
}

void PeerDomainRcp::forgetGroupLeader() {
  gl_number_ = -1;
  gl_node_ = 0;
}

// Answers the recorded id, or for the current domain finds it through the group's first member and
// records it, although the method is const. The recorded id then stands until newGroupLeader or
// forgetGroupLeader replaces it. Returns 0 when there is no provider, no first member or no known
// node for its number.
std::uint64_t PeerDomainRcp::getGroupLeader() const {
  std::uint64_t id = gl_node_.load();
  if (id != 0 || pCurrentDomain.load() != this) return id;
  // Not recorded (another node leads, or no change was seen yet): the
  // daemon group's first member.
  DomainMgrProvider* p = group_services().provider.load();
  peer_grp_provider_t first{};
  if (!p || p->getMemberAt(0, &first) != 0) return 0;
  gl_number_ = static_cast<int>(first._gs_node_number);
  if (PeerNodeRccp* c = pPeerNodeRccp.load())
    if (PeerNodeRcp* n = c->findRcpByNodeNumber(static_cast<int>(first._gs_node_number))) gl_node_ = n->getNodeId();
  return gl_node_.load();
}

// The value in memory is set first and stays set if the row cannot be written, which is only
// traced. The row matters at the next start, when loadDomains reads the type from it.
void PeerDomainRcp::setQuorumType(unsigned q) {
  quorum_type_ = q;
  norq_rmf::RMTable* t = rccp_ ? rccp_->getTable() : nullptr;
  if (!t) return;
  try {
    kz_value_t key{}, v{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(getResourceHandle());
    v.val_uint32 = q;
    // The table call takes arrays of names and value pointers; with a count of 1 the address of a
    // single variable serves as each.
    const char* name = persResAttrs[kPdQuorumType].pName;
    const kz_value_t* pv = &v;
    if (!t->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, &name, &pv, 1))
      trace_error("domain %s: no row for its QuorumType %u", name_.c_str(), q);
  } catch (const std::exception& e) {
    trace_error("domain %s: QuorumType %u not written: %s", name_.c_str(), q, e.what());
  }
}

void PeerDomainRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                             norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> v;
  bool seen[kPdrCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    // The range tests come first because they protect the index into seen. A repeated id is
    // reported once: OpState given twice yields one value.
    if (ids[i] < 0 || ids[i] >= kPdrCount || seen[ids[i]] || !testMonitoringFlag(ids[i])) continue;
    seen[ids[i]] = true;
    rm_attribute_value a{};
    a.rm_attribute_id = ids[i];
    a.rm_data_type = KZ_UINT32;
    // OpQuorumState is answered as kQuorumNone unless this is the current domain, whatever
    // op_quorum_ still holds.
    if (ids[i] == kPdrOpState) a.rm_value.val_uint32 = static_cast<std::uint32_t>(op_state_.load());
    else if (ids[i] == kPdrOpQuorumState)
      a.rm_value.val_uint32 = pCurrentDomain.load() == this ? op_quorum_.load() : kQuorumNone;
    else a.rm_value.val_uint32 = config_changed_.load();
    v.push_back(a);
  }
  if (v.empty()) return;
  // With a response the values answer that request; without one, as from setOpState, they go out
  // as a change notice to the monitors.
  if (rsp) rsp->AttributeValueResponse(v.data(), static_cast<unsigned>(v.size()));
  else notifyDynamicResourceAttrsModified(v.data(), static_cast<unsigned>(v.size()));
}

// The first user creates the object, later ones share it. The pointer is good until the caller's
// own releaseVerUpd.
norq_rmf2v::RMVerUpd* PeerDomainRcp::obtainVerUpd() {
  std::lock_guard<std::mutex> g(mu_);
  if (!vu_) {
    // The domain's tree is made by its set-up and goes with its removal;
    // the update's own tree would make its directory again, so a late user
    // (a timed operation, a report) after a removal would bring back a
    // tree of the removed domain. Without the tree there is no object.
    const std::string reg = var_path(id_) + "/registry/local_tree";
    struct stat st {};
    // Yields 0 for a directory, errno when stat fails, and ENOTDIR when the path exists as
    // something else, such as a plain file.
    int e = ::stat(reg.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e != 0) throw norq_rmf::RMOperError("PeerDomainRcp::obtainVerUpd", __LINE__, __FILE__, "stat", e);
    // Not kept when it cannot be given its version.
    auto vu = std::make_unique<norq_rmf2v::RMVerUpd>(domain_vu_objects(), domain_vu_object_count(), getRmcp(),
                                                     id_.c_str(), nullptr);
    vu->setClusterRsrcId(getResourceHandle());
    vu->setNORQActiveVersion(to_framework_version(active_num_.load()));
    vu_ = vu.release();
  }
  vu_->getTree()->mountTree();
  // Counted only once the mount has succeeded: a caller that got an exception has nothing to
  // release.
  ++vu_users_;
  return vu_;
}

void PeerDomainRcp::releaseVerUpd() {
  std::lock_guard<std::mutex> g(mu_);
  // A release without a matching obtain does nothing, so the unsigned count cannot wrap below 0.
  if (vu_users_ == 0 || !vu_) return;
  try {
    vu_->getTree()->unmountTree();
  } catch (...) {
  }
  // Counts down even if the unmount failed. After two obtains, the first release goes from 2 to 1
  // and keeps the object; the second reaches 0 and deletes it.
  if (--vu_users_ == 0) {
    delete vu_;
    vu_ = nullptr;
  }
}

norq_rmf::RMTree* PeerDomainRcp::iwTree() { return rccp_ ? rccp_->getIWTree() : nullptr; }

unsigned long long PeerDomainRcp::getConfigVersion() {
  // Outside the try on purpose: if this throws, no use was counted and a release would take away
  // another user's.
  norq_rmf2v::RMVerUpd* vu = obtainVerUpd();
  unsigned long long v = 0;
  try {
    v = vu->getCommittedVersion();
  } catch (...) {
    releaseVerUpd();
    throw;
  }
  releaseVerUpd();
  return v;
}

void PeerDomainRcp::schedReEvalOpQuorumState(int seconds) {
  norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load();
  if (!s) return;
  std::lock_guard<std::mutex> g(op_mu_);
  // The earlier operation is removed first, so several calls leave one evaluation, at the time
  // last asked for. Zero or negative seconds make it due at once.
  if (reeval_op_) s->removeOperation(reeval_op_);
  reeval_op_ = s->addOperation("ReEvalOpQuorumState", stubReEvalOpQuorumState, this,
                               after_seconds(static_cast<unsigned>(seconds > 0 ? seconds : 0)));
}

void PeerDomainRcp::unschedReEvalOpQuorumState() {
  norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load();
  std::lock_guard<std::mutex> g(op_mu_);
  if (reeval_op_ && s) s->removeOperation(reeval_op_);
  // Cleared even without a schedule: 0 stands for nothing pending.
  reeval_op_ = 0;
}

void PeerDomainRcp::schedCritRsrcRetry(unsigned seconds) {
  norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load();
  if (!s) return;
  std::lock_guard<std::mutex> g(op_mu_);
  if (crit_retry_op_) s->removeOperation(crit_retry_op_);
  crit_retry_op_ = s->addOperation("CritRsrcRetry", stubCritRsrcRetry, this, after_seconds(seconds));
}

void PeerDomainRcp::unschedCritRsrcRetry() {
  norq_rmf2v::RMSchedule* s = group_services().quorumScheduler.load();
  std::lock_guard<std::mutex> g(op_mu_);
  if (crit_retry_op_ && s) s->removeOperation(crit_retry_op_);
  crit_retry_op_ = 0;
}

void PeerDomainRcp::schedOpQuorumBroadcast(unsigned state, unsigned seconds) {
  // Broadcasts use the general schedule, not the quorum one, and must be removed from the same
  // one, as unschedOpQuorumBroadcast does.
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  if (!s) return;
  std::lock_guard<std::mutex> g(op_mu_);
  // A newer state replaces one still waiting for its retry, so the older one is not sent after it.
  if (bcast_op_) s->removeOperation(bcast_op_);
  bcast_op_ = s->addOperation("OpQuorumBroadcast", stubBroadcastOpQuorum,
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(state)), after_seconds(seconds));
}

void PeerDomainRcp::unschedOpQuorumBroadcast() {
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  std::lock_guard<std::mutex> g(op_mu_);
  if (bcast_op_ && s) s->removeOperation(bcast_op_);
  bcast_op_ = 0;
}

}  // namespace dmg
