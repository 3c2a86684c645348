// The class control point of "ZEQ.PeerDomain": one per daemon. Its tables
// live in the node's own tree ("IW"), outside any domain's replicated
// configuration: "/ZEQ/PeerDomain/Class" and "/ZEQ/PeerDomain/Resources",
// one row per domain this node knows, each loaded as a PeerDomainRcp. The
// constructor keeps the autostart marker in step, removes stale domain
// definitions and recovers the node's domain state after a restart.
//
// State changes (online, offline, removal) are claimed one at a time under
// the class lock (setStateChange); the claim's holder gets the one
// state-change thread.
//
// Threads: request threads (the framework's operations), the scheduler and
// the group-services dispatch threads (finding domains); the constructor runs
// on the main thread or a request thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/state_change.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"

namespace dmg {

class PeerDomainRccp;
extern std::atomic<PeerDomainRccp*> pPeerDomainRccp;

// Makes the resource of one domain (the domain's life supplies its own kind).
using DomainRcpFactory = std::function<PeerDomainRcp*(const kz_resource_handle_t* handle, const char* name,
                                                      PeerDomainRccp* rccp, unsigned tsPort, unsigned gsPort,
                                                      unsigned tavPort, const char* activeVersion,
                                                      unsigned mixedVersions, unsigned quorumType, unsigned variety)>;

class PeerDomainRccp : public norq_rmf2v::RMEventClassRccp {
 public:
  PeerDomainRccp(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, DomainRcpFactory factory = nullptr);
  ~PeerDomainRccp() override;

  PeerDomainRcp* makeDomainRcp(const kz_resource_handle_t* handle, const char* name, unsigned tsPort, unsigned gsPort,
                               unsigned tavPort, const char* activeVersion, unsigned mixedVersions,
                               unsigned quorumType, unsigned variety);
  PeerDomainRcp* findDomainByHandle(const kz_resource_handle_t* handle);

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  norq_rmf::RMTree* getIWTree() { return iw_tree_; }
  const std::string& getIWDomainId() const { return iw_id_; }

  PeerDomainRcp* findRcpByName(const char* name);
  // The first domain whose OpState is neither offline nor failed offline.
  PeerDomainRcp* findOnlineRcp();
  virtual void stopAnyPropagations() {}

  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // ---- state-change guard
  bool isBeingStateChanged() const { return state_change_.load() != 0; }
  // The thread, or null when a state change is in progress.
  StateChangeThread* setStateChange();
  void clearStateChange();
  // Starts the claimed thread; when it cannot be started the claim is given
  // back before the error passes on.
  void startStateChange(StateChangeThread* t);
  // True with the class lock held when no state change is in progress.
  bool suspendStateChange();
  void resumeStateChange();

  std::mutex& defineMutex() { return define_mu_; }
  std::mutex& undefineMutex() { return undefine_mu_; }
  std::mutex& removeConfigMutex() { return remove_config_mu_; }

 protected:
  // Whether the caller of an action that changes or reveals the domain's
  // state may do so: root on this node here; the domain's life also accepts
  // the authenticated root of a member node.
  virtual bool callerAuthorized(norq_rmf2v::RMActionResponse* rsp);
  // The online nodes of the current domain: their count, whether any has
  // critical resources, the lowest node number (the node class knows them).
  virtual void scanOnlineNodes(unsigned* count, unsigned* critRsrc, unsigned* minNumber) {
    *count = 0;
    *critRsrc = 0;
    *minNumber = 0;
  }
  void getDomainStateAction(int actionId, kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp);

 private:
  void loadDomains();

  norq_rmf::RMTree* iw_tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  std::atomic<unsigned> state_change_{0};
  StateChangeThread* thread_ = nullptr;
  std::string iw_id_;
  std::mutex remove_config_mu_, undefine_mu_, define_mu_;
  DomainRcpFactory factory_;
};

}  // namespace dmg
