// The domain manager's one connection to the group daemon, and the three
// threads that run its dispatch loop (every group-services callback of the
// daemon runs on one of them).
//
// The controller's lock serialises the daemon's own group-services requests
// (join, proposals, subscriptions): a requester holds it while it waits for
// the outcome, which the dispatch threads deliver, so callbacks never take it.
// Domain control notices (another sub-domain discovered or to be merged) are
// handed to the timed operation "ProcessDomainEvent" on the scheduler; one at
// a time, a notice arriving while one is pending is dropped.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "domainmgrd/groups/group_host.h"
#include "platform/kz_gscl/gs_controller.h"
#include "platform/norq_base/c_runnable.h"

namespace dmg {

enum DomainMgr_Responsiveness_ctrl : int {
  DOMGR_GS_NO_RESPONSIVENESS = 0,
  DOMGR_GS_CRIT_RESPONSIVENESS = 1,
  DOMGR_GS_NO_CRIT_RESPONSIVENESS = 2,
  DOMGR_GS_SAME_TYPE_RESPONSIVENESS = 3,
};

// The record of a responsiveness mode (mode 3 replaced by `inForce` first):
// base = sensitivity (0 counts as 4) x period (0 counts as 1); mode 0 no
// check, 1 ping that kills a slow daemon every base with limit 4 x base, 2
// ping with an announcement every 2 x base with limit 8 x base. Other modes
// leave the record as it is.
void convert_to_resp_interval_timeout(int mode, int inForce, peer_grp_responsiveness_t* record,
                                      unsigned sensitivity, unsigned period);

class DomainMgrController : public norq_gscl_V3::GSController {
 public:
  static constexpr std::uint32_t kOptions = 0x3000f;
  // `host` outlives the controller.
  explicit DomainMgrController(GroupHost* host);
  ~DomainMgrController() override;

  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }
  GroupHost* host() const { return host_; }

  // The responsiveness the next initialize asks for.
  void setGSResponsiveness(int mode, unsigned sensitivity, unsigned period);
  // Applies it to the live connection; the library's code (the mode in force
  // changes only on 0).
  int changeGSResponsiveness(int mode, unsigned sensitivity, unsigned period);
  int responsiveType() const { return type_.load(); }

  void domainControlCb(const peer_grp_domain_control_notification_t* notice) override;
  void schedProcessDomainEvent(const peer_grp_domain_control_notification_t* notice);
  void unschedProcessDomainEvent();
  // The operation's body (scheduler thread).
  void processDomainEvent();

 private:
  GroupHost* host_;
  std::recursive_mutex mu_;
  std::atomic<int> type_{0};
  std::mutex op_mu_;
  norq_rmf2v::RMScheduleHandle op_ = 0;
  peer_grp_domain_control_notification_t notice_{};
};

// Runs the controller's blocking dispatch until it returns non-zero (the
// session ended). An exception from a callback is written to the error log
// (DOMAINMGR_ERROR_ER) and ends the daemon with exit code 2.
class DomainMgrGroupThread : public norq_base::CRunnable {
 public:
  explicit DomainMgrGroupThread(DomainMgrController* c) : norq_base::CRunnable(0, 0, 1, 1), c_(c) {}
  ~DomainMgrGroupThread() override;

 protected:
  void run(void*) override;

 private:
  DomainMgrController* c_;
};

// Holds the controller's lock for a scope.
class lockController {
 public:
  explicit lockController(DomainMgrController* c) : c_(c) { c_->lock(); }
  ~lockController() { c_->unlock(); }
  lockController(const lockController&) = delete;
  lockController& operator=(const lockController&) = delete;

 private:
  DomainMgrController* c_;
};

}  // namespace dmg
