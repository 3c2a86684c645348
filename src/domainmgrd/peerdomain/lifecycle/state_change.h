// The one state-change thread of the peer-domain class: it runs the node's
// online, offline and removal sequences in the background, one at a time.
// Whoever claims the state change (PeerDomainRccp::setStateChange) gets the
// thread, sets its target and starts it; the run ends by giving the claim
// back, whatever the outcome. The sequences are the class's
// (PeerDomainRccp::doOnline, doOffline, doRemoveDomainDefinition).
#pragma once

#include <memory>
#include <vector>

#include "domainmgrd/remote/tav_target.h"
#include "platform/kz_gscl/gs_client.h"
#include "platform/norq_base/c_runnable.h"

namespace dmg {

class PeerDomainRccp;
class PeerDomainRcp;

class StateChangeThread : public norq_base::CRunnable {
 public:
  explicit StateChangeThread(PeerDomainRccp* rccp) : norq_base::CRunnable(0, 0, 1, 1), rccp_(rccp) {}
  ~StateChangeThread() override;
  // A new target drops the removal of the one before.
  void setTarget(int state, PeerDomainRcp* domain) {
    target_state_ = state;
    target_ = domain;
    clearRemove();
  }
  void setRemove(bool remove, std::vector<peer_grp_provider_t> members) {
    remove_ = remove;
    members_ = std::move(members);
    remove_list_.reset();
  }
  // The removal goes to these nodes only (none when null), not to the nodes
  // the configuration names.
  void setRemoveList(std::unique_ptr<TAVTargetVector> list) {
    remove_ = true;
    members_.clear();
    remove_list_ = std::move(list);
    list_given_ = true;
  }

 protected:
  void run(void*) override;

 private:
  void clearRemove() {
    remove_ = false;
    list_given_ = false;
    members_.clear();
    remove_list_.reset();
  }
  PeerDomainRccp* rccp_;
  int target_state_ = 2;
  PeerDomainRcp* target_ = nullptr;
  bool remove_ = false;
  std::vector<peer_grp_provider_t> members_;
  std::unique_ptr<TAVTargetVector> remove_list_;
  bool list_given_ = false;
};

}  // namespace dmg
