// The class "ZEQ.PeerNode": the nodes of the domain this node is online in,
// one PeerNodeRcp per node of the domain's configuration. The class control
// point keeps in memory the class attributes the rest of the manager reads
// (quorum type, operational-quorum override and tie-breaker, the committed
// product version, the node-number counters), gives numbers to new nodes,
// records nodes and class changes into a versioned update, and follows the
// committed changes (the node count, the class attributes, the pending
// changes of the monitoring daemon's domain table).
//
// Its tables are read through the domain's versioned update's tree, so a
// commit is seen at once. Without an online domain the class has no tables
// and no nodes; every request answers as for an offline node.
//
// Threads: framework request threads, the dispatch threads (membership
// callbacks: updateOpState), the scheduler. pPeerNodeRccp is null while the
// class does not exist; the online and offline sequences make and delete it
// while no request thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/records/node_tables.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class PeerNodeRccp;
class PeerNodeRcp;
extern std::atomic<PeerNodeRccp*> pPeerNodeRccp;

// What the node class tells the classes above it (the tie-breaker class, the
// peer-domain class's version migration), which install these at start-up;
// each is called on the thread that commits or checks, without a lock of
// the class held.
struct PeerNodeHooks {
  // An applied change of OpQuorumTieBreaker to another tie-breaker: it is
  // activated beside the one in force; raises when it cannot be, which
  // refuses the change.
  std::function<void(const std::string& from, const std::string& to)> tieBreakerApplied;
  // That change aborted: the tie-breaker it activated goes again.
  std::function<void(const std::string& from, const std::string& to)> tieBreakerAborted;
  // A committed change of OpQuorumTieBreaker (the tie-breaker class follows
  // it), after the new name is stored.
  std::function<void(const std::string& from, const std::string& to)> tieBreakerChanged;
  // Whether a tie-breaker of that name exists.
  std::function<bool(const std::string&)> tieBreakerExists;
  // A committed ActiveVersionChanging that starts (true) or ends a change of
  // the active version, after the class values are stored.
  std::function<void(PeerNodeRccp*, bool started)> versionChanging;
  // A node resource's committed NORQVersion, after the node stored it.
  std::function<void(PeerNodeRcp*, const std::string& version)> nodeVersionCommitted;
  // A committed addition (the new node's id and version) or removal (id 0)
  // of a node that may change whether the domain runs mixed versions.
  std::function<void(std::uint64_t nodeId, const std::string& version)> nodesChanged;
  // A committed new node, or a node's committed new key: its trusted host
  // list entries follow once the change is committed.
  std::function<void(std::uint64_t nodeId)> nodeTrustChanged;
};
PeerNodeHooks& peer_node_hooks();

class PeerNodeRcp : public norq_rmf2v::RMRcp {
 public:
  PeerNodeRcp(const kz_resource_handle_t* handle, PeerNodeRccp* rccp, int nodeNumber, std::uint64_t nodeId,
              const char* nodeName, unsigned critRsrcProtMethod, const char* version, unsigned variety);
  ~PeerNodeRcp() override;

  int getNodeNumber() const { return number_; }
  std::uint64_t getNodeId() const { return id_; }
  std::string getNodeName() const {
    std::lock_guard<std::mutex> g(name_mu_);
    return name_;
  }
  int getOpState() const { return op_state_.load(); }
  norq_version_t getNorqVersion() const { return version_.load(); }
  unsigned getCritRsrcProtMethod() const { return crit_method_.load(); }
  bool isLocal() const;

  // OpState from the daemon group's node-state bits (group member,
  // monitoring daemon connected, host member).
  void updateOpState();
  // An OpState that became online hands the monitoring of another node's
  // interfaces to that node (moveMonitoring).
  void setOpState(int state);
  void moveMonitoring();
  unsigned getCritRsrcState() const;
  void setCritRsrcState(unsigned);
  // A member of the daemon group whose monitoring daemon is connected.
  bool isAvailable() const;

  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // The node's row read under the domain's read guards: a commit writes the
  // node table meanwhile, and unguarded a read could see half of it.
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t* nodeIds, unsigned count,
              kz_structured_data_t* options) override;
  void offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options) override;
  void reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t* options) override;
  std::uint64_t getTargetNodeId(RMResourceOps op) override;
  // A client's set: checked and proposed through the daemon group
  // (node_attrs.h), never written here alone.
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  // 0, or the framework's common error for a persistent id this resource's
  // variety lacks.
  int attrError(int id) { return checkAttr(id, false); }
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;
  void chgResourceApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;

 private:
  int number_;
  std::uint64_t id_;
  mutable std::mutex name_mu_;
  std::string name_;  // a committed Name replaces it
  std::atomic<int> op_state_{2};
  std::atomic<unsigned> crit_method_;
  std::atomic<norq_version_t> version_;
};

class PeerNodeRccp : public norq_rmf2v::RMRccp {
 public:
  PeerNodeRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp, norq_rmf2v::RMVerUpd* vu);
  ~PeerNodeRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getTable() { return table_; }
  norq_rmf::RMTree* getTree() const { return tree_; }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  // In no domain the notified attributes report the empty values of their types.
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  // Rows stored without their defaults read as the defaults.
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  std::uint64_t getTargetNodeId(RMClassOps op) override;
  void newResourceApplied(const kz_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                          kz_structured_data_t* options) override;
  void newResourceCommitted(const kz_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                            kz_structured_data_t* options) override;
  void delResourceApplied(const kz_resource_handle_t* handle, kz_structured_data_t* options) override;
  void delResourceCommitted(const kz_resource_handle_t* handle, kz_structured_data_t* options) override;
  // A new OpQuorumTieBreaker is in use from its apply until its commit or
  // abort, beside the stored one.
  void chgClassApplied(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;
  void chgClassAborted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;
  void chgClassCommitted(const rm_attribute_value* values, unsigned count, kz_structured_data_t* options) override;

  PeerNodeRcp* findRcpByNodeId(std::uint64_t nodeId);
  PeerNodeRcp* findRcpByNodeNumber(int nodeNumber);
  PeerNodeRcp* findRcpByName(const char* name);
  std::vector<PeerNodeRcp*> nodes();

  // The nodes of the committed configuration.
  unsigned getNumNodes();
  unsigned getQuorumType() const { return quorum_type_.load(); }
  bool getOpQuorumOverride() const { return override_.load(); }
  std::string getOpQuorumTieBreaker() const;
  // Whether the name is the stored OpQuorumTieBreaker or one applied and not
  // yet committed or aborted: such a tie-breaker may be neither removed nor
  // changed.
  bool isTieBreakerInUse(const std::string& name) const;
  unsigned getCritRsrcProtMethod() const { return crit_method_.load(); }
  std::string getCommittedNORQVersion() const;
  norq_version_t getCommittedNORQVersionNum() const { return committed_num_.load(); }
  bool isActiveVersionChanging() const { return version_changing_.load(); }
  unsigned getMaxNodeNumAllocated() const { return max_allocated_.load(); }
  unsigned getLastNodeNumAssigned() const { return last_assigned_.load(); }

  // The pending changes of the monitoring daemon's domain table, recorded
  // while an update is applied, applied around its commit.
  NodeChangeList& changes() { return changes_; }

  // Gives every entry of `numbers` that is 0 a free number and checks the
  // others (2632-073 for a number in use or none left); records the counters.
  // Numbers go upward from the last one given, stepping over those in use;
  // the search starts again at 1 only when the highest number ever given
  // automatically is 511, 1023, 1535 or 2047 and was the last one given.
  // Past 2046 an automatic number fails, even with lower numbers free.
  void assignNewNodeNumbers(norq_rmf2v::RMVerUpd* vu, const std::vector<std::uint32_t*>& numbers);
  // The same over the numbers in use, the counters given (the class's when none).
  static void assignNumbers(std::vector<bool>& inUse, unsigned maxAllocated, unsigned lastAssigned,
                            const std::vector<std::uint32_t*>& numbers, unsigned* newMax, unsigned* newLast);

  static void addNode(norq_rmf2v::RMVerUpd* vu, const std::string& name, const kz_resource_handle_t& rh,
                      std::uint64_t nodeId, int nodeNumber, const std::string& version, const std::string& publicKey,
                      const std::vector<std::string>& nodeNames);
  static void removeNode(norq_rmf2v::RMVerUpd* vu, const kz_resource_handle_t& rh);
  // A change of node `rh` in the update: its Name when `name` is not empty,
  // its NORQVersion when `version` is given (an empty text too), its
  // PublicKey when `key` is given; nothing without any. Returns 0.
  static int accumulateNodeInfoChange(norq_rmf2v::RMVerUpd* vu, const kz_resource_handle_t& rh, const std::string& name,
                                      const std::string* version, const std::string* key);
  static void updNodeNumberInfo(norq_rmf2v::RMVerUpd* vu, unsigned maxAllocated, unsigned lastAssigned);
  static void proposeQuorumType(norq_rmf2v::RMVerUpd* vu, unsigned quorumType);
  static void proposeQuorumGroupName(norq_rmf2v::RMVerUpd* vu, const char* name);

 private:
  void readClassRow();
  void storeClassValue(const rm_attribute_value& v);
  norq_rmf::RMTree* tree_ = nullptr;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* table_ = nullptr;
  std::atomic<unsigned> quorum_type_{0}, crit_method_{1}, max_allocated_{0}, last_assigned_{0};
  std::atomic<bool> override_{false}, version_changing_{false};
  std::atomic<norq_version_t> committed_num_{0};
  mutable std::mutex mu_;
  std::string tie_breaker_ = "Operator", committed_;
  std::optional<std::string> applied_tie_breaker_;
  NodeChangeList changes_;
};

}  // namespace dmg
