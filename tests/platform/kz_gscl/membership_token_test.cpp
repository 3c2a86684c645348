// The daemon may answer a join or subscribe before the request's call has
// returned: a dispatch thread then delivers the first notification while
// the member does not know its token yet. A vote from that callback must go
// to the new membership, or the join waits out its time limit.
#include <gtest/gtest.h>

#include "platform/kz_gscl/gs_provider.h"
#include "platform/kz_gscl/gs_subscriber.h"

namespace {

using namespace norq_gscl_V1;

class Provider : public GSProvider {
 public:
  Provider() : GSProvider("rmf_token", 1, nullptr) {}
  peer_grp_token_t seen_in_callback = -1;
  void nPhaseCb(const peer_grp_n_phase_notification_t*) override { seen_in_callback = getToken(); }
};

class Subscriber : public GSSubscriber {
 public:
  Subscriber() : GSSubscriber("rmf_token", PEER_GRP_SUBSCRIBE_DELTAS_ONLY) {}
  peer_grp_token_t seen_in_callback = -1;
  void subscribeCb(const peer_grp_subscription_notification_t*) override { seen_in_callback = getToken(); }
};

TEST(MembershipToken, TheFirstNotificationNamesTheMembershipForItsCallback) {
  Provider p;
  peer_grp_protocol_notification_t n;
  n.gs_notification_type = PEER_GRP_N_PHASE_NOTIFICATION;
  n.gs_protocol_type = PEER_GRP_JOIN;
  n.gs_provider_token = 4;
  n.gs_context = static_cast<GSClient*>(&p);
  p.deliver(&n);
  EXPECT_EQ(p.seen_in_callback, 4) << "the join's n-phase callback voted without its token";
  // Once known, the token is not taken from a later notification.
  n.gs_provider_token = 9;
  p.deliver(&n);
  EXPECT_EQ(p.getToken(), 4);

  Subscriber s;
  peer_grp_subscription_notification_t sn;
  sn.gs_subscriber_token = 6;
  sn.gs_subscription_type = PEER_GRP_SUBSCRIPTION_DELTA_JOIN;
  sn.gs_context = static_cast<GSClient*>(&s);
  s.deliver(&sn);
  EXPECT_EQ(s.seen_in_callback, 6);
}

}  // namespace
