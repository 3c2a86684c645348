// A subscriber of a group: the membership is accumulated from every
// notification (full lists replace it, delta joins and leaves change it), so a
// deltas-only subscription still counts its members. The host-membership
// acknowledgement is sent by libpeer_grp after subscribeCb returns.
#pragma once

#include "platform/kz_gscl/gs_client.h"

namespace norq_gscl_V1 {

class GSSubscriber : public GSClient {
 public:
  GSSubscriber(const char* groupName, std::uint32_t subscriptionControl);
  ~GSSubscriber() override;
  int subscribeGroup();
  int unsubscribeGroup();
  std::uint32_t getSubscriptionControl() const { return control_; }
  virtual void subscribeCb(const peer_grp_subscription_notification_t* n);

  // Dispatch trampoline's entry (framework).
  void deliver(const peer_grp_subscription_notification_t* n);

 private:
  std::uint32_t control_;
};

}  // namespace norq_gscl_V1
