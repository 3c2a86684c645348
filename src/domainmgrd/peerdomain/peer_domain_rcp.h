// One peer domain this node knows: the resource control point of a
// "ZEQ.PeerDomain" resource. It keeps the domain's attributes, its
// operational and quorum states, the critical-resource owners, the group
// leader, the domain's timed quorum operations and the use-counted versioned
// update over the domain's replicated configuration (its registry tree
// "<var>/<domain id>/registry/local_tree"); it starts the domain (finds the
// newest configuration, starts the other nodes, then the local online
// sequence on the state-change thread), stops it (through the daemon group),
// resets it, evaluates its operational quorum from the node class and the
// host membership, knows the names and numbers of its nodes and owns its
// configuration propagation. It is the domain the other classes see
// (change/domain.h).
//
// peer_domain_rcp.cpp holds the state and the versioned update,
// domain_resource.cpp the start, stop, reset, attributes, quorum and nodes.
//
// Threads: framework request threads (online, offline, reset, attributes),
// the dispatch threads and the quorum schedule (quorum), the propagation's
// driver (onlineNode, offlineNode); the versioned update's use count and
// the states are guarded by the resource's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"
#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/peerdomain/lifecycle/state_change.h"
#include "domainmgrd/records/node_tables.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class DomainMgrProvider;

class PeerDomainRccp;
class PeerDomainRcp;

// The current domain as the peer-domain class's resource.
PeerDomainRcp* currentPeerDomain();

class PeerDomainRcp : public norq_rmf2v::RMRcp, public Domain {
 public:
  PeerDomainRcp(const kz_resource_handle_t* handle, const char* name, PeerDomainRccp* rccp, unsigned tsPort,
                unsigned gsPort, unsigned tavPort, const char* activeVersion, unsigned mixedVersions,
                unsigned quorumType, unsigned variety);
  ~PeerDomainRcp() override;

  // ---- Domain
  const char* getName() const override { return name_.c_str(); }
  const std::string& getDomainId() const override { return id_; }
  const kz_resource_handle_t* getResourceHandle() const override { return norq_rmf2v::RMRcp::getResourceHandle(); }
  unsigned getTSPort() const override { return ts_port_; }
  unsigned getGSPort() const override { return gs_port_; }
  unsigned getTAVPort() const override { return tav_port_; }
  std::string getNORQActiveVersion() const override;
  norq_version_t getNORQActiveVersionNum() const override { return active_num_.load(); }
  unsigned getMixedVersions() const override { return mixed_.load(); }
  void setMixedVersions(unsigned m) override;
  unsigned getQuorumType() const override { return quorum_type_.load(); }
  void setQuorumType(unsigned q) override;
  void setQuorumGroupName(const char* name) override;
  std::string getQuorumGroupName() const;
  int getOpState() const override { return op_state_.load(); }
  unsigned getOpQuorumState() const override { return op_quorum_.load(); }
  bool hasCritRsrc() const override;
  std::uint64_t getGroupLeader() const override;
  norq_rmf2v::RMVerUpd* obtainVerUpd() override;
  void releaseVerUpd() override;
  unsigned long long getConfigVersion() override;
  norq_rmf::RMTree* iwTree() override;
  std::string getNodeName(std::uint64_t nodeId) override;
  int getNodeNumber(std::uint64_t nodeId, int alsoLookupSearch) override;
  void invalidateNodeNameMap() override;
  void updateOpQuorumState() override;
  void schedReEvalOpQuorumState(int seconds) override;
  void unschedReEvalOpQuorumState() override;

  void setNORQActiveVersion(const char* text);
  PeerDomainRccp* getRccp() const { return rccp_; }
  Propagation& getPropagation() { return *propagation_; }

  // Stores and reports OpState.
  void setOpState(int state);
  // Stores OpState without a report (construction, re-attachment).
  void storeOpState(int state) { op_state_ = state; }
  // Stores, reports and logs a changed state.
  void setOpQuorumState(unsigned state);

  // An owner of critical resources gives them up (present 0), takes them
  // with operational quorum only (1: without it raises 2632-080 and nothing
  // changes), or in any case (2: without quorum the node gives up its
  // critical resources first). The node's bit in the daemon group and the
  // protection follow. The InformCritRsrc result: 0 taken as asked, 1
  // refused or the node halted. At most 1024 owners. Raises when the
  // protection cannot be brought in line (the owners stay changed).
  unsigned updateCritRsrcOwners(const std::string& owner, unsigned present);
  // The domain went offline: no owners, nothing protected.
  void freeCritRsrcOwners();
  // The protection brought in line with the owners and the node's method
  // (after a change of the method). Raises as updateCritRsrcOwners does.
  void updateCritRsrcProtection() override;
  // The node gives up its critical resources by its protection method, once
  // for each loss of operational quorum; an action that failed is tried
  // again (the timed "CritRsrcRetry" on the quorum schedule), a method
  // without an action leaves it to the next evaluation.
  void haltOS();
  // The timed retry: while the node lacks quorum and has owners.
  void retryCritRsrcRelease();
  void schedCritRsrcRetry(unsigned seconds);
  void unschedCritRsrcRetry();

  // The daemon group has a new leader, node `nodeNumber`: when that is this
  // node it takes over a migration under way; the node class checks keys
  // again and the operational quorum is evaluated again. Another node's id
  // is looked up at the next getGroupLeader.
  void newGroupLeader(int nodeNumber);
  // The domain went offline: the leader it saw is no longer known.
  void forgetGroupLeader();
  int getGroupLeaderNumber() const { return gl_number_.load(); }

  // ---- the timed broadcast "OpQuorumBroadcast" (the shared schedule: a
  // proposal may wait for the daemon group)
  void schedOpQuorumBroadcast(unsigned state, unsigned seconds);
  void unschedOpQuorumBroadcast();
  void broadcastOpQuorumState(unsigned state);

  // ---- the framework's requests
  void online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t* nodeIds, unsigned count,
              kz_structured_data_t* options) override;
  void offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options) override;
  void reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t* options) override;
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  // ConfigChanged reported once with 1 (when it is monitored), then 0 again.
  void reportConfigChanged();
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // Starts the online sequence on the state-change thread (`thread` already
  // claimed, or null to claim it here); the claim is given back on a failure.
  void onlineNode(StateChangeThread* thread);
  // Starts the offline sequence, with the removal of the domain's definition
  // when `remove` (on the nodes of the domain that are not `members` as well).
  void offlineNode(bool remove, const std::vector<peer_grp_provider_t>& members);
  // Offline and removal, the removal sent to `removeList`'s nodes only.
  void offlineNode(std::unique_ptr<TAVTargetVector> removeList);

 private:
  // The offline start both forms share; `setRemove` gives the thread its removal.
  void startOffline(const std::function<void(StateChangeThread*)>& setRemove);
  void leaveDaemonDomain() noexcept;
  const NodeIdMap& nodeMap();

  PeerDomainRccp* rccp_;
  std::string name_, id_;
  unsigned ts_port_, gs_port_, tav_port_;
  std::atomic<unsigned> mixed_, quorum_type_;
  mutable std::mutex mu_;
  std::string active_;
  std::string quorum_group_;
  std::atomic<norq_version_t> active_num_{0};
  std::atomic<int> op_state_{kOpOffline};
  std::atomic<unsigned> op_quorum_{kQuorumPending};
  std::atomic<std::uint32_t> config_changed_{0};  // ConfigChanged: 1 only while a set is reported
  CritRsrcRelease crit_release_;
  // Owners are named by clients of the class action, on this node or any
  // member node: a bound keeps a client that registers ever new names (a
  // program gone wrong on some node) from growing the list, and every
  // protection pass over it, without end. One more is answered Result 1.
  static constexpr std::size_t kMaxCritRsrcOwners = 1024;
  std::vector<std::string> crit_owners_;
  mutable std::atomic<int> gl_number_{-1};
  mutable std::atomic<std::uint64_t> gl_node_{0};
  norq_rmf2v::RMVerUpd* vu_ = nullptr;
  int vu_users_ = 0;
  std::mutex op_mu_;
  norq_rmf2v::RMScheduleHandle reeval_op_ = 0, bcast_op_ = 0, crit_retry_op_ = 0;
  std::mutex map_mu_;
  std::unique_ptr<NodeIdMap> map_;
  std::unique_ptr<Propagation> propagation_;
};

}  // namespace dmg
