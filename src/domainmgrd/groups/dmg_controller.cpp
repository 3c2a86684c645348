/*
 * Translates responsiveness modes into the group library's records and moves domain notices off
 * the dispatch threads. domainControlCb filters a notice, schedProcessDomainEvent copies it and
 * queues an operation, and processDomainEvent negotiates the merge on the scheduler; a result of
 * -1 dissolves the domain and ends in exitAndRestart. notice_ and op_ are shared under op_mu_, and
 * a non-zero op_ means that an operation is pending or still negotiating. The thread class runs
 * the dispatch loop that delivers the callbacks.
 */
#include "domainmgrd/groups/dmg_controller.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

void convert_to_resp_interval_timeout(int mode, int inForce, peer_grp_responsiveness_t* r, unsigned sensitivity,
                                      unsigned period) {
  if (mode == DOMGR_GS_SAME_TYPE_RESPONSIVENESS) mode = inForce;
  // Sensitivity 0 and period 2 give a base of 4 x 2 = 8: the critical mode then checks every 8
  // with a limit of 32, the other every 16 with a limit of 64.
  unsigned base = (sensitivity ? sensitivity : 4) * (period ? period : 1);
  switch (mode) {
    case DOMGR_GS_NO_RESPONSIVENESS:
      r->gs_responsiveness_type = 0;
      r->gs_responsiveness_interval = 0;
      r->gs_responsiveness_response_time_limit = 0;
      break;
    case DOMGR_GS_CRIT_RESPONSIVENESS:
      r->gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_KEEP_CHECK_RESPONSIVENESS |
                                  PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW;
      r->gs_responsiveness_interval = base;
      r->gs_responsiveness_response_time_limit = static_cast<peer_grp_time_limit_t>(4 * base);
      break;
    case DOMGR_GS_NO_CRIT_RESPONSIVENESS:
      r->gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS | PEER_GRP_ANNOUNCEMENT_WHEN_SLOW;
      r->gs_responsiveness_interval = 2 * base;
      r->gs_responsiveness_response_time_limit = static_cast<peer_grp_time_limit_t>(8 * base);
      break;
    default:
      break;
  }
}

DomainMgrController::DomainMgrController(GroupHost* host) : norq_gscl_V3::GSController(kOptions), host_(host) {}

DomainMgrController::~DomainMgrController() { unschedProcessDomainEvent(); }

void DomainMgrController::setGSResponsiveness(int mode, unsigned sensitivity, unsigned period) {
  // The record starts from the present settings, so a mode the conversion does not know passes
  // them on unchanged.
  peer_grp_responsiveness_t r = getResponsiveness();
  int inForce = type_.load();
  int effective = mode == DOMGR_GS_SAME_TYPE_RESPONSIVENESS ? inForce : mode;
  convert_to_resp_interval_timeout(mode, inForce, &r, sensitivity, period);
  setResponsiveness(r);
  type_ = effective;
}

int DomainMgrController::changeGSResponsiveness(int mode, unsigned sensitivity, unsigned period) {
  peer_grp_responsiveness_t r = getResponsiveness();
  int inForce = type_.load();
  int effective = mode == DOMGR_GS_SAME_TYPE_RESPONSIVENESS ? inForce : mode;
  convert_to_resp_interval_timeout(mode, inForce, &r, sensitivity, period);
  int rc = changeResponsiveness(r);
  if (rc == 0) type_ = effective;
  return rc;
}

namespace {
// How long a dissolve's end may take to reach this manager.
constexpr int kDissolveEndSeconds = 30;

void stubProcessDomainEvent(void* token) { static_cast<DomainMgrController*>(token)->processDomainEvent(); }
}  // namespace

void DomainMgrController::domainControlCb(const peer_grp_domain_control_notification_t* n) {
  if (!n) return;
  if (!host_->domainClassExists()) {
    // With the domain class gone, a queued operation has nothing left to negotiate and is taken
    // back too.
    unschedProcessDomainEvent();
    return;
  }
  if (n->gs_domain_event_type != PEER_GRP_DOMAIN_DISCOVER && n->gs_domain_event_type != PEER_GRP_DOMAIN_MERGE) return;
  // Only the node whose number the notice gives for gs_domain goes on; on the others the notice
  // ends here.
  if (static_cast<int>(n->gs_domain.node_number) != host_->localNodeNumber()) return;
  schedProcessDomainEvent(n);
}

void DomainMgrController::schedProcessDomainEvent(const peer_grp_domain_control_notification_t* n) {
  std::lock_guard<std::mutex> g(op_mu_);
  if (op_) {
    trace_info(1, "domain event %d dropped: one is pending", n->gs_domain_event_type);
    return;
  }
  // The operation runs after the callback has returned, so it needs a copy. The node list is only
  // pointed to by the notice, so pointer and count are cleared rather than kept.
  notice_ = *n;
  notice_.gs_nodes = nullptr;
  notice_.gs_node_count = 0;
  timespec now;
  norq_rmf2v::RMSchedule::getCurrentTime(&now);
  op_ = host_->scheduler()->addOperation("ProcessDomainEvent", stubProcessDomainEvent, this, now);
}

void DomainMgrController::unschedProcessDomainEvent() {
  std::lock_guard<std::mutex> g(op_mu_);
  if (op_ && host_->scheduler()) host_->scheduler()->removeOperation(op_);
  op_ = 0;
}

void DomainMgrController::processDomainEvent() {
  peer_grp_domain_control_notification_t n;
  {
    // Copied under the lock so that the negotiation runs without it; otherwise domainControlCb
    // would block a dispatch thread for as long as the negotiation takes.
    std::lock_guard<std::mutex> g(op_mu_);
    n = notice_;
  }
  int rc = 0;
  if (host_->domainClassExists()) {
    if (n.gs_domain_event_type == PEER_GRP_DOMAIN_MERGE)
      rc = host_->negotiateMerge(static_cast<int>(n.gs_other_domain.node_number), 0);
    else if (n.gs_domain_event_type == PEER_GRP_DOMAIN_DISCOVER)
      rc = host_->negotiateMerge(-1, n.gs_ip_addr);
  }
  {
    // Cleared only after the negotiation, so that notices arriving during it are dropped. From
    // here on a new one may overwrite notice_, which is why the dissolve below uses the local
    // copy.
    std::lock_guard<std::mutex> g(op_mu_);
    op_ = 0;
  }
  if (rc != -1) return;
  log_error(DOMAINMGR_MERGE_ST, __FILE__, __LINE__, "1", 2, nullptr, 0);
  // The dissolve ends the group daemon's clients at once, the monitoring
  // daemon with them, which the controller would count as a failure (a
  // flapping link would take the node out for good): it is stopped first.
  host_->stopMonitoringDaemon();
  int d = dissolveDomain(n.gs_domain);
  if (d != 0) {
    trace_error("DomainMgrController::domainControlCb disolveDomain failed: %d", d);
    host_->exitAndRestart(0, DOMAINMGR_EXIT_GS_ER, nullptr, 0, 1);
  }
  // The group daemon's end reaches this manager as its announcement, which
  // ends it (exitAndRestart) and so has the monitoring daemon started again.
  // One still here a while later would stay without the monitoring daemon
  // stopped above: it leaves the same way.
  std::this_thread::sleep_for(std::chrono::seconds(kDissolveEndSeconds));
  trace_error("DomainMgrController::processDomainEvent: the dissolved sub-domain's end did not come");
  host_->exitAndRestart(0, DOMAINMGR_EXIT_GS_ER, nullptr, 0, 1);
}

DomainMgrGroupThread::~DomainMgrGroupThread() {
  // The join waits for the dispatch loop but does not end it: the session has to end first, or
  // this blocks.
  if (getRunning()) join();
}

void DomainMgrGroupThread::run(void*) {
  try {
    while (c_->dispatch(PEER_GRP_BLOCKING) == 0) {
    }
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
    trace_cu_error("DomainMgrGroupThread:::dispatch", err);
    // The detail is packed into a local buffer before the error object is released, since the log
    // entry is written after that.
    unsigned char detail[kErrorDetailSize];
    packErrorDetail(err, detail, sizeof detail);
    cu_rel_error_1(err);
    log_error(DOMAINMGR_ERROR_ER, __FILE__, __LINE__, "1", 1, detail, sizeof detail);
    // _Exit runs no exit handlers or static destructors, so the trace is flushed by hand first.
    tr_flush_1();
    std::_Exit(2);
  }
}

}  // namespace dmg
