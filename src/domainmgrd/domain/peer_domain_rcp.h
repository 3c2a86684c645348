// One peer domain this node knows: the resource control point of a
// "ZEQ.PeerDomain" resource with its attributes, its operational and quorum
// states, and the use-counted versioned update over the domain's replicated
// configuration (its registry tree "<var>/<domain id>/registry/local_tree").
//
// This is the part of the domain resource that the group-services objects,
// the class and the daemon need now; the domain's life (online and offline
// sequences, propagation, quorum evaluation) builds on it.
//
// Threads: any; the versioned update's use count and the states are guarded
// by the resource's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class PeerDomainRccp;
class PeerDomainRcp;
// The domain this node is online or coming online in; none otherwise.
extern std::atomic<PeerDomainRcp*> pCurrentDomain;

// Packs "a.b.c.d" one byte per field (first in the top byte); missing fields 0.
unsigned cvtVersionToNumeric(const char* text);
// The domain identifier of a handle: the text of its resource id.
std::string domain_id_of(const kz_resource_handle_t& h);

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
  unsigned getMixedVersions() const { return mixed_; }
  unsigned getQuorumType() const { return quorum_type_; }
  std::string getQuorumGroupName() const;
  std::string getNORQActiveVersion() const;
  unsigned getNORQActiveVersionNum() const { return active_num_.load(); }
  void setNORQActiveVersion(const char* text);
  PeerDomainRccp* getRccp() const { return rccp_; }

  int getOpState() const { return op_state_.load(); }
  // Stores and reports OpState.
  void setOpState(int state);
  unsigned getOpQuorumState() const { return op_quorum_.load(); }
  void setOpQuorumState(unsigned state);
  bool hasCritRsrc() const { return crit_rsrc_owners_.load() > 0; }

  // One use of the versioned update (made and its tree mounted at the first);
  // releaseVerUpd gives it back and deletes it after the last use.
  norq_rmf2v::RMVerUpd* obtainVerUpd();
  void releaseVerUpd();
  // The committed configuration version (throws what the update throws).
  unsigned long long getConfigVersion();

  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) override;

 private:
  PeerDomainRccp* rccp_;
  std::string name_, id_;
  unsigned ts_port_, gs_port_, tav_port_, mixed_, quorum_type_;
  mutable std::mutex mu_;
  std::string active_;
  std::string quorum_group_ = "QuorumMembership";
  std::atomic<unsigned> active_num_{0};
  std::atomic<int> op_state_{2};
  std::atomic<unsigned> op_quorum_{1};
  std::atomic<int> crit_rsrc_owners_{0};
  norq_rmf2v::RMVerUpd* vu_ = nullptr;
  int vu_users_ = 0;
};

}  // namespace dmg
