// The class "ZEQ.NetworkInterface": one resource per IP interface of every
// node of the online domain, and of this node alone while it is in no domain
// (its own tree "IW"). The resources mirror the class's table; an
// interface's OpState follows the group daemon's adapter membership. The
// harvest of this node's interfaces into its own tree (what another node's
// Harvest action reads) replaces that table's rows with what the kernel lists
// now, keeping the handles of interfaces that stayed.
//
// Threads: framework request threads; the dispatch threads (adapter
// membership: setOpState); the state-change thread makes and deletes the
// class while no request runs. pNetworkInterfaceRccp is null without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/topology/topology_records.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class NetworkInterfaceRccp;
extern std::atomic<NetworkInterfaceRccp*> pNetworkInterfaceRccp;

// The heartbeat word after a client asked for `requested`: its bits 0 to 15,
// with bits 16 to 31 of `current` (bonding, secondary, unusable address,
// contact address) as the manager set them.
inline std::uint32_t mergeHeartbeatWord(std::uint32_t current, std::uint32_t requested) {
  return (current & 0xFFFF0000u) | (requested & 0x0000FFFFu);
}

class NetworkInterfaceRcp : public norq_rmf2v::RMRcp {
 public:
  NetworkInterfaceRcp(const kz_resource_handle_t* handle, NetworkInterfaceRccp* rccp, const char* name,
                      const char* ipAddress, unsigned variety);
  const std::string& getName() const { return name_; }
  std::string getIpAddress() const;
  void setIpAddress(const char* ip);
  int getOpState() const { return op_state_.load(); }
  void setOpState(int state);
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // A client's HeartbeatActive sets only the user's bits (0 to 15); the
  // manager's own bits of the stored word stay.
  void validateSetResourceParms(rm_attribute_value* values, cu_error_t** errors, unsigned count) override;

 private:
  std::string name_;
  mutable std::mutex mu_;
  std::string ip_;
  std::atomic<int> op_state_;
};

class NetworkInterfaceRccp : public norq_rmf2v::RMRccp {
 public:
  NetworkInterfaceRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu);
  ~NetworkInterfaceRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  norq_rmf::RMTree* getTree() const { return tree_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;

  NetworkInterfaceRcp* findRcpByIpAddr(const char* ip);
  // The resources follow the table after a committed change.
  void reconstructNetworkInterfaceRcps();
  // Every interface takes the OpState its address has in the adapter membership.
  void reEvaluateOpStates();

  // Creates or opens the interface table in a tree.
  static norq_rmf::RMTable* makeResourceTable(norq_rmf::RMTree* tree);
  // This node's interfaces listed now into the interface table of its own tree
  // `iwTree` (rows of vanished interfaces go, new ones get handles of
  // `classId`, the others keep theirs). Returns the rows written.
  static std::vector<NetIfInfo> harvestLocal(norq_rmf::RMTree* iwTree, norq_rmf2v::RMRmcp* rmcp, std::uint16_t classId);

 private:
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  bool local_ = true;
};

}  // namespace dmg
