// An online peer domain with quorum, as far as the classes under test ask of
// their current domain: its id, the version updater they open the tables with
// (none by default) and the recorded group leader (none by default).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/change/domain.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmgtest {

// Answers the dmg::Domain interface from constants and the three constructor arguments, so that a
// class under test can query a domain without one being formed. The setters, schedulers and
// invalidation are empty, so no call made through the interface alters a later answer.
class OnlineDomain : public dmg::Domain {
 public:
  // The updater is borrowed: nothing here deletes it, so the caller must keep it alive while this
  // domain can still hand it out.
  explicit OnlineDomain(std::string id, norq_rmf2v::RMVerUpd* vu = nullptr, std::uint64_t leader = 0)
      : id_(std::move(id)), vu_(vu), leader_(leader) {}
  const char* getName() const override { return "d"; }
  const std::string& getDomainId() const override { return id_; }
  const kz_resource_handle_t* getResourceHandle() const override { return &rh_; }
  unsigned getTSPort() const override { return 0; }
  unsigned getGSPort() const override { return 0; }
  unsigned getTAVPort() const override { return 0; }
  std::string getNORQActiveVersion() const override { return "2.5.5.0"; }
  // Must name the same version as the string above, since a caller may read either form.
  dmg::norq_version_t getNORQActiveVersionNum() const override { return dmg::norq_ver(2, 5, 5, 0); }
  unsigned getMixedVersions() const override { return 0; }
  void setMixedVersions(unsigned) override {}
  unsigned getQuorumType() const override { return 0; }
  void setQuorumType(unsigned) override {}
  void setQuorumGroupName(const char*) override {}
  int getOpState() const override { return dmg::kOpOnline; }
  unsigned getOpQuorumState() const override { return dmg::kQuorumHas; }
  bool hasCritRsrc() const override { return false; }
  void updateCritRsrcProtection() override {}
  std::uint64_t getGroupLeader() const override { return leader_; }
  // Hands out the same pointer on every call and counts nothing, so the empty release has nothing
  // to undo. With the default argument callers get null.
  norq_rmf2v::RMVerUpd* obtainVerUpd() override { return vu_; }
  void releaseVerUpd() override {}
  unsigned long long getConfigVersion() override { return 0; }
  norq_rmf::RMTree* iwTree() override { return nullptr; }
  std::string getNodeName(std::uint64_t) override { return ""; }
  // Every node is unknown here: -1 whatever the second argument, matching the empty name above.
  int getNodeNumber(std::uint64_t, int) override { return -1; }
  void invalidateNodeNameMap() override {}
  void updateOpQuorumState() override {}
  void schedReEvalOpQuorumState(int) override {}
  void unschedReEvalOpQuorumState() override {}

 private:
  std::string id_;
  norq_rmf2v::RMVerUpd* vu_;
  std::uint64_t leader_;
  kz_resource_handle_t rh_{};
};

}  // namespace dmgtest
