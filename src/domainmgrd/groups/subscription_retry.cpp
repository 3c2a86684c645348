/*
 * Keeps at most one pending operation on a schedule it asks for at each use. Arming replaces the
 * handle under the mutex, firing clears it and runs the body, and destruction cancels what is
 * left.
 */
#include "domainmgrd/groups/subscription_retry.h"

#include <utility>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_gscl/gs_names.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace dmg {

SubscriptionRetry::SubscriptionRetry(const char* name, unsigned seconds,
                                     std::function<norq_rmf2v::RMSchedule*()> schedule, std::function<void()> body)
    : name_(name), seconds_(seconds), schedule_(std::move(schedule)), body_(std::move(body)) {}

SubscriptionRetry::~SubscriptionRetry() { cancel(); }

void SubscriptionRetry::retry() {
  cancel();
  scheduleAfter(seconds_);
}

void SubscriptionRetry::scheduleAfter(unsigned seconds) {
  norq_rmf2v::RMSchedule* s = schedule_();
  if (!s) return;
  std::lock_guard<std::mutex> g(mu_);
  if (op_) s->removeOperation(op_);
  op_ = s->addOperation(name_, fire, this, norq_rmf2v::RMSchedule::after(seconds * 1000));
}

void SubscriptionRetry::cancel() {
  norq_rmf2v::RMSchedule* s = schedule_();
  std::lock_guard<std::mutex> g(mu_);
  if (op_ && s) s->removeOperation(op_);
  op_ = 0;
}

void SubscriptionRetry::delayedError(int rc, const char* who) {
  if (rc == PEER_GRP_UNKNOWN_GROUP) {
    retry();
  } else if (rc != 0) {
    trace_error("%s::delayedErrorCb() Delayed error on subscription, error=%s", who, norq_gscl::gscl_rc_name(rc));
  }
}

void SubscriptionRetry::fire(void* self) {
  auto* r = static_cast<SubscriptionRetry*>(self);
  {
    std::lock_guard<std::mutex> g(r->mu_);
    // Cleared first, so a cancel from the body does not try to remove the operation that is
    // running.
    r->op_ = 0;
  }
  // Called with the mutex released: the body may come back to cancel or retry, which lock it, and
  // std::mutex is not recursive.
  r->body_();
}

}  // namespace dmg
