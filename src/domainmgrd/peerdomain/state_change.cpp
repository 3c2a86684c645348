/*
 * Carries out one domain state change on a thread: the online hook when state 1 is wanted of a
 * target not yet in it, the offline steps in every other case. The hooks sit in one static object
 * shared by all instances.
 */
#include "domainmgrd/peerdomain/state_change.h"

#include "domainmgrd/peerdomain/autostart.h"
#include "domainmgrd/peerdomain/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

StateChangeHooks& StateChangeThread::hooks() {
  static StateChangeHooks h;
  return h;
}

StateChangeThread::~StateChangeThread() {
  // The running thread uses this object's members, so destruction waits for it.
  if (getRunning()) join();
}

void StateChangeThread::run(void*) {
  try {
    enableAutoStart();
    StateChangeHooks& h = hooks();
    if (target_state_ == 1 && target_ && target_->getOpState() != 1) {
      if (!h.online) throw std::runtime_error("the online sequence is not available");
      h.online(target_);
    } else {
      if (h.offline) {
        h.offline(target_);
      } else {
        changeDomainFile(curdomainfile(), rccp_->getIWDomainId().c_str());
        if (target_) target_->setOpState(2);
      }
      if (remove_ && h.removeDefinition) h.removeDefinition(target_, members_);
      remove_ = false;
      members_.clear();
    }
  } catch (const std::exception& e) {
    trace_error("state change: %s", e.what());
  }
  // Placed after the handler so that a failed change clears the mark too.
  rccp_->clearStateChange();
}

}  // namespace dmg
