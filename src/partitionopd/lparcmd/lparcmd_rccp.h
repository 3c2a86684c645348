// The class control point of "ZEQ.LparCmd", the partition command class of
// a hardware console. It has no resources: it keeps a session table with one
// record per managed node (partition) of the console's cluster-management
// server, follows the managed nodes through events of the console's own
// monitoring daemon (local session), reaches the partitions' monitoring
// daemons through a management-domain session, and answers three class
// actions: QueryPartition (what the table knows), DLParCommand (a dynamic
// reconfiguration command run by the partition's reconfiguration manager,
// one at a time per partition) and RemoteCommand (shutdown, re-notifying the
// console, the debug switch). Every change of a partition's capabilities is
// passed to the console (console_notify.h).
//
// Threads: framework request threads run the actions, several at once; one
// dispatch thread per built-in session delivers the events; the class's
// schedule retries failed capability queries every 3 minutes. The session
// table is safe for all of them (session_table.h).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "partitionopd/lparcmd/console_notify.h"
#include "partitionopd/sessions/monitor_link.h"
#include "partitionopd/sessions/node_session.h"
#include "partitionopd/sessions/session_table.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace partop {

class LparCmdRccp : public norq_rmf2v::RMEventClassRccp, public EventSink {
 public:
  // The waits the class makes (tests shorten them).
  struct Timings {
    std::chrono::milliseconds startupWait{5000};     // before the management-domain session
    std::chrono::milliseconds busyStep{15000};        // a DLParCommand waiting for its partition
    std::chrono::milliseconds retrieveWait{20000};    // between asks for an interrupted command's output
    int retrieveTries = 30;
    std::chrono::milliseconds notifyGap{10000};       // between two console notifications
    std::chrono::milliseconds localRetry{60000};      // restarting a broken local session
    unsigned retryMinutes = 3;                        // failed capability queries
  };
  static constexpr int kLocal = -2, kDomain = -3;     // the built-in sessions' "slots"

  LparCmdRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, std::unique_ptr<MonitorLink> link,
              Timings timings, ConsoleNotifier::Runner runner = {});
  LparCmdRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~LparCmdRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  // ---- start-up and sessions
  void initCmdPrivate();
  void cleanupCmdPrivate();
  // False when the local session cannot be had, or when a stop came first.
  bool startUp(int argc, char** argv);
  bool startedUp() const { return started_; }
  void addScheduler(int minutes);
  void removeScheduler();
  bool schedulerPending() const;
  void setFleetCtrlHBeat(int value);
  void initLocalSession();
  void initDTAVSession();
  void initRemoteSessions();
  // The slot of the node, or -1.
  int initOneSession(const std::string& nodeName, const kz_resource_handle_t& handle);
  void refreshRemoteSessions(int actions);
  int TAVdispatch(Session s);
  int DTAVDispatch();
  void assignEventCBThread(Session s);
  // Look-ups: a slot index, kLocal for the local session, or -1.
  int getRemSession(const kz_resource_handle_t& handle);
  int getRemSessionByName(const std::string& nodeName);
  int getRemSession(const char* mtm, const char* ms);
  int getRemSession(const char* mtm, const char* ms, const char* lparId);
  // Capabilities of one partition; false when the query failed.
  bool queryDRM(int slot, bool notify = true);
  void getOSInfo(int slot);
  void getSessionInfo(int slot);
  void setNodeInactive(int slot);
  void NotifyCimom(int slot);
  void printAllNodes();

  // ---- the actions
  void caQueryPartition(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId);
  void caDlparCommand(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId);
  void caRemoteCommand(kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp, int actionId);

  // ---- events (EventSink), on the local session's dispatch thread
  void classEvent(int kind) override;
  void nodeEvent(const ManagedNodeEvent& e) override;

  SessionTable& table() { return table_; }
  NodeSession builtin(int which) const;
  MonitorLink& link() { return *link_; }
  const Timings& timings() const { return timings_; }
  // Asked between the steps of startUp and during its wait: true ends it early
  // (a stop that came while the sessions start).
  void setStopAsked(std::function<bool()> asked) { stopAsked_ = std::move(asked); }

 private:
  void setBuiltin(int which, const std::function<void(NodeSession&)>& change);
  // Retrieves an interrupted command's output: 0 with *answer, 99 no data, 1 otherwise.
  int retrieveMessage(int slot, DrmAnswer* answer);

  std::unique_ptr<MonitorLink> link_;
  Timings timings_;
  ConsoleNotifier notifier_;
  SessionTable table_;
  mutable std::mutex builtin_mu_;
  NodeSession local_, dtav_;
  norq_rmf::RMTable* class_table_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
  mutable std::mutex sched_mu_;
  norq_rmf2v::RMScheduleHandle pending_ = 0;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::function<bool()> stopAsked_;
  bool stopAsked() const { return stopping_ || (stopAsked_ && stopAsked_()); }
  std::mutex threads_mu_;
  std::thread local_thread_, dtav_thread_;
};

}  // namespace partop
