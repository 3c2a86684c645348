/*
 * Subscribes to one group and builds up its membership from the notifications. The library's
 * callback finds the object through the request's context and calls deliver, which updates state
 * and members before subscribeCb runs, so the callback sees the new view.
 */
#include "platform/kz_gscl/gs_subscriber.h"

namespace norq_gscl_V1 {

namespace {
void on_subscription(const peer_grp_subscription_notification_t* n) {
  if (n->gs_context) static_cast<GSSubscriber*>(static_cast<GSClient*>(n->gs_context))->deliver(n);
}
}  // namespace

GSSubscriber::GSSubscriber(const char* groupName, std::uint32_t subscriptionControl)
    : GSClient(groupName), control_(subscriptionControl) {}

GSSubscriber::~GSSubscriber() {
  if (getClientState() != GS_IAM_IDLE) unsubscribeGroup();
}

int GSSubscriber::subscribeGroup() {
  std::string name = getGroupName();
  peer_grp_subscribe_request_t req;
  req.gs_subscription_control = control_;
  req.gs_group_name = name.c_str();
  req.gs_subscription_callback = on_subscription;
  req.gs_context = static_cast<GSClient*>(this);
  noteRequest();
  // Set before the call, because the first notification may arrive before peer_grp_subscribe
  // returns and moves the state on only from GS_IAM_SUBSCRIBING.
  setState(GS_IAM_SUBSCRIBING);
  forgetToken();
  peer_grp_token_t t = -1;
  int rc = peer_grp_subscribe(&t, &req);
  if (rc != PEER_GRP_OK) {
    setState(GS_IAM_IDLE);
    return rc;
  }
  setToken(t);
  return 0;
}

int GSSubscriber::unsubscribeGroup() {
  int rc = peer_grp_unsubscribe(getToken());
  // Cleared whatever the result, so the destructor does not unsubscribe again.
  setState(GS_IAM_IDLE);
  clearMembers();
  return rc;
}

void GSSubscriber::subscribeCb(const peer_grp_subscription_notification_t*) {}

void GSSubscriber::deliver(const peer_grp_subscription_notification_t* n) {
  adoptToken(n->gs_subscriber_token);
  std::uint32_t t = n->gs_subscription_type;
  if (t & PEER_GRP_SUBSCRIPTION_GS_HAS_DIED) {
    setState(GS_IAM_IDLE);
    clearMembers();
  } else {
    if (getClientState() == GS_IAM_SUBSCRIBING) setState(GS_IAM_SUBSCRIBED);
    // The type is a set of bits, so one notification can carry several parts. The full list is
    // taken first, since it replaces what the deltas then change.
    if (n->gs_full_membership) setMembers(n->gs_full_membership);
    if (t & PEER_GRP_SUBSCRIPTION_DELTA_JOIN) addMembers(n->gs_changing_membership);
    if (t & PEER_GRP_SUBSCRIPTION_DELTA_LEAVE) removeMembers(n->gs_changing_membership);
    // A persistent subscription outlives the group and stays subscribed; any other ends here.
    if ((t & PEER_GRP_SUBSCRIPTION_DISSOLVED) && !(t & PEER_GRP_SUBSCRIPTION_PERSISTENT)) {
      setState(GS_IAM_IDLE);
      clearMembers();
    }
  }
  noteHandled(PEER_GRP_SUBSCRIPTION_NOTIFICATION, false);
  // Reports the end of the callback from a destructor, so that it also happens when subscribeCb
  // throws.
  struct After {
    GSSubscriber* self;
    ~After() { self->noteHandled(PEER_GRP_SUBSCRIPTION_NOTIFICATION, true); }
  } after{this};
  subscribeCb(n);
}

}  // namespace norq_gscl_V1
