// The domain manager's control point: the framework's way in for the
// monitoring daemon's requests. It keeps the table of the manager's six
// classes, the node's own registry tree, the two schedules of the timed
// operations (groups/group_services.h) and the group-services objects (controller, daemon-group
// provider, three dispatch threads); it watches the connection to the
// monitoring daemon while a domain is online and connects to and disconnects
// from the group daemon.
//
// Threads: request threads (requests, connectionChanged, asyncError,
// createRCCP), the schedules' threads (timed operations), the state-change
// thread (connectGS, disconnectGS, the callback threads) and the dispatch
// threads (accessors only).
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/groups/quorum_subscriber.h"
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace dmg {

class DomainMgrRmcp;
extern std::atomic<DomainMgrRmcp*> pRmcp;

class DomainMgrRmcp : public norq_rmf2v::RMClassTableRmcp, public DaemonControl {
 public:
  static constexpr int kCallbackThreads = 4;
  // `host` serves the group-services objects and outlives the control point.
  DomainMgrRmcp(const char* name, GroupHost* host);
  ~DomainMgrRmcp() override;

  void connectionChanged(rm_conn_changed state) override;
  // The framework's, between the trace points of a class's creation (8, 9)
  // and with the error's code recorded (16).
  norq_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** err) override;
  void asyncError(rm_async_error_level level, int code, cu_error_t* err) override;
  // The peer-domain class at start-up; a failure raises its cause.
  void makePeerDomainClass();

  void schedTimeoutOp(int seconds) override;
  void unschedTimeoutOp() override;
  void handleTimeoutOp();
  void setStatus(const char* text) override;
  void refreshClusterInfo() override;
  bool gsConnected() override;

  // Connects to the group daemon (retrying every 500 ms while both the
  // topology and group subsystems are active and the start is not
  // cancelled) for at most `timeLimitSeconds` (0: no limit); raises
  // RMOperError "connectGS". Starts the dispatch threads.
  int connectGS(int timeLimitSeconds) override;
  void disconnectGS() override;

  void startCallbackThreads() override;
  void waitCallbackThreads() override;
  // The request threads the manager's start-up started.
  void callbackThreadsStarted(int count) { threads_running_ = count; }
  int getRMThreadsActive() override { return threads_running_.load(); }
  int RMapiInit() override;
  int RMapiTerm() override;
  int isRMapiInited() override { return api_inited_.load(); }
  int isTAVConnected() const { return tav_connected_.load(); }


  norq_rmf::RMTree* getIWTree() { return iw_tree_; }
  norq_rmf2v::RMSchedule* getScheduler() { return scheduler_.get(); }
  DomainMgrController* getGSController() { return controller_.get(); }
  DomainMgrProvider* getGroupProvider() { return provider_.get(); }
  DomainMgrSubscriber* getHostMembershipSubscriber() { return host_subscriber_.get(); }
  DomainMgrSubscriber* getAdapterMembershipSubscriber() { return adapter_subscriber_.get(); }
  QuorumSubscriber* getQuorumSubscriber() { return quorum_subscriber_.get(); }
  void cleanup();

 protected:
  cu_error_t* classFailed(const char* className, const char* why) override;
  cu_error_t* classUnknown(const char* className) override;

 private:
  GroupHost* host_;
  norq_rmf::RMTree* iw_tree_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMSchedule> scheduler_, quorum_scheduler_;
  std::unique_ptr<DomainMgrController> controller_;
  std::unique_ptr<DomainMgrProvider> provider_;
  std::unique_ptr<DomainMgrSubscriber> host_subscriber_, adapter_subscriber_;
  std::unique_ptr<QuorumSubscriber> quorum_subscriber_;
  std::unique_ptr<DomainMgrGroupThread> threads_[3];
  std::atomic<int> threads_running_{0};
  std::atomic<int> api_inited_{1};
  std::atomic<int> tav_connected_{0};
  std::mutex timeout_mu_;
  norq_rmf2v::RMScheduleHandle timeout_op_ = 0;
  bool cleaned_ = false;
};

}  // namespace dmg
