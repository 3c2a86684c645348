/*
 * Builds the objects the manager needs to take requests and talk to the group daemon, and takes
 * them down again in a fixed order. The constructor makes schedules, controller, provider,
 * subscribers and dispatch threads, lends raw pointers to them through group_services(), and
 * publishes itself in pRmcp and pDaemonControl as its last step. connectGS opens the group
 * connection and starts the dispatch threads; disconnectGS quits it and joins them. While a domain
 * is current, connectionChanged arms or cancels one timed operation, guarded by timeout_mu_, and
 * handleTimeoutOp acts on a loss that lasted. cleanup stops the request side before it destroys
 * anything.
 */
#include "domainmgrd/daemon/domainmgr_rmcp.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/daemon/domainmgr_daemon.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/network_interface.h"
#include "domainmgrd/norqparams/norq_params_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/subsys/subsystem_control.h"
#include "domainmgrd/tiebreaker/tb_install.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_manager_main.h"

namespace dmg {

// Set at the end of the constructor and cleared by the destructor, so a reader must load it once
// and check for null.
std::atomic<DomainMgrRmcp*> pRmcp{nullptr};

namespace {

// Why the peer-domain class could not be made last: the start-up reports
// this cause, not the class table's general failure.
std::mutex peer_domain_cause_mu;
// Owns the error of the latest failed creation. The mutex above guards it, and a newer failure
// releases the older error before taking its place.
cu_error_t* peer_domain_cause = nullptr;

norq_rmf2v::RMRccp* initPeerDomain(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  try {
    return new PeerDomainRccp(name, type, rmcp);
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    std::lock_guard<std::mutex> g(peer_domain_cause_mu);
    cu_rel_error_1(peer_domain_cause);
    peer_domain_cause = err;
    // Rethrown so that the caller still sees the creation fail; the stored error only adds the
    // cause.
    throw;
  }
}
// The domain's own classes outside the online sequence (it makes them over
// the domain's versioned update): without a domain they answer as offline.
template <class Rccp>
norq_rmf2v::RMRccp* initDomainClass(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp) {
  return new Rccp(name, type, rmcp, nullptr);
}

// The names must match the strings used elsewhere for lookups: makePeerDomainClass and the
// destructor both ask for "ZEQ.PeerDomain" by name.
const norq_rmf2v::RMClassEntry resourceClasses[] = {
    {"ZEQ.CommunicationGroup", initDomainClass<CommunicationGroupRccp>},
    {"ZEQ.NetworkInterface", initDomainClass<NetworkInterfaceRccp>},
    {"ZEQ.PeerNode", initDomainClass<PeerNodeRccp>},
    {"ZEQ.NORQParameters", initDomainClass<NORQParametersRccp>},
    {"ZEQ.PeerDomain", initPeerDomain},
    {"ZEQ.TieBreaker", initTieBreakerClass},
};

// Plain function for the schedule, which takes no member function. The token is the `this` that
// schedTimeoutOp passes.
void stubTimeout(void* token) { static_cast<DomainMgrRmcp*>(token)->handleTimeoutOp(); }

}  // namespace

// Creation order follows the dependencies: the provider and the subscribers take the controller,
// and the host subscriber also takes the address of the provider's node states. The provider must
// therefore exist before that subscriber and outlive it.
DomainMgrRmcp::DomainMgrRmcp(const char* name, GroupHost* host)
    : norq_rmf2v::RMClassTableRmcp(name, resourceClasses), host_(host) {
  trace_point(4);
  iw_tree_ = openClusterTree("IW");
  try {
    scheduler_ = std::make_unique<norq_rmf2v::RMSchedule>();
    quorum_scheduler_ = std::make_unique<norq_rmf2v::RMSchedule>();
    controller_ = std::make_unique<DomainMgrController>(host_);
    provider_ = std::make_unique<DomainMgrProvider>(getResourceManagerName(), 0, controller_.get());
    host_subscriber_ = std::make_unique<DomainMgrSubscriber>("HostMembership", PEER_GRP_SUBSCRIBE_DELTAS_ONLY,
                                                             controller_.get(), &provider_->nodeStates());
    adapter_subscriber_ = std::make_unique<DomainMgrSubscriber>(
        "allAdapterMembership", PEER_GRP_SUBSCRIBE_PERSISTENCE | PEER_GRP_SUBSCRIBE_ALL_MEMBERSHIP, controller_.get(),
        nullptr);
    quorum_subscriber_ = std::make_unique<QuorumSubscriber>("QuorumMembership", PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP,
                                                           controller_.get());
    for (auto& t : threads_) t = std::make_unique<DomainMgrGroupThread>(controller_.get());
    // These are borrowed pointers; the unique_ptr members keep ownership, and cleanup sets the
    // borrowed ones to null before it destroys the objects.
    GroupServices& gs = group_services();
    gs.scheduler = scheduler_.get();
    gs.quorumScheduler = quorum_scheduler_.get();
    gs.controller = controller_.get();
    gs.provider = provider_.get();
    gs.hostMembership = host_subscriber_.get();
    gs.adapterMembership = adapter_subscriber_.get();
    gs.quorum = quorum_subscriber_.get();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the raw tree pointer would stay
    // open without this. The objects go in reverse order of creation, and the tree is closed after
    // them.
    for (auto& t : threads_) t.reset();
    quorum_subscriber_.reset();
    adapter_subscriber_.reset();
    host_subscriber_.reset();
    provider_.reset();
    controller_.reset();
    quorum_scheduler_.reset();
    scheduler_.reset();
    closeClusterTree(iw_tree_);
    trace_point(5);
    throw;
  }
  // Published last, so no thread can reach a half-built object through either pointer.
  pRmcp = this;
  pDaemonControl = this;
  trace_point(5);
}

DomainMgrRmcp::~DomainMgrRmcp() {
  trace_point(6);
  // Must come before cleanup, while the class object can still be found and the objects below it
  // still exist.
  if (auto* r = dynamic_cast<PeerDomainRccp*>(findRccpByName("ZEQ.PeerDomain"))) r->stopAnyPropagations();
  cleanup();
  DomainMgrRmcp* me = this;
  // Clears the pointer only if it still names this object. The exchange writes the found value
  // back into its first argument on a mismatch, hence the local copies.
  pRmcp.compare_exchange_strong(me, nullptr);
  DaemonControl* dc = this;
  pDaemonControl.compare_exchange_strong(dc, nullptr);
  trace_point(7);
}

// Runs its body once: the destructor calls it too, so an earlier explicit call makes that second
// one return at once.
void DomainMgrRmcp::cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  // Nothing below is destroyed until this has returned 0. On failure the process ends with the
  // objects still in place, rather than pulling them from under a request that may be running.
  if (int rc = RMapiTerm(); rc != 0) {
    trace_error("DomainMgrRmcp::cleanup, RMapiTerm() failed rc=%d. Exit and restart.", rc);
    norq_rmf2v::rm_end_process(1);
  }
  RMRmcp::cleanup();
  GroupServices& gs = group_services();
  gs.quorum = nullptr;
  gs.adapterMembership = nullptr;
  gs.hostMembership = nullptr;
  gs.provider = nullptr;
  gs.controller = nullptr;
  gs.quorumScheduler = nullptr;
  gs.scheduler = nullptr;
  // The schedules go before the provider and controller, because a timed operation such as
  // handleTimeoutOp uses the provider without checking it for null.
  quorum_scheduler_.reset();
  scheduler_.reset();
  if (iw_tree_) closeClusterTree(iw_tree_);
  iw_tree_ = nullptr;
  // The connection is quit before the threads that dispatch from it are destroyed. A controller
  // that never connected, or that disconnectGS already quit, needs no call.
  if (controller_ && controller_->isInitialized()) controller_->quit();
  for (auto& t : threads_) t.reset();
  quorum_subscriber_.reset();
  adapter_subscriber_.reset();
  host_subscriber_.reset();
  {
    // The controller's status reads the provider while it holds this.
    std::unique_lock<std::shared_mutex> readers(domain_objects_mutex());
    provider_.reset();
  }
  controller_.reset();
}

void DomainMgrRmcp::makePeerDomainClass() {
  try {
    makeClass("ZEQ.PeerDomain");
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> g(peer_domain_cause_mu);
    // Replaces the general failure with the cause initPeerDomain stored. A failure that stored
    // none goes on unchanged through the rethrow below.
    if (peer_domain_cause) DMGException("DomainMgrRmcp::makePeerDomainClass", __LINE__, __FILE__, peer_domain_cause);
    throw;
  }
}

norq_rmf2v::RMRccp* DomainMgrRmcp::createRCCP(const char* className, cu_error_t** err) {
  trace_point(8);
  norq_rmf2v::RMRccp* r = RMClassTableRmcp::createRCCP(className, err);
  trace_point(9);
  return r;
}

void DomainMgrRmcp::asyncError(rm_async_error_level level, int code, cu_error_t* err) {
  trace_error_point(16, "asynchronous error %d (level %d)", code, static_cast<int>(level));
  RMClassTableRmcp::asyncError(level, code, err);
}

// The reason goes to the trace only; the error returned to the requester names just the class.
cu_error_t* DomainMgrRmcp::classFailed(const char* className, const char* why) {
  trace_error("class %s cannot start: %s", className, why);
  return pkg_error(0x18001, kMsgClassInit, "DomainMgrRmcp::createRCCP", className);
}

cu_error_t* DomainMgrRmcp::classUnknown(const char* className) {
  return pkg_error(0x10007, kMsgClassUnknown, "DomainMgrRmcp::createRCCP", className);
}

void DomainMgrRmcp::setStatus(const char* text) {
  // The text is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  if (pRMDaemon) pRMDaemon->setStatusString("%s", text);  // the text holds a domain name
}

void DomainMgrRmcp::refreshClusterInfo() {
  norq_rmf2v::RMRmcp::refreshClusterInfo();
  if (pRMDaemon) pRMDaemon->refreshClusterInfo(getResourceManagerName());
}

// A negative descriptor means no connection; a controller already destroyed or not yet made also
// answers false.
bool DomainMgrRmcp::gsConnected() { return controller_ && controller_->getGSDescriptor() >= 0; }

void DomainMgrRmcp::connectionChanged(rm_conn_changed state) {
  trace_error_point(17, "connection to the monitoring daemon: %d", static_cast<int>(state));
  // Outside a domain a change is traced and nothing more: neither tav_connected_ nor the timer is
  // touched.
  if (!pCurrentDomain.load()) return;
  if (state == RM_TAV_DISCONNECTED) {
    tav_connected_ = 0;
    // Two seconds of grace. A connection back after 1 s reaches unschedTimeoutOp below and the
    // group membership is left alone; one still missing after 2 s runs handleTimeoutOp.
    schedTimeoutOp(2);
  } else if (state == RM_TAV_CONNECTED) {
    tav_connected_ = 1;
    // A monitoring daemon that came back (it may have started anew) gets the
    // domain's nodes again. The offline sequence may clear the domain
    // meanwhile: it stays while this is held.
    try {
      std::shared_lock<std::shared_mutex> use(domain_objects_mutex());
      // Read again under the lock, since the domain seen by the check at the top may have been
      // cleared in between.
      if (Domain* d = pCurrentDomain.load()) {
        norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
        try {
          setTAVDomainDefn(vu->getTree());
        } catch (...) {
          d->releaseVerUpd();
          throw;
        }
        d->releaseVerUpd();
      }
    } catch (const std::exception& e) {
      // A failure to hand over the nodes is dropped here, so the timer is still cancelled and the
      // provider still told of the connection.
      cu_rel_error_1(norq_rmf::RMMapExceptionToError(e));
    }
    unschedTimeoutOp();
    try {
      if (provider_ && provider_->getClientState() == norq_gscl_V1::GS_IAM_JOINED) provider_->setTAVConnectedState(1);
    } catch (const std::exception& e) {
      cu_rel_error_1(norq_rmf::RMMapExceptionToError(e));
    }
  }
}

// Keeps at most one operation pending. With two losses 1 s apart, the second call removes the
// first operation and the timeout runs 2 s (2000 ms) after the second loss.
void DomainMgrRmcp::schedTimeoutOp(int seconds) {
  std::lock_guard<std::mutex> g(timeout_mu_);
  if (timeout_op_) scheduler_->removeOperation(timeout_op_);
  // The handle is stored with the mutex held. handleTimeoutOp takes the same mutex first, so even
  // an operation that fires at once cannot clear the handle before it has been written.
  timeout_op_ = scheduler_->addOperation("timeoutRMgrApiConn", stubTimeout, this,
                                         norq_rmf2v::RMSchedule::after(static_cast<unsigned>(seconds) * 1000));
}

void DomainMgrRmcp::unschedTimeoutOp() {
  std::lock_guard<std::mutex> g(timeout_mu_);
  if (timeout_op_) {
    trace_point(623);
    scheduler_->removeOperation(timeout_op_);
  }
  timeout_op_ = 0;
}

void DomainMgrRmcp::handleTimeoutOp() {
  trace_point(555);
  {
    std::lock_guard<std::mutex> g(timeout_mu_);
    // The operation is now running, so its handle is spent; clearing it keeps a later
    // schedTimeoutOp or unschedTimeoutOp from removing it.
    timeout_op_ = 0;
  }
  // The domain may have gone offline during the delay, in which case there is no group to act on.
  if (!pCurrentDomain.load() || provider_->getClientState() != norq_gscl_V1::GS_IAM_JOINED) return;
  // The group leader leaves and joins again, which gives up its place as leader while it has no
  // monitoring connection. A node that is not the leader stays in the group and only reports the
  // lost connection.
  if (provider_->getGroupLeader() == static_cast<int>(getNodeNumber())) {
    try {
      int rc = provider_->goodbyeGroup();
      if (rc != 0) throw norq_rmf::RMOperError("DomainMgrRmcp::handleTimeoutOp", __LINE__, __FILE__, "goodbyeGroup", rc);
      // Bounded: this runs on the schedule's thread, where every timed job of
      // the daemon waits behind it. A leave the group daemon has not done in
      // 60 s is taken as failed, which ends the process as a failed leave does.
      for (int i = 0; i < 600 && provider_->getClientState() == norq_gscl_V1::GS_IAM_JOINED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (provider_->getClientState() == norq_gscl_V1::GS_IAM_JOINED)
        throw norq_rmf::RMOperError("DomainMgrRmcp::handleTimeoutOp", __LINE__, __FILE__, "goodbyeGroup", -1);
      rc = provider_->joinGroup();
      if (rc != 0) throw norq_rmf::RMOperError("DomainMgrRmcp::handleTimeoutOp", __LINE__, __FILE__, "joinGroup", rc);
    } catch (...) {
      // Reached by a refused leave, a leave not done in 600 waits of 100 ms, a refused join, or an
      // exception from the provider: the node does not go on in an unclear group state.
      norq_rmf2v::rm_end_process(0);
    }
  } else {
    provider_->setTAVConnectedState(0);
  }
  trace_point(556);
}

// Tries at least once, because rc starts with a code the loop retries. A result outside the three
// retryable codes ends the loop at once and is raised below. The dispatch threads start only after
// a successful connection.
int DomainMgrRmcp::connectGS(int timeLimitSeconds) {
  trace_point(10);
  tuneGroupDaemon(*controller_, gsTuningSource(*host_), DOMGR_GS_NO_CRIT_RESPONSIVENESS, GSTuningApply::kAtConnect);
  // Without a limit the attempts go on while both daemons are active and the
  // start is not cancelled: a forced stop of the domain cancels it, and the
  // stop waits for the online sequence this runs in, so attempts that went
  // on while the daemons stay up would hold the stop for good.
  long remaining = timeLimitSeconds > 0 ? static_cast<long>(timeLimitSeconds) * 1000000L : -1;
  int rc = PEER_GRP_CONNECT_FAILED;
  for (long retry = 0, elapsed = 0;
       rc == PEER_GRP_CONNECT_FAILED || rc == PEER_GRP_SOCK_CREATE_FAILED || rc == PEER_GRP_SOCK_INIT_FAILED;
       ++retry, elapsed += 500000) {
    rc = controller_->initialize();
    if (rc == 0) break;
    if (SubsystemControl::startsCancelled()) break;
    std::vector<ssStatus> st;
    try {
      st = SubsystemControl::getSubsystemStatus({"kzpeergrp", "kzpulsar"});
    } catch (...) {
    }
    // Both subsystems must be reported active. A failed status query leaves the list empty, so it
    // fails this test and ends the attempts too.
    if (!(st.size() == 2 && st[0].status == 1 && st[1].status == 1)) break;
    // Each failed attempt costs 500000 us of the limit. With 1 s, the first leaves 500000 and is
    // retried, the second leaves 0 and ends the loop. Time spent inside initialize is not counted.
    if (remaining >= 0 && (remaining -= 500000) <= 0) break;
    // Each attempt in the debug trace, about one every two minutes beside the errors.
    if (retry * 500000L > 120000000L) {
      trace_point(631, "connectGS %s, still trying after %ld s, %ld us left", norq_gscl::gscl_rc_name(rc),
                  elapsed / 1000000L, remaining);
      retry = 0;
    } else {
      trace_debug_point(1, 631, "connectGS %s, retry %ld, elapsed %ld us, %ld us left", norq_gscl::gscl_rc_name(rc),
                        retry, elapsed, remaining);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  trace_point(60, "connectGS %s, %ld us left", norq_gscl::gscl_rc_name(rc), remaining);
  if (rc != 0) throw norq_rmf::RMOperError("DomainMgrRmcp::connectGS", __LINE__, __FILE__, "connectGS", rc);
  for (auto& t : threads_) t->start();
  trace_point(11);
  return 0;
}

// The threads are joined only after quit has ended the connection they serve. Those connectGS
// never started are not running and are skipped, as joining them would be wrong.
void DomainMgrRmcp::disconnectGS() {
  trace_point(12);
  controller_->changeGSResponsiveness(DOMGR_GS_NO_RESPONSIVENESS, 0, 0);
  int rc = controller_->quit();
  trace_point(62, "disconnectGS %s", norq_gscl::gscl_rc_name(rc));
  for (auto& t : threads_)
    if (t->getRunning()) t->join();
  trace_point(13);
}
void DomainMgrRmcp::startCallbackThreads() {
  for (int i = 0; i < kCallbackThreads; ++i) {
    pthread_t t{};
    // Counts only threads that really started, so getRMThreadsActive may report fewer than
    // kCallbackThreads.
    if (startCallbackThread(&t, nullptr) == 0) ++threads_running_;
  }
}

void DomainMgrRmcp::waitCallbackThreads() {
  if (threads_running_.load() == 0) return;
  cleanupCallbackThreads();
  threads_running_ = 0;
}

int DomainMgrRmcp::RMapiInit() {
  int rc = initRMapi();
  api_inited_ = 1;
  return rc;
}

int DomainMgrRmcp::RMapiTerm() {
  int rc = termRMapiWithTimeout(60);
  // Cleared whatever the result, so isRMapiInited answers 0 even after a termination that timed
  // out; callers must look at the return code.
  api_inited_ = 0;
  return rc;
}

}  // namespace dmg
