// The peer-domain class with the domains' life: creation over a node list
// (harvest, numbers, configuration, placement on every node), removal, the
// class actions other nodes' managers invoke (Harvest, InitConfig,
// RemoveConfig, PropagateConfig, StartNode, GetConfigDeltas, SyncConfig,
// CompleteMigration, InformCritRsrc, the quorum actions), the class
// attributes, the online and offline sequences the state-change thread runs,
// the merge negotiation, and at start-up the re-attachment to a domain the
// node was online in.
//
// Who may ask: actions that place, remove, reveal or force a domain's
// configuration or quorum are taken from root on this node, or from the
// authenticated root of a node of that domain (the monitoring daemon names
// the client as "root@<host>" after checking its host credentials; the host
// must be a name or interface address of a node of the domain's
// configuration). A node that is in no domain yet takes Harvest and
// InitConfig from any authenticated root (that is how it is asked to join).
//
// Threads: framework request threads, the state-change thread (sequences),
// the scheduler ("ProcessDomainEvent": the merge negotiation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/remote_ops.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class DomainLifeRcp;

class DomainLifeRccp : public PeerDomainRccp {
 public:
  DomainLifeRccp(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~DomainLifeRccp() override;

  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  void stopAnyPropagations() override;

  // ---- sequences (the state-change thread)
  void doOnline(DomainLifeRcp* d);
  void doOffline(DomainLifeRcp* d);
  // `cleanOthers`: the first of `members` (the daemon group when the
  // removal came) also removes the definition from the domain's other nodes.
  void doRemoveDomainDefinition(DomainLifeRcp* d, const std::vector<peer_grp_provider_t>& members,
                                bool cleanOthers = true);

  // ---- the nodes of a creation or synchronisation
  // `entered`, when given, receives the hosts whose keys went into the
  // trusted host list.
  void prepTargets(TAVTargetVector* targets, int continueOnError, std::vector<std::string>* entered = nullptr);
  static int checkDuplicateTargets(TAVTargetVector* targets);
  void harvestRemoteNodes(HarvestInfoParms::Op op, const std::string& name, const kz_resource_handle_t& rh,
                          unsigned tsPort, unsigned gsPort, unsigned tavPort, TAVTargetVector* targets);
  void initConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, const std::string& version,
                             unsigned mixed, unsigned tsPort, unsigned gsPort, unsigned tavPort,
                             const std::vector<unsigned char>& config, TAVTargetVector* targets, unsigned forceReplace,
                             unsigned quorumType);
  void removeConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, TAVTargetVector* targets);
  static void validatePort(unsigned* port, unsigned value, const char* attrName, cu_error_t** err);

  // ---- the domain's other classes over its versioned update
  void createDomainClasses(norq_rmf2v::RMVerUpd* vu);
  void deleteDomainClasses();

  // 1 the local sub-domain stays, -1 it gives way, 0 no decision.
  int negotiateMerge(unsigned otherNodeNumber, std::uint32_t otherIpAddr);

  // Whether the caller is root here or the authenticated root of a node of
  // `d` (any authenticated root when `d` is null and `anyRootWhenNone`).
  bool callerIsMember(norq_rmf2v::RMResponse* rsp, PeerDomainRcp* d, bool anyRootWhenNone = false);

 protected:
  bool callerAuthorized(norq_rmf2v::RMActionResponse* rsp) override;
  void scanOnlineNodes(unsigned* count, unsigned* critRsrc, unsigned* minNumber) override;

 private:
  void startup();
  bool reattach(DomainLifeRcp* d);
  void harvestAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void initConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void removeConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void propagationAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void startNodeAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void getConfigDeltasAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void syncConfigAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void completeMigrationAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void informCritRsrcAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void quorumAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);
  void netConnectivityAction(int id, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp);

  // The online sequence (or the re-attachment) holds the domain's versioned
  // update until the offline sequence (state-change thread, start-up).
  bool online_hold_ = false;
};

extern std::atomic<DomainLifeRccp*> pDomainLifeRccp;

// The online, offline and removal sequences as the state-change thread's hooks.
void install_state_change_sequences(DomainLifeRccp* rccp);
// A node resource's start and stop (the node class's hooks).
void install_node_operations();

}  // namespace dmg
