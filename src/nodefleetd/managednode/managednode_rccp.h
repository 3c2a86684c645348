// The class control point of "ZEQ.ManagedNode": the nodes this management
// server manages, one row each of the cached resource table
// "/ZEQ/ManagedNode/Resources" and one ManagedNodeRcp. A node's row, its
// entry in the monitoring daemon's managed-node table, its interface
// resources, its place in node groups, the reachability poll (MinManaged
// nodes) and, on the hardware console, the partition poller are made
// together, kept in step and torn down together.
//
// Row changes stay in the cached table until the timed "TableSync", one
// RegSyncDelay after the last change of a burst. The monitoring daemon's
// table is rewritten whole at start-up (and after a broken management-domain
// session) and changed one entry at a time afterwards, each transaction under
// the control point's nodeTableMutex.
//
// Locks: requests and event callbacks hold the class lock; a resource's
// changes hold its lock. Order: a resource's lock or the class lock, then
// the interface and node-group classes' locks, then nodeTableMutex. The
// schedule handles have a mutex of their own. Look-ups return resources
// reserved (Reserved ends the reservation).
//
// Host names are checked before they are stored (at most kMaxHostname
// characters, no blank or control character); ConnectivityIPAddrs holds at
// most 32 addresses (the node table's capacity): more is refused, not cut.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodefleetd/common/strent.h"
#include "nodefleetd/pollers/fping_poll.h"
#include "nodefleetd/pollers/partition_status.h"
#include "nodefleetd/taviface/node_tav_iface.h"
#include "platform/kz_di/kz_di.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"
#include "platform/norq_rmf2v/rm_runnable.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace nodefleet {

class FleetCtrlRccp;
class ManagedNodeRcp;
class NodeFleetRmcp;

class ManagedNodeRccp : public norq_rmf2v::RMTableClassRccp {
 public:
  // A longer host name is refused at define and change rather than cut: no
  // resolver answers a name past 255 characters, and the monitoring daemon's
  // node table would hold another name than the resource's.
  static constexpr std::size_t kMaxHostname = 255;
  // The monitoring daemon's node table takes 32 addresses of a node
  // (HostIdList): a longer ConnectivityIPAddrs is refused rather than be cut
  // there without a word (the node would be shown down while it answers on
  // an address the daemon never watches). The list may also come from the
  // node itself (its management request's pairs, its SyncData report), and
  // each address becomes an interface resource: the bound keeps one node
  // from making as many as it likes.
  static constexpr unsigned kMaxAddresses = 32;

  // A reserved resource, released at the end of the scope.
  struct Reserved {
    ManagedNodeRcp* p = nullptr;
    Reserved() = default;
    explicit Reserved(ManagedNodeRcp* r) : p(r) {}
    Reserved(Reserved&& o) noexcept : p(o.p) { o.p = nullptr; }
    Reserved& operator=(Reserved&& o) noexcept;
    ~Reserved();
    ManagedNodeRcp* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
  };

  ManagedNodeRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~ManagedNodeRccp() override;

  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;

  // ---- definition and removal (the callers hold the class lock)
  // The new handle (a copy the caller frees), or null with *error set.
  kz_resource_handle_t* createResource(kz_structured_data_t* options, const rm_attribute_value* values, unsigned count,
                                       cu_error_t** error);
  // This manager's node id, or 0 with *error set.
  unsigned long long createOrUpdateResourceRetNodeId(const char* hostname, unsigned long long nodeId,
                                                     const rm_attribute_value* values, unsigned count,
                                                     cu_error_t** error);
  void removeResource(const kz_resource_handle_t& handle, unsigned askNode);
  // The node of `hostname` or `nodeId` updated with `values`, or a new one made
  // of them: its handle (a copy the caller frees; also when the update set
  // *error), or null with *error. Takes the class lock.
  kz_resource_handle_t* createOrUpdateResource(const char* hostname, unsigned long long nodeId,
                                               const rm_attribute_value* values, unsigned count, cu_error_t** error);
  // A node that took a new node id: its entry of the monitoring daemon's table
  // moves to the new id, its row takes the id (and the host name). Nothing
  // when no node has that host name or id, or its old id is 0.
  void updateNodeOnIdentityChange(const char* hostname, unsigned long long newNodeId);

  // ---- look-ups (no lock of their own)
  Reserved getFirstRcpMatchSlctStr(const std::string& select);
  Reserved getRcpByHostname(const char* hostname);
  Reserved getRcpByUniversalId(unsigned long long nodeId);
  Reserved hostExists(const char* hostname, unsigned long long nodeId, cu_error_t** error);
  // 1 when `select` picks a row, 0 when none, -1 with *error when the table fails.
  int mNodeExists(const char* select, cu_error_t** error);
  // Every row's handle: an array of handle copies (the caller frees each and
  // the array), or a null value when the table fails.
  kz_value_t getAllRsrcHandles();
  int hostnameExists(const char* hostname, cu_error_t** error);
  int universalIdExists(unsigned long long nodeId, cu_error_t** error);
  int isAllowMngReq(const char* hostname, unsigned long long nodeId, cu_error_t** error);
  static int isModeMinManaged(const char* mode);
  // The host names of the nodes the selection picks ("*": all), in row order;
  // empty for a null or empty selection, none matching, or a failure.
  std::vector<std::string> selectStrMembers(const char* select);
  // Whether `select` is one the resource table takes.
  bool selectionUsable(const char* select);
  // A host name this class stores: its error (message 35 or 81), or null.
  static cu_error_t* checkHostname(const char* hostname, const char* function);

  // ---- rows (no lock of their own)
  int addResourceData(const char* hostname, const std::vector<const char*>& names,
                      const std::vector<const kz_value_t*>& values, const std::vector<kz_data_type_t>& types,
                      cu_error_t** error);
  int updateResourceData(const char* oldHostname, unsigned long long oldNodeId, const char* newHostname,
                         unsigned long long newNodeId, const std::vector<const char*>& names,
                         const std::vector<const kz_value_t*>& values, const std::vector<kz_data_type_t>& types,
                         cu_error_t** error);
  int removeResourceData(const kz_resource_handle_t& handle, unsigned askNode, cu_error_t** error);
  int deleteCacheRow(const char* hostname, cu_error_t** error);

  // ---- the monitoring daemon's managed-node table
  int sendAllManagedNodesTAVD();
  int addNodeTAVD(const char* hostname);
  int removeNodeTAVD(const char* hostname);
  int updateNodeTAVD(const char* oldHostname, unsigned long long oldNodeId, const char* newHostname,
                     unsigned long long newNodeId);
  int updateTAVNodeInfo(di_table_op_t op, unsigned long long nodeId, const char* hostname,
                        const std::vector<std::string>& names, const std::vector<std::string>& addresses);
  void scheduleTableSync();
  void removePendingTableSync();
  void scheduleDTAVUpdate();
  static void initializeDistributedTAVInfo(void* self);
  static void tableSync(void* self);
  strent* readHostList(unsigned minManagedOnly);
  void sendStatusChanges(const strent* hosts);

  // ---- status
  void tavHearbeatMsgCB(unsigned long long nodeId, unsigned status);
  void setHeartbeat(const char* hostname, unsigned status);
  void setPowerStatus(const char* hostname, unsigned status);
  void unsetStatus();
  static void nodeStatusUpdate(void* self);
  void scheduleStatusUpdates();
  void rsrcUndefCB(const char* nodeHostname, const char* serverName);
  // The client library's callbacks of the two registrations, on the sessions'
  // dispatch threads (`self` the class); each frees the event.
  static void mgmtSvrCfgChngEvntCB(mc_sess_hndl_t session, mc_event_2_t* event, void* self);
  static void powerStatusEventCB(mc_sess_hndl_t session, mc_event_2_t* event, void* self);
  // 1 when a management server's event is about a node this server manages
  // and names this server, else 0.
  int isValidEvent(const mc_event_2_t* event);
  // On the console: the partition poll every few minutes, and a partition's status (127 unknown).
  void schedulePowerStatusUpdates(unsigned minutes);
  static void nodePowerStatusUpdate(void* self);
  int getNodePowerStatus(const char* hostname);
  // Ends the client sessions (the dispatch threads then end): the control
  // point calls it before the framework waits for its threads.
  void endSessions();

  // ---- outcomes of a node's own requests (each takes the class lock)
  void resetAllowManageReqAttr(const char* hostname);
  void stopStatusLogging(const char* hostname);
  void reqNodeMgmtSuccCB(const char* hostname);
  // The peer domain of the node with that id and its storage-facility
  // partner (one set-up at a time: the caller serialises); 0 on success.
  int setupPeerDomain(unsigned long long nodeId);
  // Sleeps the whole time (signals do not shorten it); tests scale the waits.
  static void nap(double seconds);
  static void setNapScale(double scale);
  // The node's ControlFlag, 0 when no node has the name (no lock).
  unsigned isAllowStatusLogs(const char* hostname);

  // ---- for the resources and the other classes
  norq_rmf::RMCachedTable* table() const { return table_; }
  FleetCtrlRccp* fleetCtrl() const { return fleetCtrl_; }
  FpingClass& fping() { return fping_; }
  PartitionStatus& partitions() { return partitionStatus_; }
  bool onConsole() const { return onConsole_; }
  std::mutex& nodeTableMutex();
  // The node groups, when that class exists.
  class NodeChangeListener* nodeGroups();
  class MNNetworkInterfaceRccp* interfaces();
  const kz_array_t* connectivityOf(const char* hostname, std::vector<unsigned char>* storage);

 private:
  class DispatchThread;
  bool sessionUsable(bool local);
  void createTAVCBThread(bool local);
  static void regLocalTAVEvent(void* self);
  void scheduleLocalTAVEventReg(unsigned seconds);
  void initializeMNIface();
  // The rows' partitions ("LParID*HWModel*HWSerialNum"), a chain the caller frees.
  PartitionEntry* getPartitionInfo();
  // The partition poller's status changes: PowerStatus reported for each row
  // whose host is among `changed`. Takes the class lock.
  void PowerStatusChangeCB(const strent* changed);
  void clearFlag(const char* hostname, int id, const char* function);
  // A storage-facility partition: its StorageFacilityImageID is set.
  bool isMMLPAR(const char* hostname);
  // 0 when the other node holding `dup` gave it up (or was removed).
  int takeDuplicateAddress(const char* hostname, const std::string& dup);
  // On the console, before a node's request is taken: a whole machine's
  // request ("0") removes every node of that machine, partitions and its own
  // earlier node; a partition's removes only the whole machine's node.
  void cleanupSMPorLPAR(const char* model, const char* serial, const char* lparId);

  norq_rmf::RMCachedTable* table_ = nullptr;
  FleetCtrlRccp* fleetCtrl_ = nullptr;
  FpingClass fping_;
  PartitionStatus partitionStatus_;
  bool onConsole_ = false;

  std::mutex scheduleMu_;  // the handles below
  norq_rmf2v::RMScheduleHandle initTAVInfoOp_ = 0, tableSyncOp_ = 0, statusOp_ = 0, powerRegOp_ = 0;
  std::atomic<bool> ending_{false};

  std::mutex sessionMu_;  // sessions, registrations and their threads
  mc_sess_hndl_t distSession_ = 0;
  mc_sess_hndl_t localSession_ = 0;
  std::uint32_t mgmtSvrEventId_ = 0, powerEventId_ = 0;
  std::vector<std::unique_ptr<norq_rmf2v::RMRunnable>> threads_;  // each a DispatchThread

  std::string dupIP_;  // under nodeTableMutex

  // Last: the schedule's thread runs operations on this class, so it ends first.
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
  // On the console only: the partition poll's own queue (its command may be slow).
  std::unique_ptr<norq_rmf2v::RMSchedule> powerSchedule_;
};

}  // namespace nodefleet
