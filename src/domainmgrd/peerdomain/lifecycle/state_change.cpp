#include "domainmgrd/peerdomain/lifecycle/state_change.h"

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/setup/autostart.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"

namespace dmg {

StateChangeThread::~StateChangeThread() {
  if (getRunning()) join();
}

void StateChangeThread::run(void*) {
  trace_info(1, "state change of domain %s to %d", target_ ? target_->getName() : "", static_cast<int>(target_state_));
  try {
    enableAutoStart();
    if (target_state_ == 1) {
      // A domain that is online already stays so.
      if (target_ && target_->getOpState() != 1) rccp_->doOnline(target_);
    } else {
      rccp_->doOffline(target_);
      if (remove_ && list_given_) rccp_->doRemoveDomainDefinition(target_, remove_list_.get());
      else if (remove_) rccp_->doRemoveDomainDefinition(target_, members_);
    }
  } catch (const std::exception& e) {
    trace_error("state change: %s", e.what());
  } catch (...) {
    // Whatever it was, the mark must be given back below, or no state
    // change would run again until the manager restarts.
    trace_error("state change: an exception of no known type");
  }
  // Also after a failure: a removal left set would follow the next offline.
  clearRemove();
  rccp_->clearStateChange();
}

}  // namespace dmg
