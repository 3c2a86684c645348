// The class "ZEQ.NetworkInterface": one resource per IP interface of every
// node of the online domain, and of this node alone while it is in no domain
// (its own tree "IW"). The resources mirror the class's table; the OpState
// of an interface used for heartbeating follows the group daemon's adapter
// membership, of any other the kernel's up and running. The harvest (timed,
// every period after the end of the last one; on a refresh; forced by
// another node's Harvest action) brings this node's own table in line with
// the kernel's interfaces, matched by name: outside a domain that table is
// the class's, and its resources are made, changed (with their
// notifications) and deleted with it; in a domain the node's differences go
// to the daemon group's leader (UpdateIPConfig), which changes the domain.
//
// Threads: framework request threads; the dispatch threads (adapter
// membership: setOpState); the schedule's thread (the timed harvest); the
// state-change thread makes and deletes the class while no request runs.
// pNetworkInterfaceRccp is null without it. Lock order: the timed harvest's
// schedule lock, the domain class's lock (only tried), the harvest's
// execution lock, the adapter membership's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/netif/harvest_cycle.h"
#include "domainmgrd/netif/harvest_reconcile.h"
#include "domainmgrd/records/domain_records.h"
#include "domainmgrd/records/node_tables.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "proto/rm_stream/client_identity.h"

namespace dmg {

class NetworkInterfaceRccp;
extern std::atomic<NetworkInterfaceRccp*> pNetworkInterfaceRccp;

// The heartbeat word after a client asked for `requested`: its bits 0 to 15,
// with bits 16 to 31 of `current` (bonding, secondary, unusable address,
// contact address) as the manager set them. A client's high bits OR-ed in
// could not be told from the manager's, nor taken back by any request: a
// stray bit 28 would drop the interface from heartbeating and from its
// node's starts.
inline std::uint32_t mergeHeartbeatWord(std::uint32_t current, std::uint32_t requested) {
  return (current & 0xFFFF0000u) | (requested & 0x0000FFFFu);
}

// The interface records an UpdateIPConfig input carries (the request code,
// then 12 elements per record, or 15 with the switch-adapter values); false
// for an input of another shape or types, or a record whose change mark is
// not exactly add, delete or change.
bool parseUpdateIPConfig(const kz_structured_data_t* in, std::vector<NetIfInfo>* out);
// The input carrying `records`, its values in `b`.
kz_structured_data_t* buildUpdateIPConfig(const std::vector<NetIfInfo>& records, bool longForm, ValueBlock* b);
// Whether a caller acting for node `caller` may send these records: each is
// about that node, and a change or delete names one of that node's stored
// interfaces, an add no interface of another node.
bool updateIPConfigAllowed(const std::vector<NetIfInfo>& records, std::uint64_t caller,
                           const std::vector<NetIfInfo>& stored);

class NetworkInterfaceRcp : public norq_rmf2v::RMRcp {
 public:
  NetworkInterfaceRcp(const kz_resource_handle_t* handle, NetworkInterfaceRccp* rccp, const char* name,
                      const char* ipAddress, unsigned variety);
  ~NetworkInterfaceRcp() override;
  const std::string& getName() const { return name_; }
  std::string getIpAddress() const;
  void setIpAddress(const char* ip);
  int getOpState() const { return op_state_.load(); }
  // Sets the state; a change is traced and told to its monitors.
  void setOpState(int state);
  // Tells ConfigChanged's monitors `value` once; a query shows 0.
  void setConfigChanged(std::uint32_t value);
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // Each id answered as often as it is asked; HeartbeatActive shows only its
  // client half (bits 0 to 15).
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  // A change of the interface (its communication group, its heartbeat word)
  // is a change of the domain, made by the daemon group's leader and
  // committed on every node. A client's HeartbeatActive sets only the user's
  // bits (0 to 15); the manager's own bits of the stored word stay.
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  // Changes of the address go into the trusted host list: the old address
  // struck out, the new one stored with the node's key.
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;
  std::uint64_t getTargetNodeId(RMResourceOps op) override;
  // The node the handle names (0 for a handle that names none).
  std::uint64_t getNodeId() const;
  // Monitoring of another node's interface is handed to that node once it
  // can serve it: the framework tells the monitoring daemon the resource
  // moved, when the daemon watches it here.
  void moveMonitoring();

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::string ip_;
  std::atomic<int> op_state_;
  std::atomic<std::uint32_t> config_changed_{0};
};

// The harvest period in seconds: 60, or the setting KZ_DMG_HARVEST_PERIOD
// (1 to 3600).
unsigned harvestPeriodSeconds();

// This node's interfaces as the kernel lists them now (raises on failure).
std::vector<KernelInterface> listKernelInterfaces();

class NetworkInterfaceRccp : public norq_rmf2v::RMRccp {
 public:
  NetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu);
  ~NetworkInterfaceRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  norq_rmf::RMTree* getTree() const { return tree_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  // A harvest now (the timed one then follows a period after it).
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // The reads of the interface table hold the domain's read guards, so a
  // commit that writes it is seen whole or not at all.
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  // Variety once; an id asked again gets 2632-002.
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  // The one class attribute (Variety) is not settable: every value is refused.
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  // The trusted host list follows the domain's interfaces: a new one's
  // address is stored with its node's key, a removed one's struck out.
  void newResourceCommitted(const kz_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                            kz_structured_data_t* options) override;
  void delResourceCommitted(const kz_resource_handle_t* handle, kz_structured_data_t* options) override;

  // moveMonitoring of every interface of the node (another node's, which
  // came online).
  void moveAllMonitoringForNode(std::uint64_t nodeId);

  // UpdateIPConfig: another node's (or this node's) harvested differences,
  // applied to the domain by the daemon group's leader.
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  NetworkInterfaceRcp* findRcpByIpAddr(const char* ip);
  // The resources follow the table after a committed change.
  void reconstructNetworkInterfaceRcps();
  // The interfaces of `records` (this node's own when null) take their
  // states: a heartbeated one from the adapter membership, any other of this
  // node from the kernel's listing (the last harvest's, else listed now).
  // Nothing changes while the node follows no adapter membership (no group
  // daemon subscription). Holds the membership's lock throughout, so a
  // membership change never interleaves.
  void reEvaluateOpStates(const std::vector<NetIfInfo>* records = nullptr);
  // One harvest pass (of a timed run, a refresh or the Harvest action);
  // `forced`: only this node's own table is brought in line, the baseline and
  // the domain left for the next unforced pass.
  HarvestCycle::Outcome harvestNow(bool forced);
  // Another node harvests this one: the pending timed harvest removed, a
  // forced pass, the timed harvest due again a period later when it was
  // pending.
  HarvestCycle::Outcome forcedHarvest();
  // The next pending timed harvest a period from now (at most one pending).
  void addHarvestOperation();
  // Removes the pending timed harvest: true when one was pending.
  bool removeHarvestOperation();
  // The timed run (the schedule's thread, under the schedule lock).
  void timedHarvest();

  // Creates or opens the interface table in a tree.
  static norq_rmf::RMTable* makeResourceTable(norq_rmf::RMTree* tree);
  // The local pass written into the interface table of `iwTree` (planned
  // and written as one step: passes of any caller never interleave).
  static LocalPassResult harvestLocalRows(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp, std::uint16_t classId,
                                          const std::vector<KernelInterface>& kernel);
  // This node's interfaces as the kernel lists them (`kernel`, or listed now)
  // into the interface table of its own tree `iwTree`: the local pass
  // (harvestLocalPass) planned, then written (rows of vanished interfaces
  // go, matched rows change in place, new ones get handles of `classId`).
  // Returns the rows after the pass with their kernel states.
  static std::vector<HarvestRecord> harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                 std::uint16_t classId, const std::vector<KernelInterface>& kernel);
  static std::vector<HarvestRecord> harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp,
                                                 std::uint16_t classId);

 private:
  void startHarvest();
  void sendUpdateIPConfig(const std::vector<NetIfInfo>& records);
  // The local pass outside a domain: the class's own table and resources.
  void harvestLocalMode(const std::vector<KernelInterface>& kernel);
  void domainPass(const std::vector<KernelInterface>* baseline);

  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  bool local_ = true;
  std::unique_ptr<HarvestCycle> cycle_;
  norq_rmf2v::RMSchedule* sched_ = nullptr;
  std::mutex opMu_;
  norq_rmf2v::RMScheduleHandle harvestOp_ = 0;
  std::vector<HarvestRecord> lastLocal_;  // this node's rows after the last local pass
};

// Deletes the class (the global) against a concurrent timed harvest: a
// harvest that fires afterwards finds no class and ends.
void deleteNetworkInterfaceRccp();

}  // namespace dmg
