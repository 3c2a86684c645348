/*
 * Keeps a group client's name, state, token and member list, and lets threads wait for
 * notifications. One mutex guards all of it. noteRequest records the current counters, noteHandled
 * raises them and wakes waiters, and waitForNotification compares the two. The mutex is not
 * recursive, so methods that call other locking methods, such as delayedErrorCb, must run without
 * holding it.
 */
#include "platform/kz_gscl/gs_client.h"

#include <algorithm>
#include <chrono>

namespace norq_gscl_V1 {

namespace {
// Instance and node number together identify a provider; adding and removing members both rely on
// this test.
bool same(const peer_grp_provider_t& a, const peer_grp_provider_t& b) {
  return a._gs_instance_number == b._gs_instance_number && a._gs_node_number == b._gs_node_number;
}
}  // namespace

GSClient::GSClient(const char* groupName) : name_(groupName ? groupName : "") {}
GSClient::~GSClient() = default;

void GSClient::setGroupName(const char* name) {
  std::lock_guard<std::mutex> lock(mu_);
  name_ = name ? name : "";
}

GSClientState GSClient::getClientState() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

peer_grp_token_t GSClient::getToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}

void GSClient::forgetToken() { setToken(-1); }

// A negative token means none is held, so the first one adopted stays until setToken or
// forgetToken changes it.
void GSClient::adoptToken(peer_grp_token_t t) {
  std::lock_guard<std::mutex> lock(mu_);
  if (token_ < 0) token_ = t;
}

void GSClient::setToken(peer_grp_token_t t) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = t;
}

void GSClient::setState(GSClientState s) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = s;
}

unsigned GSClient::getMemberCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<unsigned>(members_.size());
}

int GSClient::getMemberAt(unsigned index, peer_grp_provider_t* provider) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= members_.size() || !provider) return PEER_GRP_BAD_PARAMETER;
  *provider = members_[index];
  return PEER_GRP_OK;
}

void GSClient::getMembers(GSMembershipList& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  out.list() = members_;
}

// Replaces the list as given, without the duplicate check of addMembers; null leaves the list as
// it was.
void GSClient::setMembers(const peer_grp_membership_t* m) {
  if (!m) return;
  std::lock_guard<std::mutex> lock(mu_);
  members_.assign(m->gs_providers, m->gs_providers + m->gs_count);
}

void GSClient::addMembers(const peer_grp_membership_t* m) {
  if (!m) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (unsigned i = 0; i < m->gs_count; ++i) {
    const peer_grp_provider_t& p = m->gs_providers[i];
    // The search covers members added earlier in this loop, so a provider listed twice in `m` is
    // added once.
    if (std::none_of(members_.begin(), members_.end(), [&](const peer_grp_provider_t& x) { return same(x, p); }))
      members_.push_back(p);
  }
}

void GSClient::removeMembers(const peer_grp_membership_t* m) {
  if (!m) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (unsigned i = 0; i < m->gs_count; ++i) {
    const peer_grp_provider_t& p = m->gs_providers[i];
    members_.erase(std::remove_if(members_.begin(), members_.end(), [&](const peer_grp_provider_t& x) { return same(x, p); }),
                   members_.end());
  }
}

void GSClient::clearMembers() {
  std::lock_guard<std::mutex> lock(mu_);
  members_.clear();
}

// Takes the counters as a baseline: notifications counted before this call do not satisfy the next
// wait.
void GSClient::noteRequest() {
  std::lock_guard<std::mutex> lock(mu_);
  requested_ = true;
  handled_before_ = handled_;
  seen_before_ = seen_;
}

// Called with `after` false before a callback runs and true once it has finished; the two counters
// serve the two wait triggers.
void GSClient::noteHandled(int type, bool after) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (after) {
      ++handled_;
      last_type_ = type;
    } else {
      ++seen_;
    }
  }
  cv_.notify_all();
}

GSWaitForRC GSClient::waitForNotification(GSWaitForTrigger trigger, const timespec* deadline, int* notificationType) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!requested_) return state_ == GS_IAM_IDLE ? GS_WAITFOR_NOT_A_MEMBER : GS_WAITFOR_NOT_REQUESTED;
  // A finished callback also satisfies the earlier trigger. Comparing counters rather than a flag
  // means a notification that arrives before the wait starts is not lost.
  auto done = [&] {
    return trigger == GS_TRIGGER_AFTER_CALLBACK ? handled_ > handled_before_ : seen_ > seen_before_ || handled_ > handled_before_;
  };
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The deadline is an absolute wall-clock time: for 10.2 s at 9.7 s this is 1000 - 500 = 500 ms.
  // A null or past deadline gives no waiting, just a check.
  long long ms = deadline ? (deadline->tv_sec - now.tv_sec) * 1000LL + (deadline->tv_nsec - now.tv_nsec) / 1000000LL : 0;
  // The mutex is released during the wait so that noteHandled can get in. On a timeout the request
  // stays pending and can be waited for again.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), done)) return GS_WAITFOR_PENDING;
  // A phase of a protocol in progress leaves the request pending: the next
  // wait waits for what follows it.
  if (last_type_ == PEER_GRP_N_PHASE_NOTIFICATION) {
    // Moves the baseline forward so that the next wait needs a newer notification.
    handled_before_ = handled_;
    seen_before_ = seen_;
  } else {
    requested_ = false;
  }
  if (notificationType) *notificationType = last_type_;
  return GS_WAITFOR_RECEIVED;
}

void GSClient::delayedErrorCb(const peer_grp_delayed_error_notification_t* n) {
  // A failed join or subscription means there is no membership, so state and list are reset;
  // errors of other protocols change nothing.
  if (n && (n->gs_protocol_type == PEER_GRP_JOIN || n->gs_protocol_type == PEER_GRP_SUBSCRIPTION)) {
    setState(GS_IAM_IDLE);
    clearMembers();
  }
}

void GSClient::noteError(const peer_grp_delayed_error_notification_t* n) {
  noteHandled(PEER_GRP_DELAYED_ERROR_NOTIFICATION, false);
  try {
    delayedErrorCb(n);
  } catch (...) {
    // Counted even when the callback throws, otherwise a thread waiting for its completion would
    // sit there until the deadline.
    noteHandled(PEER_GRP_DELAYED_ERROR_NOTIFICATION, true);
    throw;
  }
  noteHandled(PEER_GRP_DELAYED_ERROR_NOTIFICATION, true);
}

}  // namespace norq_gscl_V1
