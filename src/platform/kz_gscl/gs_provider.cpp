/*
 * Carries out one provider's requests and keeps its local view of the group in step with the
 * daemon's answers. Requests go to libpeer_grp with the member's token; the answers arrive on
 * dispatch threads, where the free functions find the object through the request's context and
 * call deliver. deliver updates token, state and members first, reports the notification as
 * handled, runs the virtual callback and then reports it again. The state set by joinGroup before
 * its call is what lets deliver recognise the outcome of that join.
 */
#include "platform/kz_gscl/gs_provider.h"

#include <cstring>

#include "platform/kz_gscl/gs_controller.h"

namespace norq_gscl_V1 {

namespace {
// The context was stored as a GSClient pointer, so it must be cast back to that type first and
// only then down to GSProvider; a direct cast from void would skip any pointer adjustment between
// the two.
GSProvider* of(void* ctx) { return static_cast<GSProvider*>(static_cast<GSClient*>(ctx)); }
void on_protocol(const peer_grp_protocol_notification_t* n) {
  if (n->gs_context) of(n->gs_context)->deliver(n);
}
void on_announcement(const peer_grp_announcement_notification_t* n) {
  if (n->gs_context) of(n->gs_context)->deliver(n);
}
void on_merge(const peer_grp_merge_notification_t* n) {
  (void)n;  // merge notifications are never delivered by libpeer_grp
}
// A provider is identified by instance and node number together, since either alone may occur
// twice in a group. A null list names nobody.
bool names(const peer_grp_membership_t* m, const peer_grp_provider_t& p) {
  for (unsigned i = 0; m && i < m->gs_count; ++i)
    if (m->gs_providers[i]._gs_instance_number == p._gs_instance_number &&
        m->gs_providers[i]._gs_node_number == p._gs_node_number)
      return true;
  return false;
}
}  // namespace

GSProvider::GSProvider(const char* groupName, std::int16_t instance, norq_gscl_V3::GSController* controller,
                       const char* localName)
    : GSClient(groupName), instance_(instance), local_name_(localName ? localName : ""), controller_(controller) {
  // Defaults for a join without setGroupAttributes; the fields not set here, such as client
  // version and batch control, stay zero from the member's initializer.
  attrs_.gs_num_phases = PEER_GRP_N_PHASE;
  attrs_.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
  attrs_.gs_group_default_vote = PEER_GRP_VOTE_REJECT;
  attrs_.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
  attrs_.gs_time_limit = 60;
  attrs_.gs_source_reflection_time_limit = 30;
}

GSProvider::~GSProvider() {
  // Ends a membership still open, because the library holds this object as its context. The
  // derived part is already destroyed here, so a class with its own callbacks has to end the
  // membership earlier.
  if (getClientState() != GS_IAM_IDLE) goodbyeGroup();
}

void GSProvider::setGroupAttributes(const peer_grp_group_attributes_t& a) {
  std::lock_guard<std::mutex> lock(mu_);
  attrs_ = a;
  // Copies the name, because the caller's string may be gone by the time of the join; joinGroup
  // points the request at this copy and not at the pointer held in attrs_.
  source_group_ = a.gs_source_group_name ? a.gs_source_group_name : "";
}

void GSProvider::setGroupAttributes(std::uint16_t clientVersion, std::uint16_t batch, std::uint16_t phases,
                                    std::uint16_t sourcePhases, std::uint16_t defaultVote, std::uint16_t merge,
                                    peer_grp_time_limit_t timeLimit, peer_grp_time_limit_t sourceTimeLimit,
                                    const char* sourceGroup) {
  std::lock_guard<std::mutex> lock(mu_);
  attrs_.gs_client_version = clientVersion;
  attrs_.gs_batch_control = batch;
  attrs_.gs_num_phases = phases;
  attrs_.gs_source_reflection_num_phases = sourcePhases;
  attrs_.gs_group_default_vote = defaultVote;
  attrs_.gs_merge_control = merge;
  attrs_.gs_time_limit = timeLimit;
  attrs_.gs_source_reflection_time_limit = sourceTimeLimit;
  source_group_ = sourceGroup ? sourceGroup : "";
}

int GSProvider::joinGroup() {
  std::string name = getGroupName();
  peer_grp_group_attributes_t a;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Works on a copy, so that the pointers to local strings filled in below never get into
    // attrs_.
    a = attrs_;
  }
  a.gs_sizeof_group_attributes = 44;
  a.gs_group_name = name.c_str();
  a.gs_source_group_name = source_group_.empty() ? nullptr : source_group_.c_str();
  peer_grp_join_request_t req;
  req.gs_group_attributes = &a;
  req.gs_provider_instance = instance_;
  req.gs_provider_local_name = local_name_.empty() ? nullptr : local_name_.c_str();
  // One function serves these three callbacks; deliver tells them apart by the notification type.
  req.gs_n_phase_protocol_callback = on_protocol;
  req.gs_protocol_approved_callback = on_protocol;
  req.gs_protocol_rejected_callback = on_protocol;
  req.gs_announcement_callback = on_announcement;
  req.gs_merge_callback = on_merge;
  req.gs_context = static_cast<GSClient*>(this);
  // These three steps come before peer_grp_join because a dispatch thread may handle the answer
  // before that call returns. Setting GS_IAM_JOINING afterwards could overwrite GS_IAM_JOINED, and
  // a late forgetToken could drop the token just adopted.
  noteRequest();
  setState(GS_IAM_JOINING);
  forgetToken();
  peer_grp_token_t t = -1;
  int rc = peer_grp_join(&t, &req);
  if (rc != PEER_GRP_OK) {
    // Back to idle, or the destructor would say goodbye for a join that was refused at once.
    setState(GS_IAM_IDLE);
    return rc;
  }
  setToken(t);
  return 0;
}

int GSProvider::goodbyeGroup() {
  int rc = peer_grp_goodbye(getToken());
  // The local view is cleared whatever the library answered, so the destructor does not repeat the
  // goodbye.
  setState(GS_IAM_IDLE);
  clearMembers();
  return rc;
}

int GSProvider::send_message(const peer_grp_message_request_t* request) {
  // Noted before the call, since the answer may be handled on another thread before the call
  // returns. The other proposals below keep the same order.
  noteRequest();
  return peer_grp_send_message(getToken(), request);
}

int GSProvider::vote(int voteValue, int defaultVote, const peer_grp_state_t* proposedState,
                     const peer_grp_provider_message_t* message) {
  // Unlike the proposals, a vote does not call noteRequest. The default vote comes second here but
  // last in the library's call.
  return peer_grp_vote(getToken(), voteValue, proposedState, message, defaultVote);
}

int GSProvider::changeStateValue(const peer_grp_state_change_request_t* request) {
  noteRequest();
  return peer_grp_change_state_value(getToken(), request);
}

int GSProvider::leaveGroup(const peer_grp_leave_request_t* request) {
  noteRequest();
  return peer_grp_leave(getToken(), request);
}

int GSProvider::expelMembers(const peer_grp_expel_request_t* request) {
  noteRequest();
  return peer_grp_expel(getToken(), request);
}

int GSProvider::change_attributes(const peer_grp_attribute_change_request_t* request) {
  noteRequest();
  return peer_grp_change_attributes(getToken(), request);
}

void GSProvider::nPhaseCb(const peer_grp_n_phase_notification_t*) {}
void GSProvider::approvedCb(const peer_grp_approved_notification_t*) {}
void GSProvider::rejectedCb(const peer_grp_rejected_notification_t*) {}
void GSProvider::announcementCb(const peer_grp_announcement_notification_t*) {}
void GSProvider::mergeCb(const peer_grp_merge_notification_t*) {}

void GSProvider::deliver(const peer_grp_protocol_notification_t* n) {
  // Must come first: the look-up below and a vote from inside the callback both use the member's
  // token.
  adoptToken(n->gs_provider_token);
  // The library's own view first, so that a callback sees it.
  peer_grp_provider_t me{};
  // Asks for this provider's own identity, needed to tell its own departure from another member's.
  // If the look-up fails, a departure is treated as another's and the state stays.
  bool have_me = peer_grp_get_provider_id(getToken(), &me) == PEER_GRP_OK;
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  if (n->gs_notification_type == PEER_GRP_APPROVED_NOTIFICATION && p) {
    // The full list goes in before the changes below, or it would overwrite them.
    if (p->gs_current_providers) setMembers(p->gs_current_providers);
    bool leaving = n->gs_protocol_type == PEER_GRP_LEAVE || n->gs_protocol_type == PEER_GRP_FAILURE_LEAVE ||
                   n->gs_protocol_type == PEER_GRP_EXPEL || n->gs_protocol_type == PEER_GRP_CAST_OUT;
    if (n->gs_protocol_type == PEER_GRP_JOIN) addMembers(p->gs_changing_providers);
    if (leaving) removeMembers(p->gs_changing_providers);
    // Only a pending join moves the state, so the approved join of a further provider later on
    // leaves it alone.
    if (n->gs_protocol_type == PEER_GRP_JOIN && getClientState() == GS_IAM_JOINING) setState(GS_IAM_JOINED);
    if (leaving && have_me && names(p->gs_changing_providers, me)) {
      setState(GS_IAM_IDLE);
      clearMembers();
    }
  } else if (n->gs_notification_type == PEER_GRP_REJECTED_NOTIFICATION && n->gs_protocol_type == PEER_GRP_JOIN &&
             getClientState() == GS_IAM_JOINING) {
    setState(GS_IAM_IDLE);
  }
  noteHandled(n->gs_notification_type, false);
  // The destructor reports the end of the callback even when the callback throws, so a thread
  // waiting with GS_TRIGGER_AFTER_CALLBACK is still told while the exception travels on to
  // dispatch.
  struct After {
    GSProvider* self;
    int type;
    ~After() { self->noteHandled(type, true); }
  } after{this, n->gs_notification_type};
  switch (n->gs_notification_type) {
    case PEER_GRP_N_PHASE_NOTIFICATION: nPhaseCb(n); break;
    case PEER_GRP_APPROVED_NOTIFICATION: approvedCb(n); break;
    case PEER_GRP_REJECTED_NOTIFICATION: rejectedCb(n); break;
    default: break;
  }
}

void GSProvider::deliver(const peer_grp_announcement_notification_t* n) {
  adoptToken(n->gs_provider_token);
  // The summary code is a set of bits, so this one is masked out. With the daemon gone the member
  // becomes idle before announcementCb runs, and the callback already sees an empty membership.
  if (n->gs_summary_code & PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY) {
    setState(GS_IAM_IDLE);
    clearMembers();
  }
  noteHandled(n->gs_notification_type, false);
  struct After {
    GSProvider* self;
    int type;
    ~After() { self->noteHandled(type, true); }
  } after{this, n->gs_notification_type};
  announcementCb(n);
}

}  // namespace norq_gscl_V1
