// The class control point of "ZEQ.FleetCtrl", the manager's control settings:
// exactly one resource, written with its initial values on the very first
// start and repaired on later ones (an empty RemoteShell or RemoteCopyCmd
// gets its default again, a non-zero HAMode becomes 3). The class hands the
// heartbeat tuning (Frequency, Sensitivity) to the monitoring daemon's node
// tables at construction and whenever a set accepts either.
//
// The first class the manager makes; later classes find it by name and read
// the settings through the accessors below, which take no lock (the caches
// are single words written under the resource's lock; the others read row 0
// of the resource table at every call, so a change is seen at once).
//
// Requests hold the class lock except validateResourceHandles and the
// reports. Resources are neither defined nor undefined through the class.
#pragma once

#include <atomic>
#include <string>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"

namespace nodefleet {

class FleetCtrlRcp;

class FleetCtrlRccp : public norq_rmf2v::RMTableClassRccp {
 public:
  // Throws when the tables cannot be made or read; the class is then not made.
  FleetCtrlRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~FleetCtrlRccp() override;


  // ---- settings for the rest of the manager
  // 1 when SetupRemoteShell is 1, 0 otherwise, -1 when the row cannot be read.
  int isRemoteShellSetupRequired();
  // RegSyncDelay in seconds (1 when the row cannot be read).
  unsigned getRegSyncDelay();
  // New strings the caller frees with free(); empty when unset or unreadable.
  char* getClusterTM();
  char* getClusterSNum();
  int isRunningOnKVQ() const { return runningOnKVQ_; }
  unsigned getHbFrequency() const { return hbFrequency_.load(); }
  unsigned getHbSensitivity() const { return hbSensitivity_.load(); }
  unsigned getAddUnrecognizedNodes() const { return addUnrecognizedNodes_.load(); }

  // Whether the hardware management console's listing program is here.
  static int isOnAnKVQ();

  // The resource's set keeps the caches.
  void setAddUnrecognizedNodes(unsigned v) { addUnrecognizedNodes_ = v; }
  void setHeartbeatTuning(unsigned frequency, unsigned sensitivity);
  norq_rmf::RMCachedTable* table() const { return table_; }

 private:
  // The resource control point; an allocation that fails is the operation
  // error naming the constructor.
  void makeResource(const kz_resource_handle_t* handle, std::uint32_t variety);
  unsigned readRow0Number(const char* name);
  char* readRow0Text(const char* name, const char* what);

  norq_rmf::RMCachedTable* table_ = nullptr;
  std::atomic<unsigned> addUnrecognizedNodes_{0};
  int runningOnKVQ_ = 0;
  std::atomic<unsigned> hbFrequency_{12};
  std::atomic<unsigned> hbSensitivity_{8};
};

}  // namespace nodefleet
