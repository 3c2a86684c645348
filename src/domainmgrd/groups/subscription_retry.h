// The timed operation that makes a subscription again after the group daemon
// dropped it (its group dissolved, or not known yet): one pending at a time on
// the shared schedule, replaced when asked again, cancelled once the
// subscription is made or the subscriber ends. The membership and quorum
// subscribers each own one.
//
// Threads: retry, scheduleAfter and cancel from any thread (the dispatch
// threads on a drop, the subscriber's own subscribe, its destructor); each
// holds only the retry's own mutex, around the schedule's add and remove,
// which never wait. The body runs on the schedule, after the pending handle is
// cleared, and may block for as long as a subscription takes.
#pragma once

#include <functional>
#include <mutex>

#include "platform/norq_rmf2v/rm_schedule.h"

namespace dmg {

class SubscriptionRetry {
 public:
  // `name` names the timed operation in the schedule's trace and must outlive
  // the retry; `schedule` is asked at each call (null: nothing is scheduled);
  // `body` subscribes again when the operation fires.
  SubscriptionRetry(const char* name, unsigned seconds, std::function<norq_rmf2v::RMSchedule*()> schedule,
                    std::function<void()> body);
  ~SubscriptionRetry();
  SubscriptionRetry(const SubscriptionRetry&) = delete;
  SubscriptionRetry& operator=(const SubscriptionRetry&) = delete;

  // The body `seconds` (given at construction) from now, in place of a pending one.
  void retry();
  void scheduleAfter(unsigned seconds);
  void cancel();
  // The tail of a subscriber's delayed error: an unknown group is retried,
  // another error traced as "<who>::delayedErrorCb() Delayed error on
  // subscription, error=<name>".
  void delayedError(int returnCode, const char* who);

 private:
  static void fire(void* self);
  const char* name_;
  unsigned seconds_;
  std::function<norq_rmf2v::RMSchedule*()> schedule_;
  std::function<void()> body_;
  std::mutex mu_;
  norq_rmf2v::RMScheduleHandle op_ = 0;
};

}  // namespace dmg
