// One managed node: a row of the class's resource table, its heartbeat status
// as the monitoring daemon reports it (MinManaged nodes: the reachability
// poll's) and its power status, both 127 until known. A change of its
// attributes, by a client or by the manager itself, is written to its row and
// the monitoring daemon's node table together (or to neither), then passed on
// to the node groups, the reachability poll, the partition poller and the
// node's interface resources.
//
// get, set and updateAttributeValues hold the resource's lock; the status
// setters and getters are called by the class with the resource reserved.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nodefleetd/attrs/resource_attrs.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace nodefleet {

class ManagedNodeRccp;

class ManagedNodeRcp : public norq_rmf2v::RMRcp {
 public:
  ManagedNodeRcp(const kz_resource_handle_t* handle, ManagedNodeRccp* rccp, std::uint32_t variety);
  ~ManagedNodeRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // A change the manager makes itself: all or nothing; 0, or -1 with *error.
  int updateAttributeValues(const rm_attribute_value* values, unsigned count, cu_error_t** error);

  // Stored values (empty, 0 or a zero value when unset or unreadable).
  std::string getHostName();
  std::string getMode();
  unsigned long long getHostUniversalId();
  unsigned getAllowManageReqFlag();
  unsigned getControlFlag();
  std::vector<std::string> getConnectivityIPAddrs();
  bool isMinManagedNode();

  unsigned getStatus();
  unsigned getPowerStatus();
  void setHeartbeat(unsigned status);
  void setPowerStatus(unsigned status);
  // The class wrote attribute `id` into the row itself: notify and report.
  void attrValChngNotification(kz_value_t value, int id);
  void addPartitionEntry();

 private:
  // One change request: `stopAtFirst` for the manager's own changes.
  struct Change;
  bool checkValue(const rm_attribute_value& v, Change* c, cu_error_t** error, const char* op);
  int apply(const rm_attribute_value* values, unsigned count, norq_rmf2v::RMAttributeIdResponse* rsp, bool manager,
            cu_error_t** error);
  void followUps(Change& c);
  void reportChanged(const std::vector<int>& ids, bool modeChanged);
  std::uint64_t readNumber(int id);

  ManagedNodeRccp* mn_;
  ResourceAttrs attrs_;
  std::atomic<std::uint32_t> configChanged_{0};
  std::atomic<std::uint32_t> status_{127};
  std::atomic<std::uint32_t> powerStatus_{127};
  // Held across a report: the texts it hands out stay put until it returns.
  std::recursive_mutex reportMu_;
  std::vector<const char*> changedNames_;
  std::vector<unsigned char> changedArray_;
  std::string installStatus_;
};

// 1 when two elements at different positions are equal strings, else 0.
int checkForDuplicateStrings(const kz_array_t* strings);

}  // namespace nodefleet
