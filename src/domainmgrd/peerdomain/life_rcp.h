// A peer domain's resource with its life: start (find the newest
// configuration, start the other nodes, then the local online sequence on
// the state-change thread), stop (through the daemon group), reset, the
// domain's attributes, its operational quorum from the node class and the
// host membership, the names and numbers of its nodes, and its
// configuration propagation.
//
// Threads: framework request threads (online, offline, reset, attributes),
// the dispatch threads and the scheduler (quorum), the propagation's driver
// (onlineNode, offlineNode).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/state_change.h"
#include "domainmgrd/peerdomain/propagation.h"
#include "domainmgrd/records/node_tables.h"

namespace dmg {

class DomainLifeRcp : public PeerDomainRcp {
 public:
  DomainLifeRcp(const kz_resource_handle_t* handle, const char* name, PeerDomainRccp* rccp, unsigned tsPort,
                unsigned gsPort, unsigned tavPort, const char* activeVersion, unsigned mixedVersions,
                unsigned quorumType, unsigned variety);
  ~DomainLifeRcp() override;

  Propagation& getPropagation() { return *propagation_; }

  void online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t* nodeIds, unsigned count,
              kz_structured_data_t* options) override;
  void offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options) override;
  void reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t* options) override;
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;

  // Starts the online sequence on the state-change thread (`thread` already
  // claimed, or null to claim it here); the claim is given back on a failure.
  void onlineNode(StateChangeThread* thread);
  // Starts the offline sequence, with the removal of the domain's definition
  // when `remove` (on the nodes of the domain that are not `members` as well).
  void offlineNode(bool remove, const std::vector<peer_grp_provider_t>& members);

  void updateOpQuorumState() override;
  void broadcastOpQuorumState(unsigned state) override;
  std::string getNodeName(std::uint64_t nodeId) override;
  int getNodeNumber(std::uint64_t nodeId, int alsoLookupSearch) override;
  void invalidateNodeNameMap() override;
  // Critical resources are to be protected: recorded; the node's protection
  // method is the critical-resource class's to apply.
  void haltOS();

 private:
  const NodeIdMap& nodeMap();
  std::unique_ptr<Propagation> propagation_;
  std::mutex map_mu_;
  std::unique_ptr<NodeIdMap> map_;
};

}  // namespace dmg
