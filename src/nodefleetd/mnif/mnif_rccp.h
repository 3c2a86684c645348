// The class control point of "ZEQ.MNNetworkInterface": one resource per IP
// address of a managed node, named after the node's host name, carrying its
// universal id and a Status that follows what the monitoring daemon reports
// about that address. Besides the client's requests (define and undefine
// among them), the managed-node class and the manager's control point keep
// the interfaces in step with the managed nodes through the operations below.
//
// Every request and operation holds the class lock (the interfaces' rows and
// control points are changed from request threads, the status messages and
// the managed-node class at once); setHeartbeat also reserves each resource
// while it sets its status. Lock order: the managed-node class lock, then
// this class's, then a resource's.
//
// Names and addresses in selections are quoted texts (selection_text.h).
#pragma once

#include <string>
#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"

namespace nodefleet {

class MNNetworkInterfaceRccp : public norq_rmf2v::RMTableClassRccp {
 public:
  MNNetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~MNNetworkInterfaceRccp() override;

  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;

  // ---- for the managed-node class and the control point
  // The define logic: the new handle (a copy the caller frees), or null with
  // *error set. The options are not read.
  kz_resource_handle_t* createResource(kz_structured_data_t* options, const rm_attribute_value* values, unsigned count,
                                       cu_error_t** error);
  // One interface of a node; failures are dropped. With `unlessPresent`, an
  // interface of that name and address already there is kept instead (the
  // managed-node class makes every node's interfaces again at each start).
  void createResource(const char* hostname, unsigned long long nodeId, const char* address, bool unlessPresent = false);
  // Removes the interfaces the selection picks; failures are dropped.
  void removeResource(const char* select);
  // Removes the interfaces of one host name.
  void removeHostResources(const char* hostname);
  // The node's interfaces after a change of host name (newHostname null: not
  // changed), universal id (newNodeId 0: not changed) or address list
  // (newAddrs null: not changed); each list value holds a string kz_array.
  void updateResources(const char* oldHostname, const char* newHostname, unsigned long long oldNodeId,
                       unsigned long long newNodeId, const kz_array_t* oldAddrs, const kz_array_t* newAddrs);
  // The Status of every interface of the address (on every node).
  void setHeartbeat(const char* address, unsigned status);
  // Every interface's Status becomes 127.
  void unsetStatus();

  norq_rmf::RMCachedTable* table() const { return table_; }

 private:
  std::vector<kz_resource_handle_t> selectHandles(const std::string& select);
  void removeOne(const kz_resource_handle_t& h);

  norq_rmf::RMCachedTable* table_ = nullptr;
};

}  // namespace nodefleet
