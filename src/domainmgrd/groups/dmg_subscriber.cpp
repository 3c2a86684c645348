/*
 * Keeps this node's view of live hosts and adapter addresses in step with the group daemon. A
 * caller subscribes under the controller's lock and waits there, while the notifications arrive
 * through subscribeCb on other threads and update the node-state table, the resources' operational
 * states and the quorum. The address list is shared between those threads and the callers that
 * query it, so mu_ guards it. A dissolved group or a delayed error goes to retry_, whose timed
 * operation comes back through doSubscribe as long as wanted_ is set.
 */
#include "domainmgrd/groups/dmg_subscriber.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Microseconds, spent twice: once on retrying the request and again on waiting for its outcome. At
// 100000 per failed request, the 3600th failure in a row brings the budget to 0 and throws.
constexpr long kBudgetUsec = 360000000L;

}  // namespace

std::string ip_text(const peer_grp_ip_addr& a) {
  // Zeroed first, so a failed conversion yields an empty string. inet_ntop reads the address in
  // network byte order, so gs_ipv4 must be held that way.
  char t[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.gs_ipv4, t, sizeof t);
  return t;
}

void IPAddrMbrshipList::setMembership(const peer_grp_adapter_ip_membership_t* ips) {
  // Cleared before the null checks: a missing list leaves the membership empty instead of keeping
  // the previous addresses.
  addrs_.clear();
  if (!ips || !ips->gs_ip_members) return;
  for (unsigned i = 0; i < ips->gs_count; ++i) addrs_.push_back(ips->gs_ip_members[i].gs_ipv4);
}

int IPAddrMbrshipList::IsInMembership(const char* ipaddr) const {
  if (!ipaddr) return 0;
  for (std::uint32_t a : addrs_) {
    peer_grp_ip_addr x{};
    x.gs_ipv4 = a;
    if (ip_text(x) == ipaddr) return 1;
  }
  return 0;
}

namespace {

int subscribe_and_wait_locked(norq_gscl_V1::GSSubscriber* s, const char* name) {
  long budget = kBudgetUsec;
  int rc;
  // The qualified name makes the base class's method run; DomainMgrSubscriber::subscribeGroup
  // calls this function and would otherwise be entered again. The budget counts the pauses between
  // requests, not the time spent inside them.
  while ((rc = s->norq_gscl_V1::GSSubscriber::subscribeGroup()) != 0) {
    budget -= 100000;
    if (budget <= 0) throw norq_rmf::RMOperError(name, __LINE__, __FILE__, "subscribeGroup", rc);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The wait is bounded too: it holds the controller's lock, and a group
  // daemon that never answers would otherwise keep every join and proposal
  // of this daemon waiting for good.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kBudgetUsec);
  // These start at values that differ from the first pass (type begins at -1, lastType at -2), so
  // the first wait is traced and later ones only when something changed.
  int lastR = -1, lastType = -2, lastState = -1;
  for (;;) {
    timespec t;
    norq_rmf2v::RMSchedule::getCurrentTime(&t);
    // The time is taken afresh on each pass, so every wait gets its own 5 seconds from now.
    t.tv_sec += 5;
    int type = -1;
    norq_gscl_V1::GSWaitForRC r = s->waitForNotification(norq_gscl_V1::GS_TRIGGER_AFTER_CALLBACK, &t, &type);
    int state = s->getClientState();
    if (r != lastR || type != lastType || state != lastState) {
      trace_info(2, "%s: %s wait %d notification %d client state %d", name, s->getGroupName(), static_cast<int>(r), type,
                 state);
      lastR = r;
      lastType = type;
      lastState = state;
    }
    // The client state is looked at before the wait's result: once subscribed, it no longer
    // matters which notification, if any, ended the wait.
    if (state == norq_gscl_V1::GS_IAM_SUBSCRIBED) return 0;
    switch (r) {
      case norq_gscl_V1::GS_WAITFOR_PENDING:
        if (std::chrono::steady_clock::now() >= deadline)
          throw norq_rmf::RMOperError(name, __LINE__, __FILE__, "subscribeGroup time limit", 0);
        continue;
      case norq_gscl_V1::GS_WAITFOR_NOT_REQUESTED:
        trace_info(1, "%s: GS_PROTOCOL_NOT_REQUEST", name);
        return 0;
      case norq_gscl_V1::GS_WAITFOR_NOT_A_MEMBER:
        return 0;
      case norq_gscl_V1::GS_WAITFOR_RECEIVED:
        // A delayed error ends the wait with 0 as well, so 0 means that the outcome is known, not
        // that the subscription stands. Callers that need to know ask getClientState.
        if (type == PEER_GRP_SUBSCRIPTION_NOTIFICATION || type == PEER_GRP_DELAYED_ERROR_NOTIFICATION) return 0;
        trace_info(2, "Notification received, but not subscription nor delayed notificaiton. Continue to wait....");
        continue;
      default:
        throw norq_rmf::RMOperError(name, __LINE__, __FILE__, "GSSubscriber::subscribeGroup Unexpected notification type",
                                    r);
    }
  }
}

}  // namespace

int subscribe_and_wait(norq_gscl_V1::GSSubscriber* s, DomainMgrController* c, const char* name) {
  // Taken outside the try block, so the lock is still held while a failure is traced, and is
  // released as the rethrown exception leaves.
  lockController guard(c);
  try {
    return subscribe_and_wait_locked(s, name);
  } catch (const std::exception& e) {
    trace_error("%s: %s not subscribed: %s", name, s->getGroupName(), e.what());
    throw;
  }
}

int unsubscribe_twice(norq_gscl_V1::GSSubscriber* s, DomainMgrController* c) {
  lockController guard(c);
  int rc = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Checked before each attempt: a client that went idle during the one-second pause counts as
    // unsubscribed without a second request.
    if (s->getClientState() == norq_gscl_V1::GS_IAM_IDLE) return 0;
    rc = s->norq_gscl_V1::GSSubscriber::unsubscribeGroup();
    trace_info(1, "unsubscribe %s: %s", s->getGroupName(), norq_gscl::gscl_rc_name(rc));
    if (rc == 0) return 0;
    if (attempt == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return rc;
}

// For a group with neither of the two names, host_ and adapter_ are both false and subscribeCb
// acts only on the died and dissolved bits. The scheduler is handed over as a function because the
// host returns null until the control point exists.
DomainMgrSubscriber::DomainMgrSubscriber(const char* groupName, std::uint32_t how, DomainMgrController* controller,
                                         NodeStateTable* states)
    : norq_gscl_V1::GSSubscriber(groupName, how), controller_(controller), states_(states),
      host_(std::strcmp(groupName, "HostMembership") == 0), adapter_(std::strcmp(groupName, "allAdapterMembership") == 0),
      retry_("DomainMgrSubscribe", kResubscribeSeconds, [controller] { return controller->host()->scheduler(); },
             [this] { doSubscribe(); }) {}

// The timed operation's body captures this object, so it is cancelled before the members are
// destroyed.
DomainMgrSubscriber::~DomainMgrSubscriber() { removeOperation(); }

int DomainMgrSubscriber::enableSubscribe() {
  wanted_ = true;
  return subscribeGroup();
}

int DomainMgrSubscriber::disableSubscribe() {
  // Cleared before unsubscribing, so a timed doSubscribe that starts meanwhile finds the
  // subscription unwanted and returns.
  wanted_ = false;
  return unsubscribeGroup();
}

int DomainMgrSubscriber::subscribeGroup() {
  {
    // Held for the erase alone. The wait below ends after a callback has run, and subscribeCb
    // needs this mutex on its own thread; keeping it would stall the very notification awaited.
    std::lock_guard<std::mutex> g(mu_);
    ips_.eraseMbrship();
  }
  int rc = subscribe_and_wait(this, controller_, "DomainMgrSubscriber::subscribeGroup");
  if (getClientState() == norq_gscl_V1::GS_IAM_SUBSCRIBED) removeOperation();
  return rc;
}

int DomainMgrSubscriber::unsubscribeGroup() {
  int rc = unsubscribe_twice(this, controller_);
  // After a failed unsubscribe the addresses stay, since the subscription may still be in force.
  if (rc == 0) {
    std::lock_guard<std::mutex> g(mu_);
    ips_.eraseMbrship();
  }
  return rc;
}

void DomainMgrSubscriber::subscribeCb(const peer_grp_subscription_notification_t* n) {
  if (!n) return;
  GroupHost* host = controller_->host();
  // A bit mask: one notification can carry several types, so the tests below follow one another,
  // and only the died bit ends the handling at once.
  std::uint32_t t = n->gs_subscription_type;
  if (t & PEER_GRP_SUBSCRIPTION_GS_HAS_DIED) {
    std::lock_guard<std::mutex> g(mu_);
    ips_.eraseMbrship();
    return;
  }
  if (t & PEER_GRP_SUBSCRIPTION_DISSOLVED) {
    {
      std::lock_guard<std::mutex> g(mu_);
      ips_.eraseMbrship();
    }
    retry_.retry();
  }
  if ((t & PEER_GRP_SUBSCRIPTION_MEMBERSHIP) && host_ && n->gs_full_membership) {
    trace_info(1, "PEER_GRP_SUBSCRIPTION_MEMBERSHIP - Host full membership: %u", n->gs_full_membership->gs_count);
    // The node-state table takes the members even while the node class is
    // not there: the class subscribes while it is being made, before it is
    // published, so the first membership comes ahead of it, and a member not
    // recorded now would read offline until it left and came back.
    bool nodes = host->nodeClassExists();
    if (!nodes) trace_info(1, "pPeerNodeRccp is NULL");
    for (unsigned i = 0; i < n->gs_full_membership->gs_count; ++i) {
      int node = n->gs_full_membership->gs_providers[i]._gs_node_number;
      // When the table returns false for a member, its operational state is not recomputed;
      // without a table every member is.
      if (states_ && !states_->setHostMembership(node)) continue;
      if (nodes && !host->nodeUpdateOpState(node)) trace_info(1, "Cannot find PeerNodeRcp for the node number %d", node);
    }
    // Evaluated from the table, class or not, as after a delta: the members
    // just recorded count for quorum types 0 and 1.
    if (host->hasCurrentDomain()) host->updateOpQuorumState();
  }
  if ((t & PEER_GRP_SUBSCRIPTION_MEMBERSHIP) && adapter_) {
    trace_info(1, "PEER_GRP_SUBSCRIPTION_MEMBERSHIP - Adapter full ip membership: %u",
               n->gs_full_ip_membership ? n->gs_full_ip_membership->gs_count : 0u);
    // Held across both the new list and the interface updates, so a caller of holdMembership sees
    // the two agree.
    std::lock_guard<std::mutex> g(mu_);
    ips_.setMembership(n->gs_full_ip_membership);
    if (!host->interfaceClassExists()) trace_info(1, "pNetWorkInterfaceRccp is NULL");
    else if (n->gs_full_ip_membership)
      for (unsigned i = 0; i < n->gs_full_ip_membership->gs_count; ++i) {
        std::string a = ip_text(n->gs_full_ip_membership->gs_ip_members[i]);
        if (!host->interfaceOpState(a.c_str(), 1)) trace_info(1, "Cannot find NetworkInterfaceRcp for the ip address %s", a.c_str());
      }
  }
  bool join = t & PEER_GRP_SUBSCRIPTION_DELTA_JOIN, leave = t & PEER_GRP_SUBSCRIPTION_DELTA_LEAVE;
  if (!join && !leave) return;
  if (adapter_) {
    trace_info(1, "Adapter changing membership: %s %u", join ? "join" : "leave",
               n->gs_changing_ip_membership ? n->gs_changing_ip_membership->gs_count : 0u);
    if (!host->interfaceClassExists()) {
      trace_info(1, "pNetworInterfaceRccp is NULL");
      return;
    }
    std::lock_guard<std::mutex> g(mu_);
    if (n->gs_changing_ip_membership)
      for (unsigned i = 0; i < n->gs_changing_ip_membership->gs_count; ++i) {
        std::string a = ip_text(n->gs_changing_ip_membership->gs_ip_members[i]);
        // State 1 for an address that joined, 2 for one that left. ips_ is not touched by a delta
        // and keeps the last full list.
        if (!host->interfaceOpState(a.c_str(), join ? 1 : 2))
          trace_info(1, "Cannot find NetworkInterfaceRcp for the ip address [%s]", a.c_str());
      }
    return;
  }
  if (!host_) return;
  bool owner_left = false;
  trace_info(1, "Host changing membership: %s %u", join ? "join" : "leave",
             n->gs_changing_membership ? n->gs_changing_membership->gs_count : 0u);
  // The table follows the members with or without the node class (see the
  // full membership above).
  bool nodes = host->nodeClassExists();
  if (!nodes) trace_info(1, "pPeerNodeRccp is NULL");
  if (n->gs_changing_membership)
    for (unsigned i = 0; i < n->gs_changing_membership->gs_count; ++i) {
      int node = n->gs_changing_membership->gs_providers[i]._gs_node_number;
      if (states_) {
        if (join) states_->setHostMembership(node);
        else states_->unsetHostMembership(node);
      }
      if (nodes && !host->nodeUpdateOpState(node)) trace_info(1, "Cannot find PeerNodeRcp for the node number %d", node);
      // Noted in the loop but acted on after it, when the table already reflects all the
      // departures.
      if (!join && node == host->quorumOwnerNode()) owner_left = true;
    }
  if (host->hasCurrentDomain()) {
    // Example: the quorum type is 3, the owner is node 4, and a leave notice lists nodes 2 and 4.
    // owner_left becomes true and the state is marked pending before updateOpQuorumState evaluates
    // it. A join, or a leave of node 2 alone, goes straight to the evaluation.
    if (!join && owner_left && host->currentQuorumType() == 3) {
      trace_info(1, "the node that owns the outside quorum left");
      host->setQuorumStatePending();
    }
    host->updateOpQuorumState();
  }
}

void DomainMgrSubscriber::delayedErrorCb(const peer_grp_delayed_error_notification_t* n) {
  if (!n) return;
  trace_info(1, "subscription %s: delayed error %s on %s", getGroupName(), norq_gscl::gscl_rc_name(n->gs_delayed_return_code),
             norq_gscl::gscl_request_type_name(n->gs_protocol_type));
  retry_.delayedError(n->gs_delayed_return_code, "DomainMgrSubscriber");
}

int DomainMgrSubscriber::IsIPAddrInMembership(const char* ipaddr) {
  // The mutex is not recursive: a thread that already has the lock from holdMembership must call
  // IsInMembershipHeld instead, or it would block on itself.
  std::lock_guard<std::mutex> g(mu_);
  return ips_.IsInMembership(ipaddr);
}

void DomainMgrSubscriber::doSubscribe() {
  // Both conditions may have changed between scheduling and running: the subscription may have
  // been disabled, or made by another caller.
  if (!wanted_.load() || getClientState() == norq_gscl_V1::GS_IAM_SUBSCRIBED) return;
  subscribeGroup();
}

}  // namespace dmg
