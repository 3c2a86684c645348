// The class control point of "ZEQ.PeerDomain": one per daemon, the domains
// this node knows and their life. Its tables live in the node's own tree
// ("IW"), outside any domain's replicated configuration:
// "/ZEQ/PeerDomain/Class" and "/ZEQ/PeerDomain/Resources", one row per
// domain, each loaded as a PeerDomainRcp. The constructor keeps the
// autostart marker in step, removes stale domain definitions and recovers
// the node's domain state after a restart (the re-attachment to a domain the
// node was online in).
//
// What it does, by file:
//  - peer_domain_rccp.cpp: construction, loading, enumeration, the
//    state-change guard;
//  - domain_class.cpp: who may ask, the class actions' dispatch, the class
//    attributes, the domain's other classes, start-up;
//  - domain_create.cpp, domain_remove.cpp: creation over a node list and
//    removal;
//  - config_actions.cpp, sync_actions.cpp, merge.cpp: the class actions other
//    nodes' managers invoke (Harvest, InitConfig, RemoveConfig,
//    PropagateConfig, StartNode, GetConfigDeltas, SyncConfig,
//    CompleteMigration, InformCritRsrc, the quorum actions, the merge
//    negotiation);
//  - life_cycle_steps.cpp: the life cycle's table of steps and the online,
//    the re-attachment and the offline that run it (life_cycle.h);
//  - sequences.cpp: the removal of a definition, which the state-change
//    thread runs after an offline.
//
// Who may ask: actions that place, remove, reveal or force a domain's
// configuration or quorum are taken from root on this node, or from the
// authenticated root of a node of that domain (the monitoring daemon names
// the client as "root@<host>" after checking its host credentials; the host
// must be a name or interface address of a node of the domain's
// configuration). A node that is in no domain yet takes Harvest and
// InitConfig from any authenticated root (that is how it is asked to join).
//
// State changes (online, offline, removal) are claimed one at a time under
// the class lock (setStateChange); the claim's holder gets the one
// state-change thread.
//
// Threads: framework request threads, the state-change thread (sequences),
// the shared schedule ("ProcessDomainEvent": the merge negotiation) and the
// group-services dispatch threads (finding domains); the constructor runs on
// the main thread or a request thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/lifecycle/life_cycle.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/lifecycle/state_change.h"
#include "domainmgrd/remote/domain_targets.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class PeerDomainRccp;
struct DomainLife;
extern std::atomic<PeerDomainRccp*> pPeerDomainRccp;

class PeerDomainRccp : public norq_rmf2v::RMEventClassRccp {
 public:
  PeerDomainRccp(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~PeerDomainRccp() override;

  PeerDomainRcp* makeDomainRcp(const kz_resource_handle_t* handle, const char* name, unsigned tsPort, unsigned gsPort,
                               unsigned tavPort, const char* activeVersion, unsigned mixedVersions,
                               unsigned quorumType, unsigned variety);
  PeerDomainRcp* findDomainByHandle(const kz_resource_handle_t* handle);

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  // A domain resource's own values into its row of the resource table (this
  // node's alone), its match sets evaluated again. Raises what the write
  // raises.
  void writeDomainAttributes(norq_rmf2v::RMRcp* d, const rm_attribute_value* values, unsigned count);
  norq_rmf::RMTree* getIWTree() { return iw_tree_; }
  const std::string& getIWDomainId() const { return iw_id_; }

  PeerDomainRcp* findRcpByName(const char* name);
  PeerDomainRcp* findRcpById(const std::string& id);
  // The first domain whose OpState is neither offline nor failed offline.
  PeerDomainRcp* findOnlineRcp();
  void stopAnyPropagations() noexcept;

  // ---- the framework's requests
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // Variety as the class table holds it (1 without a value); raises when the
  // table cannot be read.
  std::uint32_t storedVariety();
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;

  // ---- state-change guard
  bool isBeingStateChanged() const { return state_change_.load() != 0; }
  // The thread, or null when a state change is in progress.
  StateChangeThread* setStateChange();
  void clearStateChange();
  // A RemoveConfig's own claim while it removes a definition: no state change
  // starts meanwhile (its thread would use the domain being deleted). False
  // when one is in progress. Neither takes the class lock: a creation holds
  // it while it asks the nodes, this one included, to remove what it made.
  bool claimForRemoval();
  void releaseRemovalClaim() { state_change_ = 0; }
  // A timed job's hold: tries the class lock without waiting; true (the lock
  // kept until resumeStateChange) unless it is held elsewhere or a state
  // change is in progress. Every request that takes the class lock, and the
  // claim of a state change, waits while it is held.
  bool suspendStateChange();
  void resumeStateChange();
  // Starts the claimed thread; when it cannot be started the claim is given
  // back before the error passes on.
  void startStateChange(StateChangeThread* t);

  std::mutex& defineMutex() { return define_mu_; }
  std::mutex& undefineMutex() { return undefine_mu_; }
  std::mutex& removeConfigMutex() { return remove_config_mu_; }

  // ---- the life cycle (the state-change thread; the re-attachment at start-up)
  void doOnline(PeerDomainRcp* d);
  void doOffline(PeerDomainRcp* d);
  // The domain's life-cycle table over `s`; building it runs nothing.
  static std::vector<LifeStep> lifeSteps(DomainLife& s);
  // `cleanOthers`: the first of `members` (the daemon group when the
  // removal came) also removes the definition from the domain's other nodes.
  void doRemoveDomainDefinition(PeerDomainRcp* d, const std::vector<peer_grp_provider_t>& members,
                                bool cleanOthers = true);
  // The same, the remote removal going to `removeList` only (none when null).
  void doRemoveDomainDefinition(PeerDomainRcp* d, TAVTargetVector* removeList);

  // ---- the domain's other classes over its versioned update
  void createDomainClasses(norq_rmf2v::RMVerUpd* vu);
  void deleteDomainClasses();

  // 1 the local sub-domain stays, -1 it gives way, 0 no decision.
  int negotiateMerge(unsigned otherNodeNumber, std::uint32_t otherIpAddr);

  // Whether the caller is root here or the authenticated root of a node of
  // `d` (any authenticated root when `d` is null and `anyRootWhenNone`).
  bool callerIsMember(norq_rmf2v::RMResponse* rsp, PeerDomainRcp* d, bool anyRootWhenNone = false);
  // Whether the caller is the authenticated root of another host.
  static bool callerIsRemoteRoot(norq_rmf2v::RMResponse* rsp);

 private:
  // The local removal of a definition and, with targets, the remote one.
  void removeDefinition(PeerDomainRcp* d, TAVTargetVector* targets);
  void loadDomains();
  void startup();
  // The definitions of a domain's topology and group subsystems (of those
  // named) removed, each failure traced.
  static void removeDomainSubsystems(const std::vector<std::string>& names);
  bool reattach(PeerDomainRcp* d);
  // How long a re-attachment at start-up waits for the group daemon.
  static constexpr int kReattachConnectSeconds = 300;
  // The nodes of the current domain: how many are online (or stuck online)
  // and their lowest node number; whether any node, online or not, has
  // critical resources.
  void scanNodes(unsigned* count, unsigned* critRsrc, unsigned* minNumber);
  void getDomainStateAction(int actionId, kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp);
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

  norq_rmf::RMTree* iw_tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  std::atomic<unsigned> state_change_{0};
  StateChangeThread* thread_ = nullptr;
  std::string iw_id_;
  std::mutex remove_config_mu_, undefine_mu_, define_mu_;
  // The online sequence (or the re-attachment) holds the domain's versioned
  // update until the offline sequence (state-change thread, start-up).
  bool online_hold_ = false;
};

}  // namespace dmg
