// One peer domain this node knows: the resource control point of a
// "ZEQ.PeerDomain" resource with its attributes, its operational and quorum
// states, the critical-resource owners, the group leader, the domain's timed
// quorum operations and the use-counted versioned update over the domain's
// replicated configuration (its registry tree "<var>/<domain id>/registry/
// local_tree").
//
// What needs the domain's other classes (node names and numbers, quorum
// evaluation, online and offline) is virtual: the domain's life layer derives
// from this class (the class control point makes its resources through the
// factory it was given).
//
// Threads: any; the versioned update's use count and the states are guarded
// by the resource's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "domainmgrd/base/norq_version.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class PeerDomainRccp;
class PeerDomainRcp;
// The domain this node is online or coming online in; none otherwise.
extern std::atomic<PeerDomainRcp*> pCurrentDomain;

// The domain identifier of a handle: the text of its resource id.
std::string domain_id_of(const kz_resource_handle_t& h);

enum : int { kOpUnknown = 0, kOpOnline = 1, kOpOffline = 2, kOpFailedOffline = 3, kOpStuckOnline = 4,
             kOpPendingOnline = 5, kOpPendingOffline = 6 };
enum : unsigned { kQuorumHas = 0, kQuorumPending = 1, kQuorumNone = 2 };

class PeerDomainRcp : public norq_rmf2v::RMRcp {
 public:
  PeerDomainRcp(const kz_resource_handle_t* handle, const char* name, PeerDomainRccp* rccp, unsigned tsPort,
                unsigned gsPort, unsigned tavPort, const char* activeVersion, unsigned mixedVersions,
                unsigned quorumType, unsigned variety);
  ~PeerDomainRcp() override;

  const char* getName() const { return name_.c_str(); }
  const std::string& getDomainId() const { return id_; }
  unsigned getTSPort() const { return ts_port_; }
  unsigned getGSPort() const { return gs_port_; }
  unsigned getTAVPort() const { return tav_port_; }
  unsigned getMixedVersions() const { return mixed_.load(); }
  void setMixedVersions(unsigned m);
  unsigned getQuorumType() const { return quorum_type_.load(); }
  void setQuorumType(unsigned q) { quorum_type_ = q; }
  std::string getQuorumGroupName() const;
  void setQuorumGroupName(const char* name);
  std::string getNORQActiveVersion() const;
  norq_version_t getNORQActiveVersionNum() const { return active_num_.load(); }
  void setNORQActiveVersion(const char* text);
  PeerDomainRccp* getRccp() const { return rccp_; }

  int getOpState() const { return op_state_.load(); }
  // Stores and reports OpState.
  void setOpState(int state);
  // Stores OpState without a report (construction, re-attachment).
  void storeOpState(int state) { op_state_ = state; }
  unsigned getOpQuorumState() const { return op_quorum_.load(); }
  // Stores, reports and logs a changed state.
  void setOpQuorumState(unsigned state);
  // True once per loss of operational quorum: for the first caller after the
  // state was last other than "no quorum". The loss is seen both by the
  // node's own evaluation and by the sub-domain leader's broadcast; the
  // critical resources are given up (and the entry written) only once.
  bool claimQuorumLossAction() { return !quorum_loss_acted_.exchange(true); }

  // Critical-resource owners (0 none, 1 present, 2 present and protected).
  bool hasCritRsrc() const;
  // The InformCritRsrc result; a new owner without operational quorum is
  // refused (2632-080).
  unsigned updateCritRsrcOwners(const std::string& owner, unsigned present);
  void freeCritRsrcOwners();

  // The daemon group's leader as this node last saw it.
  void setGroupLeader(int nodeNumber, std::uint64_t nodeId);
  int getGroupLeaderNumber() const { return gl_number_.load(); }
  std::uint64_t getGroupLeader() const { return gl_node_.load(); }

  // One use of the versioned update (made and its tree mounted at the first);
  // releaseVerUpd gives it back and deletes it after the last use.
  norq_rmf2v::RMVerUpd* obtainVerUpd();
  void releaseVerUpd();
  // The committed configuration version (throws what the update throws).
  unsigned long long getConfigVersion();

  // ---- the timed quorum operations ("ReEvalOpQuorumState", "OpQuorumBroadcast")
  void schedReEvalOpQuorumState(int seconds);
  void unschedReEvalOpQuorumState();
  void schedOpQuorumBroadcast(unsigned state, unsigned seconds);
  void unschedOpQuorumBroadcast();

  // ---- what the domain's life supplies
  // The operational quorum from the classes' view of the domain.
  virtual void updateOpQuorumState() {}
  virtual void broadcastOpQuorumState(unsigned) {}
  // The node name of a node id ("" unknown) and its number (-1 unknown).
  virtual std::string getNodeName(std::uint64_t) { return ""; }
  virtual int getNodeNumber(std::uint64_t, int) { return -1; }
  virtual void invalidateNodeNameMap() {}

  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;

 private:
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
  std::atomic<bool> quorum_loss_acted_{false};
  std::map<std::string, unsigned> crit_owners_;
  std::atomic<int> gl_number_{-1};
  std::atomic<std::uint64_t> gl_node_{0};
  norq_rmf2v::RMVerUpd* vu_ = nullptr;
  int vu_users_ = 0;
  std::mutex op_mu_;
  norq_rmf2v::RMScheduleHandle reeval_op_ = 0, bcast_op_ = 0;
};

}  // namespace dmg
