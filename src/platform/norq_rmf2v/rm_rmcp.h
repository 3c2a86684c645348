// The resource-manager control point: one per process, the framework's
// connection to the monitoring daemon and the root of the manager's classes.
//
// Life: construct it in main (no connection yet); start() or
// startCallbackThread() starts request threads and, the first time, the
// session (initRMapi: lock file, listening socket, announcement). Requests
// wait in the framework while no request thread runs. termRMapiWithTimeout
// ends the session; cleanupCallbackThreads ends the request threads; cleanup
// destroys the classes still registered.
//
// Threads: request threads run every virtual operation that carries a daemon
// request, and connectionChanged, asyncError, createRCCP, bindRCCP and
// TAVMessageReceived, possibly at the same time as requests; the daemon's
// messages one at a time, in the order it sent them (a later state must not
// overtake an earlier one on another thread). connectionChanged
// (RM_TAV_CONNECTED) comes once the ready message has been queued, so the
// manager may push right away; RM_TAV_DISCONNECTED when the connection is
// lost; RM_TAV_RECOVERY_COMPLETE at the first recovery-complete notice of a
// connection, and each class gets its own at its class's notice.
//
// Every wait is bounded: termRMapiWithTimeout by its argument, cleanup by the
// time limit given to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_connection.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_shm.h"

namespace norq_rmf2v {

class RMRunnable;

class RMRmcp {
 public:
  // (name, 1, class list or null, 0, 1): the name is the manager's resource
  // manager name; the other words are kept.
  RMRmcp(const char* name, int flag, const char** classList, int a, int b);
  virtual ~RMRmcp();
  RMRmcp(const RMRmcp&) = delete;
  RMRmcp& operator=(const RMRmcp&) = delete;

  // [request] See above for when each value comes.
  virtual void connectionChanged(rm_conn_changed state);
  // [any] Default: the tree set by setTree, else the registry tools' tree
  // ("KZ_SR_FS_HOME" when set, else "<root>/IW/registry/local_tree", root
  // KZ_TAV_VAR_DIR, default /var/kz).
  virtual norq_rmf::RMTree* getTree();
  // [request; main's thread too, for classes main makes] Called for a class
  // the daemon binds that no class control point serves.
  // Return a new one, or null with *err set (the bind then answers that error).
  virtual RMRccp* createRCCP(const char* className, cu_error_t** err);
  // [request] Called when the daemon binds a class; non-zero refuses it. Default 0.
  virtual int bindRCCP(RMRccp* rccp);
  // [request]
  virtual void unbindRCCP(RMRccp* rccp);
  // [request] Level 2 with code 0x1000 | bits: the daemon's cluster configuration. Levels
  // 0 and 1: framework failures (1: the connection was rejected by the daemon).
  virtual void asyncError(rm_async_error_level level, int code, cu_error_t* err);
  // [request] An RM message of the daemon; `data` lives for the call.
  virtual void TAVMessageReceived(int type, int word, void* data, unsigned length);

  // ---- threads and session
  int start(pthread_t* threadId);
  int startCallbackThread(pthread_t* threadId, RMRunnable* runnable);
  // Ends every request thread (they finish the request in hand); queued
  // requests stay queued. Returns when they have ended.
  void cleanupCallbackThreads();
  // Starts the session: takes the lock file, listens, announces. 0, or the
  // errno of the failure (EAGAIN: another instance holds the lock), whose
  // cause sessionError() then tells.
  int initRMapi();
  std::string sessionError();
  // Ends the session: requests not yet started are dropped, those in progress
  // get up to `seconds` to finish and their answers are written, then the
  // connection, listener and lock are released. 0 when everything ended in time.
  int termRMapiWithTimeout(int seconds);
  void initClusterInfo();
  // Ends the session and destroys the classes still registered.
  void cleanup();
  bool sessionActive() const;
  bool connected() const;

  // ---- classes
  RMRccp* findRccpByName(const char* name);
  std::vector<RMRccp*> getClasses();
  // 0 with *id when the daemon's class database for this manager names the class.
  int getResourceClassId(const char* className, std::uint16_t* id);
  int makeResourceHandles(std::uint16_t classId, std::uint32_t nodeNumber, int fixed, unsigned count,
                          kz_resource_handle_t* out);
  int makeOneResourceHandle(std::uint16_t classId, std::uint32_t nodeNumber, int fixed, kz_resource_handle_t* out) {
    return makeResourceHandles(classId, nodeNumber, fixed, 1, out);
  }

  // ---- identity
  std::uint64_t getNodeId();
  std::uint32_t getNodeNumber();
  // The texts stay valid for the process, across refreshes.
  const char* getClusterName();
  const char* getClusterId();
  const char* getResourceManagerName() const { return name_.c_str(); }
  void refreshClusterInfo();

  // ---- trees
  norq_rmf::RMTree* openClusterTree(const char* idText);
  void closeClusterTree(norq_rmf::RMTree* tree);
  // Takes ownership of `tree` as the control point's tree; the tree it
  // replaces (when the control point owned it) is closed once no table of
  // it is open and nobody has it mounted. Callers never close it themselves.
  void setTree(norq_rmf::RMTree* tree);

  // ---- messages to the daemon
  int sendTAVMessage(int type, int word, const void* data, unsigned length);

  // ---- framework use
  static RMRmcp* instance();
  void registerRccp(RMRccp* rccp);
  void deregisterRccp(RMRccp* rccp);
  bool sendMessage(std::uint64_t gen, rmp::Bytes message);
  std::uint64_t generation() const;
  RMShmSegment& shm() { return shm_; }
  // Runs `fn` on a request thread (queued behind the requests in hand).
  void post(std::function<void()> fn);
  // How many requests are queued or running (tests, status).
  unsigned pendingWork();
  std::string classNameOf(std::uint16_t classId);
  void segmentExhausted();
  void dropConnection(std::uint64_t gen, const char* why);

 private:
  void onAccepted(std::uint64_t gen);
  void onMessage(std::uint64_t gen, rmp::Bytes msg, ByteOrder order);
  void onLost(std::uint64_t gen, const char* why);
  void onNotification(std::uint64_t gen, const rmp::View& m);
  void worker();
  void loadClassDb();
  // Hands the queued daemon messages to TAVMessageReceived in order; one
  // request thread at a time does it.
  void deliverMessages();

  std::string name_;
  std::mutex mu_;  // classes, tree, cluster info
  std::vector<RMRccp*> classes_;
  norq_rmf::RMTree* tree_ = nullptr;
  bool own_tree_ = true;
  // Trees replaced by setTree that were still in use then.
  std::vector<norq_rmf::RMTree*> retired_;
  std::map<std::uint16_t, std::string> class_db_;
  std::string cluster_name_ = "IW", cluster_id_ = "IW";
  std::uint32_t node_number_ = 0;
  std::uint64_t node_id_ = 0;
  bool ident_read_ = false;

  std::unique_ptr<RMConnection> conn_;
  std::atomic<bool> session_{false}, ever_init_{false};
  std::atomic<bool> recovery_reported_{false};
  RMShmSegment shm_;
  std::atomic<std::uint32_t> rejected_code_{0};
  std::string session_error_;  // under mu_

  std::mutex q_mu_;
  std::condition_variable q_cv_, idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  int running_work_ = 0;
  bool stop_workers_ = false;
  bool draining_ = false;
  std::vector<std::unique_ptr<std::thread>> runnable_threads_;

  struct TavMessageIn {
    std::uint32_t type = 0, word = 0;
    rmp::Bytes data;
  };
  std::mutex msg_mu_;
  std::deque<TavMessageIn> messages_;  // under msg_mu_
  bool delivering_ = false;            // under msg_mu_
};

}  // namespace norq_rmf2v
