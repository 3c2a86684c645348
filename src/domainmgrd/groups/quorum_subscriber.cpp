/*
 * Turns the quorum group's notifications into a stored state and owner node, then asks the host to
 * re-evaluate the operational quorum. Subscribing takes the group name afresh, drops to pending
 * (state 1) and waits; a state notification supplies the real values. A dissolved or unknown group
 * arms the timed retry, whose body comes back through doSubscribe and gives up if the subscription
 * is no longer wanted.
 */
#include "domainmgrd/groups/quorum_subscriber.h"

#include <cstring>

#include "domainmgrd/groups/dmg_subscriber.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/kz_quorum/kz_quorum.h"

namespace dmg {

QuorumSubscriber::QuorumSubscriber(const char* groupName, std::uint32_t how, DomainMgrController* controller)
    : norq_gscl_V1::GSSubscriber(groupName, how), controller_(controller),
      retry_("QuorumSubscribe", kResubscribeSeconds, [controller] { return controller->host()->scheduler(); },
             [this] { doSubscribe(); }) {}

QuorumSubscriber::~QuorumSubscriber() {
  state_ = 1;
  removeOperation();
}

void QuorumSubscriber::pending(bool reevaluate) {
  state_ = 1;
  if (reevaluate && controller_->host()->hasCurrentDomain()) controller_->host()->updateOpQuorumState();
}

int QuorumSubscriber::enableSubscribe() {
  // Set before the attempt, so a retry armed by it finds the subscription wanted.
  wanted_ = true;
  return subscribeGroup();
}

int QuorumSubscriber::disableSubscribe() {
  wanted_ = false;
  return unsubscribeGroup();
}

int QuorumSubscriber::subscribeGroup() {
  // The group the current domain names, each time: a domain of its own
  // quorum group follows that group, not the name given at construction. A
  // domain that names none keeps the last name: the group daemon knows no
  // group without a name, and a subscription to one would only be refused.
  if (controller_->host()->hasCurrentDomain()) {
    std::string name = controller_->host()->currentQuorumGroupName();
    if (!name.empty()) setGroupName(name.c_str());
  }
  // Pending comes before the subscription: done afterwards, it could wipe out a state reported
  // while the call was waiting.
  pending(true);
  int rc = subscribe_and_wait(this, controller_, "QuorumSubscriber::subscribeGroup");
  if (getClientState() == norq_gscl_V1::GS_IAM_SUBSCRIBED) removeOperation();
  return rc;
}

int QuorumSubscriber::unsubscribeGroup() {
  int rc = unsubscribe_twice(this, controller_);
  // Done after the unsubscribe, so a report that arrived before it does not remain in force.
  pending(true);
  return rc;
}

void QuorumSubscriber::subscribeCb(const peer_grp_subscription_notification_t* n) {
  if (!n) return;
  std::uint32_t t = n->gs_subscription_type;
  // The type is a set of bits; the first match in this chain decides alone, but the state bit is
  // tested separately below.
  if (t & PEER_GRP_SUBSCRIPTION_GS_HAS_DIED) {
    pending(true);
  } else if (t & PEER_GRP_SUBSCRIPTION_DISSOLVED) {
    pending(true);
    retry_.retry();
  } else if ((t & PEER_GRP_SUBSCRIPTION_MEMBERSHIP) && chkdbglevel(8)) {
    debugf(8, "QuorumGroup membership is changed");
  }
  if ((t & PEER_GRP_SUBSCRIPTION_STATE) && n->gs_state_value && n->gs_state_value->gs_state) {
    const peer_grp_state_t* v = n->gs_state_value;
    if (!KZQM_valid_group_state_value(v->gs_state, v->gs_length)) {
      state_ = 1;
      return;
    }
    // The conversion works in place, so it gets a copy and the notification's buffer stays as
    // delivered.
    kz_quorum_group_state_value copy;
    std::memcpy(&copy, v->gs_state, sizeof copy);
    KZQM_convert_to_readable_group_state(&copy);
    // State and owner are both stored before the host is called, so the re-evaluation can read the
    // new pair.
    state_ = copy.quorumstate;
    owner_ = copy.ownernode;
    trace_info(1, "quorum group: state %u owner %d", copy.quorumstate, copy.ownernode);
    if (controller_->host()->hasCurrentDomain()) controller_->host()->updateOpQuorumState();
  }
}

void QuorumSubscriber::delayedErrorCb(const peer_grp_delayed_error_notification_t* n) {
  if (!n) return;
  norq_gscl_V1::GSClient::delayedErrorCb(n);
  trace_info(1, "quorum subscription %s: delayed error %s on %s", getGroupName(),
             norq_gscl::gscl_rc_name(n->gs_delayed_return_code), norq_gscl::gscl_request_type_name(n->gs_protocol_type));
  retry_.delayedError(n->gs_delayed_return_code, "QuorumSubscriber");
}

void QuorumSubscriber::doSubscribe() {
  if (!wanted_.load() || getClientState() == norq_gscl_V1::GS_IAM_SUBSCRIBED) return;
  subscribeGroup();
}

}  // namespace dmg
