/*
 * Carries this node's requests to the group and acts on the group's answers. joinGroup and
 * send_message_proposal hold the controller's lock, start a protocol and wait in
 * waitForProtocolComplete; the callbacks, on the dispatch threads, carry out what was approved and
 * post the outcome of an own message through noteOwnOutcome. Callbacks must therefore not take the
 * controller's lock. Errors travel separately: a callback leaves the first one in pending_, and
 * the waiting requester throws it from raisePending. Node states are kept in states_ and sent to
 * the group by a scheduled operation.
 */
#include "domainmgrd/groups/dmg_provider.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"
#include "domainmgrd/groups/gs_tuning.h"
#include "domainmgrd/groups/segment_trace.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/norq_rmf/rm_error_list.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// A domain whose active version is this one or lower is sent no node-state message (see
// broadcastNodeState).
constexpr norq_version_t kNodeStateVersion = kVer2_3_0_9;

timespec after_seconds(int s) {
  timespec t;
  norq_rmf2v::RMSchedule::getCurrentTime(&t);
  t.tv_sec += s;
  return t;
}

std::int32_t provider_word(const peer_grp_provider_t& p) { return peer_grp_provider_id(p); }

void stubBcastNodeState(void* token) { static_cast<DomainMgrProvider*>(token)->broadcastNodeState(); }

}  // namespace

DomainMgrProvider::DomainMgrProvider(const char* groupName, short instance, DomainMgrController* controller)
    : norq_gscl_V1::GSProvider(groupName, instance, controller), controller_(controller), host_(controller->host()) {
  setGroupAttributes(0, PEER_GRP_BATCH_BOTH, PEER_GRP_N_PHASE, PEER_GRP_1_PHASE, PEER_GRP_VOTE_REJECT,
                     PEER_GRP_DISSOLVE_MERGE, 0, 0);
}

DomainMgrProvider::~DomainMgrProvider() {
  // The scheduled broadcast holds this object as its token, so it is taken back before anything
  // else is released.
  removeBcastSchedOperation();
  releaseHeldVerUpd();
  cu_rel_error_1(takePending());
}

// ---------------------------------------------------------------- errors

void DomainMgrProvider::setPendingIfNone(const cu_error_t* e) {
  if (!e) return;
  std::lock_guard<std::mutex> g(err_mu_);
  // The first error wins: later ones are dropped until takePending empties the slot. A copy is
  // stored, so the caller still releases its own object.
  if (!pending_) pending_ = norq_base::cu_copy_error(e);
}

void DomainMgrProvider::setPendingIfNone(const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  setPendingIfNone(err);
  cu_rel_error_1(err);
}

// Hands ownership to the caller and empties the slot under the lock, so two callers can never get
// the same object.
cu_error_t* DomainMgrProvider::takePending() {
  std::lock_guard<std::mutex> g(err_mu_);
  cu_error_t* e = pending_;
  pending_ = nullptr;
  return e;
}

void DomainMgrProvider::raisePending() {
  cu_error_t* e = takePending();
  if (!e) return;
  norq_base::CErrorException x("DomainMgrProvider", __LINE__, __FILE__, e);
  cu_rel_error_1(e);
  throw x;
}

// ---------------------------------------------------------------- requests

int DomainMgrProvider::goodbyeGroup() { return GSProvider::goodbyeGroup(); }

// Starts the join again, a second apart, while the wait reports a collision or a refusal by
// default. It returns only after a join that ended with 0; everything else leaves as an exception.
int DomainMgrProvider::joinGroup() {
  lockController guard(controller_);
  int own = host_->localNodeNumber();
  own_node_ = own;
  states_.setMembership(own);
  states_.resetForJoin(own, !host_->tavConnected(), host_->hasCurrentDomain() && host_->currentHasCritRsrc());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJoinLimitSeconds);
  int rc = 0;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      // Bounded (see the class's header): the join holds the controller's lock
      // on the state-change thread, and a group daemon that never lets it
      // through would otherwise hold every later start and stop for good.
      if (std::chrono::steady_clock::now() >= deadline)
        throw norq_rmf::RMOperError("DomainMgrProvider::joinGroup", __LINE__, __FILE__, "joinGroup time limit", rc);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Read anew for each attempt, because the connection may have changed while the last one
    // waited.
    states_.setTAVDisconnected(own, !host_->tavConnected());
    try {
      rc = GSProvider::joinGroup();
      int w = 1;
      if (rc == 0) {
        // A return code of 0 only means that the request was taken; whether the node is in the
        // group comes from the wait.
        w = waitForProtocolComplete(1);
      } else if (rc == PEER_GRP_NO_INIT) {
        host_->exitAndRestart(0, DOMAINMGR_EXIT_GS_ER, nullptr, 0, 1);
      } else {
        DMGException("DomainMgrProvider::joinGroup", __LINE__, __FILE__, 13, kMsgJoinError,
                     norq_gscl::gscl_rc_name(rc));
      }
      raisePending();
      if (w == 0) break;
    } catch (...) {
      // A leftover error would otherwise be thrown by the next, unrelated request.
      cu_rel_error_1(takePending());
      throw;
    }
  }
  tuneGroupDaemon(*controller_, gsTuningSource(*host_), DOMGR_GS_SAME_TYPE_RESPONSIVENESS, GSTuningApply::kLiveIfGroups);
  return rc;
}

// Builds the message and proposes it until the wait returns 0; failures are thrown. `payload` may
// be null for a configuration update, which then takes the host's collected updates, and it is
// ignored for a node-state message.
int DomainMgrProvider::send_message_proposal(std::int32_t request, int totalLen, const unsigned char* payload,
                                             int waiveQuorum) {
  lockController guard(controller_);
  // Each retry takes 100000 microseconds off the budget, the 100 ms it sleeps, and a wait that
  // ends with anything but a collision refills it. Once it is used up, a collision returned
  // directly by send_message is thrown as an error.
  long budget = kRetryBudgetUsec;
  int rc = 0;
  try {
    for (bool first = true;; first = false) {
      // Built again for each attempt: another member's proposal may have been approved in between,
      // and the retry has to carry the updates or state bits as they are now.
      std::vector<unsigned char> body;
      if (is_config_update_request(request) && !payload) {
        norq_rmf2v::RMVerUpd* vu = host_->obtainVerUpd();
        unsigned char* buf = nullptr;
        unsigned len = 0;
        try {
          vu->getUpdates(&buf, &len);
        } catch (...) {
          // Released on the failing path too, so that each obtainVerUpd is matched by one
          // releaseVerUpd.
          host_->releaseVerUpd();
          throw;
        }
        host_->releaseVerUpd();
        if (buf) body.assign(buf, buf + len);
        std::free(buf);
      } else if (request == InformNodeStateChange) {
        int own = own_node_.load();
        states_.setTAVDisconnected(own, !host_->tavConnected());
        body.push_back(states_.ownBits(own));
      } else if (payload && totalLen > 0) {
        body.assign(payload, payload + totalLen);
      }
      // Every receiver refuses a message past this size (its bound against a
      // peer's segments that claim any length): one that all would refuse is
      // not proposed.
      if (body.size() > static_cast<std::size_t>(kMaxPayloadSize))
        throw norq_rmf::RMOperError("DomainMgrProvider::send_message_proposal", __LINE__, __FILE__,
                                    "payload too large", static_cast<int>(body.size()));
      groupMessage_hdr_t h = first_segment_header(request, static_cast<std::int32_t>(body.size()), waiveQuorum);
      // endPos is inclusive, so endPos + 1 bytes go into the first segment; an end of -1 means
      // none.
      std::vector<unsigned char> seg = build_segment(h, body.data(), static_cast<std::size_t>(h.endPos + 1));
      recordBuffer(h, body.data(), static_cast<std::size_t>(h.endPos + 1), msg_request_name(request).c_str());
      {
        std::lock_guard<std::mutex> g(send_mu_);
        // The move comes after build_segment and recordBuffer because both read `body`; `seg` is a
        // buffer of its own and stays valid for the request below.
        sender_ = std::move(body);
        sent_ = h;
      }
      if (!first) {
        budget -= 100000;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      peer_grp_message_request_t m;
      m.gs_num_phases = is_one_phase_request(request) ? PEER_GRP_1_PHASE : PEER_GRP_N_PHASE;
      m.gs_time_limit = kProtocolTimeLimit;
      m.gs_message.gs_length = static_cast<unsigned>(seg.size());
      m.gs_message.gs_message = reinterpret_cast<const char*>(seg.data());
      {
        // Cleared before the message is sent: a dispatch thread may post the outcome before
        // send_message returns, and clearing it afterwards would lose it and leave the wait to run
        // into its limit.
        std::lock_guard<std::mutex> g(outcome_mu_);
        own_outcome_ = kNoOutcome;
        own_approving_ = false;
      }
      rc = send_message(&m);
      int w = 1;
      if (rc == 0) {
        w = waitForProtocolComplete(0);
        if (w != 1) budget = kRetryBudgetUsec;
      } else if (rc == PEER_GRP_COLLIDE && budget > 0) {
        // Another protocol was running already, so nothing was started and there is nothing to
        // wait for; the loop sends again.
        w = 1;
      } else if (getClientState() == norq_gscl_V1::GS_IAM_IDLE) {
        DMGException("DomainMgrProvider::send_message_proposal", __LINE__, __FILE__, 14, kMsgGoingOffline);
      } else {
        throw norq_rmf::RMOperError("DomainMgrRmcp::send_message", __LINE__, __FILE__,
                                    "GSProvider::send_message error ", rc);
      }
      // A voter's explicit refusal ends the wait with 0, just as an approval does. The error that
      // rejectedCb left pending tells them apart, so it has to be thrown before `w` is tested.
      raisePending();
      if (w == 0) break;
    }
  } catch (...) {
    // Neither the pending error nor the kept body may outlive the failed request.
    cu_rel_error_1(takePending());
    std::lock_guard<std::mutex> g(send_mu_);
    sender_.clear();
    throw;
  }
  std::lock_guard<std::mutex> g(send_mu_);
  sender_.clear();
  return rc;
}

void DomainMgrProvider::noteOwnOutcome(Outcome o, std::uint32_t summary) {
  {
    // Outcome and summary are set under one lock, so the waiter never pairs an outcome with an
    // older summary.
    std::lock_guard<std::mutex> g(outcome_mu_);
    own_outcome_ = o;
    own_summary_ = summary;
  }
  outcome_cv_.notify_all();
}

// 1: the proposal collided and is sent again.
int DomainMgrProvider::delayedErrorResult() {
  // delayedErrorCb stores this code before it posts the outcome, so a wait for an own message that
  // was woken by it reads the matching one.
  int rc = last_delayed_rc_.load();
  if (rc == PEER_GRP_COLLIDE || rc == PEER_GRP_DUPLICATE_INSTANCE_NUMBER) return 1;
  throw norq_rmf::RMOperError("DomainMgrProvider::waitForProtocolComplete", __LINE__, __FILE__,
                              "Unexpected delayer return code", rc);
}

// 0: refused by a voter (its error is pending); 2: refused by default.
int DomainMgrProvider::rejectionResult(std::uint32_t s) {
  const char* fn = "DomainMgrProvider::waitForProtocolComplete";
  if (s & PEER_GRP_EXPLICIT_REJECT) return 0;
  if (!(s & PEER_GRP_DEFAULT_REJECT))
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__,
                                "Unexpected rejected notification - neither DEFAULT REJECT nor EXPLICIT REJECT",
                                static_cast<int>(s));
  // A protocol that ran out of time is reported as an error and not proposed again, unlike the
  // plain refusal by default below.
  if (s & PEER_GRP_TIME_LIMIT_EXCEEDED)
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Time limit exceeded", static_cast<int>(s));
  // The caller runs raisePending before it looks at the result; an error left here would end the
  // request instead of letting a result of 2 repeat it.
  cu_rel_error_1(takePending());
  return 2;
}

// Returns 0 when the protocol is over, 1 after a collision and 2 after a refusal by default; the
// callers repeat the request on 1 and 2. An own message is awaited on outcome_cv_, a join through
// the library's notification wait.
int DomainMgrProvider::waitForProtocolComplete(int waitForJoin) {
  // Bounded (see the class's header): the caller holds the controller's
  // lock, and an outcome that never comes would hold every later proposal,
  // subscription and stop of the domain for good.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProtocolWaitSeconds);
  const char* fn = "DomainMgrProvider::waitForProtocolComplete";
  if (waitForJoin == 0) {
    // Only the end of this node's own proposal answers it: the approval of
    // another member's proposal may come first.
    std::unique_lock<std::mutex> g(outcome_mu_);
    for (;;) {
      // The predicate makes an outcome posted before the wait count as well. The five-second
      // slices exist only to look at the client state and the deadline in between; a posted
      // outcome wakes the wait at once.
      if (outcome_cv_.wait_for(g, std::chrono::seconds(5), [&] { return own_outcome_ != kNoOutcome; })) break;
      if (getClientState() == norq_gscl_V1::GS_IAM_IDLE) {
        // Out of the group with the proposal open. An approval that makes
        // the node leave (its own stop) has come and is carried out: that
        // is the answer, not waited for to its end, since taking the node
        // offline may wait for the peer-domain class's lock, which a holder
        // keeps while it waits for the controller's lock this caller holds.
        // With no approval, whether the group took the proposal is unknown,
        // and an answer of success would tell a caller a change was made
        // that may not have been.
        if (outcome_cv_.wait_for(g, std::chrono::seconds(2),
                                 [&] { return own_outcome_ != kNoOutcome || own_approving_; }))
          break;
        DMGException(fn, __LINE__, __FILE__, 14, kMsgGoingOffline);
      }
      if (std::chrono::steady_clock::now() >= deadline)
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Time limit exceeded", kProtocolWaitSeconds);
    }
    // Copied while the lock is held, then unlocked, so that the result functions, which may throw
    // or release errors, run without it.
    Outcome o = own_outcome_;
    std::uint32_t s = own_summary_;
    g.unlock();
    switch (o) {
      case kOwnDelayedError: return delayedErrorResult();
      case kOwnRejected: return rejectionResult(s);
      // Reached for kOwnApproved, and for kNoOutcome when own_approving_ alone ended the wait.
      default: return 0;
    }
  }
  for (;;) {
    timespec t = after_seconds(5);
    int type = -1;
    norq_gscl_V1::GSWaitForRC r = waitForNotification(norq_gscl_V1::GS_TRIGGER_AFTER_CALLBACK, &t, &type);
    norq_gscl_V1::GSClientState st = getClientState();
    // The state is tested before the notification: once the node is joined that is the answer,
    // even if the approval came before this wait began or the wait saw something else.
    if (waitForJoin == 1 && st == norq_gscl_V1::GS_IAM_JOINED) return 0;
    switch (r) {
      case norq_gscl_V1::GS_WAITFOR_PENDING:
        if (std::chrono::steady_clock::now() >= deadline)
          throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Time limit exceeded", kProtocolWaitSeconds);
        continue;
      case norq_gscl_V1::GS_WAITFOR_NOT_REQUESTED:
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "GS_PROTOCOL_NOT_REQUEST", r);
      case norq_gscl_V1::GS_WAITFOR_NOT_A_MEMBER:
        return 0;
      case norq_gscl_V1::GS_WAITFOR_RECEIVED:
        break;
      default:
        throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Unexpected notification type from GSProvider", r);
    }
    switch (type) {
      case PEER_GRP_APPROVED_NOTIFICATION:
      case PEER_GRP_ANNOUNCEMENT_NOTIFICATION:
        return 0;
      case PEER_GRP_DELAYED_ERROR_NOTIFICATION: return delayedErrorResult();
      case PEER_GRP_REJECTED_NOTIFICATION: return rejectionResult(last_summary_.load());
      default:
        // The deadline is tested here too, since a steady run of other notifications would never
        // reach the pending case above.
        if (std::chrono::steady_clock::now() >= deadline)
          throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "Time limit exceeded", kProtocolWaitSeconds);
        continue;
    }
  }
}

// ---------------------------------------------------------------- votes (dmg_provider_votes.cpp)

bool DomainMgrProvider::isProposer(const peer_grp_protocol_notification_t* n) const {
  // -1 stands for no id, so no proposal counts as this node's own while provider_id_ holds it.
  return n->gs_proposal && provider_word(n->gs_proposal->gs_proposed_by) == provider_id_.load() &&
         provider_id_.load() != -1;
}

// ---------------------------------------------------------------- outcomes

void DomainMgrProvider::approvedCb(const peer_grp_approved_notification_t* n) {
  if (!n) return;
  // This only says that the approval has come. The waiter relies on it just when the client is
  // already idle; the full outcome is posted at the end, after the change has been carried out.
  if (n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE && isProposer(n)) {
    {
      std::lock_guard<std::mutex> g(outcome_mu_);
      own_approving_ = true;
    }
    outcome_cv_.notify_all();
  }
  trace_info(2, "approvedCb %s summary 0x%x", norq_gscl::gscl_request_type_name(n->gs_protocol_type), n->gs_summary_code);
  recordMembership(n->gs_proposal);
  // Caught here because an exception that leaves a callback ends the daemon in
  // DomainMgrGroupThread::run.
  try {
    switch (n->gs_protocol_type) {
      case PEER_GRP_JOIN:
      case PEER_GRP_FAILURE_LEAVE:
      case PEER_GRP_LEAVE:
        approvedMembership(n);
        break;
      case PEER_GRP_PROVIDER_MESSAGE: approvedMessage(n); break;
      default: break;
    }
  } catch (const std::exception& e) {
    trace_error("approvedCb: %s", e.what());
  }
  // The record is emptied before the outcome is posted: the woken proposer may send its next
  // message at once, and the approved one must not still be in hand then.
  reader_.reset();
  if (n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE && isProposer(n)) noteOwnOutcome(kOwnApproved, n->gs_summary_code);
}

void DomainMgrProvider::approvedMembership(const peer_grp_approved_notification_t* n) {
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  if (n->gs_protocol_type == PEER_GRP_JOIN) {
    peer_grp_provider_t me{};
    // Asked on every approved join, another member's too; the question is about the own token, so
    // the answer names this node each time.
    if (peer_grp_get_provider_id(getToken(), &me) == PEER_GRP_OK) {
      provider_id_ = provider_word(me);
      own_node_ = me._gs_node_number;
    } else if (p) {
      provider_id_ = provider_word(p->gs_proposed_by);
    }
  }
  // After leaving there is no leader, and the node table is left as it stands.
  if (getClientState() != norq_gscl_V1::GS_IAM_JOINED) {
    leader_ = -1;
    return;
  }
  peer_grp_provider_t first{};
  // The member at position 0 counts as the leader. Comparing it with leader_ keeps the host calls
  // below to real changes, however many members join or leave.
  if (getMemberAt(0, &first) == 0 && first._gs_node_number != leader_.load()) {
    leader_ = first._gs_node_number;
    if (host_->hasCurrentDomain() && host_->currentOpState() == 1) host_->newGroupLeader(leader_.load());
    host_->retryPubKeyDetection();
  }
  if (!p) return;
  bool join = n->gs_protocol_type == PEER_GRP_JOIN;
  int own = own_node_.load();
  // While the table does not hold the own node, a join takes the whole list of current providers,
  // so that members who came earlier are entered as well. Otherwise the changing ones are enough.
  const peer_grp_membership_t* list =
      join && !states_.testMembership(own) && p->gs_current_providers ? p->gs_current_providers : p->gs_changing_providers;
  for (unsigned i = 0; list && i < list->gs_count; ++i) {
    int node = list->gs_providers[i]._gs_node_number;
    if (join) states_.setMembership(node);
    else states_.unsetMembership(node);
    {
      // A goodbye or a leave is the member's own (its part was stopped); a
      // lost host or a cut network is not.
      std::uint32_t why = n->gs_protocol_type == PEER_GRP_LEAVE ? std::uint32_t{PEER_GRP_VOLUNTARY_LEAVE} : 0u;
      // The leave details may be missing or cover fewer members than the list; a member without
      // them is judged by the protocol type alone.
      if (!join && p->gs_leave_info && i < p->gs_leave_info->gs_count && p->gs_leave_info->gs_leave_info)
        why |= p->gs_leave_info->gs_leave_info[i].gs_voluntary_or_failure;
      // A failure leave marked with a goodbye counts as the member's own stop; the same with
      // PEER_GRP_HOST_FAILURE added does not, because a lost host outweighs the other bits.
      const bool own = (why & (PEER_GRP_VOLUNTARY_LEAVE | PEER_GRP_PROVIDER_SAID_GOODBYE)) != 0 &&
                       (why & (PEER_GRP_HOST_FAILURE | PEER_GRP_NETWORK_SUNDERED)) == 0;
      std::lock_guard<std::mutex> g(left_mu_);
      if (!join && own) left_by_stop_.insert(node);
      else left_by_stop_.erase(node);
    }
    host_->nodeUpdateOpState(node);
  }
  if (join && host_->hasCurrentDomain() && host_->currentOpState() == 1) {
    // With the last state sent set to 0, broadcastNodeState finds a difference and repeats any
    // non-zero bits for the newcomer. The delay of five seconds lets several joins share one
    // message, since each call replaces the pending one.
    states_.setLastSent(0);
    schedBcastNodeState(0, 0);
  }
}

bool DomainMgrProvider::leftByStop(int node) const {
  std::lock_guard<std::mutex> g(left_mu_);
  return left_by_stop_.count(node) != 0;
}

void DomainMgrProvider::approvedMessage(const peer_grp_approved_notification_t* n) {
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  SegmentReader one;
  const SegmentReader* r = &reader_;
  bool updated = p && (p->gs_whats_changed & PEER_GRP_UPDATED_PROVIDER_MESSAGE) && p->gs_provider_message &&
                 p->gs_provider_message->gs_length > 0;
  // A one-phase proposal brings its single segment with the approval, so it is read here into a
  // reader of its own; a message of several phases has been gathered in reader_ by now.
  if (p && p->gs_phase_info.gs_num_phases == PEER_GRP_1_PHASE) {
    if (!p->gs_provider_message ||
        one.accept(reinterpret_cast<const unsigned char*>(p->gs_provider_message->gs_message),
                   p->gs_provider_message->gs_length) == SegmentReader::kMalformed) {
      trace_error("approved one-phase message without a well-formed segment");
      return;
    }
    r = &one;
  }
  if (!r->active()) {
    trace_error("approval of a message that was never received");
    return;
  }
  bool proposer = isProposer(n);
  std::int32_t req = r->request();
  try {
    switch (req) {
      case StopDomainRequest:
      case StopDomainRequest_Force:
        // The goodbye can turn the client idle while the proposer still waits, which is the case
        // waitForProtocolComplete accepts own_approving_ for.
        goodbyeGroup();
        host_->offlineNode(0, {});
        break;
      case RemoveDomainRequest:
      case RemoveDomainRequest_Force: {
        std::vector<peer_grp_provider_t> members;
        peer_grp_provider_t m0{}, m1{};
        // Only the members at the first two positions pass the list on, the others an empty one.
        // It is read before the goodbye, while this node still belongs to the group.
        bool lead = (getMemberAt(0, &m0) == 0 && m0._gs_node_number == own_node_.load()) ||
                    (getMemberAt(1, &m1) == 0 && m1._gs_node_number == own_node_.load());
        if (lead) {
          norq_gscl_V1::GSMembershipList l;
          getMembers(l);
          members = l.list();
        }
        goodbyeGroup();
        host_->offlineNode(1, members);
        break;
      }
      case StopNodeRequest:
      case StopNodeRequest_Force: {
        if (r->payload().empty()) break;
        int node = -1;
        std::string name;
        if (!decode_stop_request_message(r->payload().data(), r->payload().size(), &node, &name) || name.empty()) {
          trace_info(1, "NULL TargetNodeName");
          break;
        }
        // Every member gets the approval, but only the node named in it leaves the group and goes
        // offline.
        if (node == own_node_.load()) {
          goodbyeGroup();
          host_->offlineNode(0, {});
        }
        break;
      }
      case UpdateConfigRequest_WithTopology:
      case UpdateConfigRequest_WithTopology_Reconstruct: host_->changeApproved(r->payload(), true, controller_); break;
      case UpdateConfigRequest_NoTopology: host_->changeApproved(r->payload(), false, controller_); break;
      case InformOpQuorumState:
        if (updated) approvedQuorumState(*r);
        break;
      case InformNodeStateChange: approvedNodeState(n, *r); break;
      default: trace_error("Unexpected message request %d", req); break;
    }
  } catch (const std::exception& e) {
    // For these requests the waiting proposer is to throw the failure, so it is left pending
    // before approvedCb posts the outcome. For the others it is only traced.
    if (proposer && (req == StopDomainRequest || req == RemoveDomainRequest || req == StopNodeRequest ||
                     req == StopDomainRequest_Force || req == RemoveDomainRequest_Force || req == StopNodeRequest_Force))
      setPendingIfNone(e);
    trace_error("approvedCb %s: %s", msg_request_name(req).c_str(), e.what());
  }
}

void DomainMgrProvider::approvedQuorumState(const SegmentReader& r) {
  if (!host_->hasCurrentDomain() || r.payload().size() < 4) return;
  unsigned qt = host_->currentQuorumType();
  if (!(qt == 2 || qt == 3 || host_->hostMembershipState() == 0)) return;
  const unsigned char* b = r.payload().data();
  // The payload is still in the sender's order, and lastHeader() already has its order bit
  // rewritten, so the flag as received decides. The bytes 2, 0, 0, 0 with the bit set and 0, 0, 0,
  // 2 without it both give 2.
  bool little = (r.receivedFlag() & kFlagLittleEndian) != 0;
  std::uint32_t v = little ? (std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                              std::uint32_t{b[3]} << 24)
                           : (std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
                              std::uint32_t{b[0]} << 24);
  // The state is 0, 1 or 2; another value from a member is traced and
  // dropped rather than shown as the domain's quorum.
  if (v > 2) {
    trace_error("InformOpQuorumState from a member with the unknown state %u: ignored", v);
    return;
  }
  host_->setOpQuorumState(v);
  if (host_->currentHasCritRsrc() && v == 2) host_->haltOS();
}

void DomainMgrProvider::approvedNodeState(const peer_grp_approved_notification_t* n, const SegmentReader& r) {
  if (r.payload().empty() || !n->gs_proposal) return;
  int sender = n->gs_proposal->gs_proposed_by._gs_node_number;
  // The group daemon lists no current providers with the approval of a
  // message: the proposer alone tells the own message. Without it the last
  // state sent is never recorded, and a state that goes back to what it was
  // before the first message (the last owner gone) is never sent.
  bool own = sender == own_node_.load();
  NodeStateTable::Receipt rc = states_.receiveNodeState(sender, own, r.payload()[0]);
  if (!rc.accepted) {
    trace_error("node-state message of node %d beyond the table dropped", sender);
    return;
  }
  trace_info(1, "node state of node %d: 0x%02x -> 0x%02x", sender, rc.before, rc.after);
  if (rc.reschedule) {
    schedBcastNodeState(0, 0);
    return;
  }
  if (host_->nodeClassExists()) {
    // The exclusive or leaves the bits that changed: 0x00 to kNodeCritRsrc reports the change,
    // while a change of other bits only updates the node's state.
    if ((rc.before ^ rc.after) & kNodeCritRsrc) host_->nodeCritRsrcChanged(sender, (rc.after & kNodeCritRsrc) != 0);
    host_->nodeUpdateOpState(sender);
  }
}

void DomainMgrProvider::rejectedCb(const peer_grp_rejected_notification_t* n) {
  if (!n) return;
  last_summary_ = n->gs_summary_code;
  // Told after the error is recorded, on every path out.
  struct OwnRejection {
    DomainMgrProvider* self;
    bool own;
    std::uint32_t summary;
    ~OwnRejection() {
      if (own) self->noteOwnOutcome(kOwnRejected, summary);
    }
  } told{this, n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE && isProposer(n), n->gs_summary_code};
  trace_info(1, "rejectedCb %s summary 0x%x", norq_gscl::gscl_request_type_name(n->gs_protocol_type), n->gs_summary_code);
  recordMembership(n->gs_proposal);
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  std::vector<unsigned char> voter;
  // The first byte tells a voter's error message from an ordinary segment, so the proposal's own
  // data are never read as an error.
  if (p && (p->gs_whats_changed & PEER_GRP_UPDATED_PROVIDER_MESSAGE) && p->gs_provider_message &&
      isGSLMsgHdr(p->gs_provider_message->gs_message, p->gs_provider_message->gs_length))
    voter.assign(p->gs_provider_message->gs_message, p->gs_provider_message->gs_message + p->gs_provider_message->gs_length);
  if (n->gs_protocol_type != PEER_GRP_PROVIDER_MESSAGE) return;
  int msg = 0;
  // Read before the reader is reset below, as nothing else here names the rejected request. -1
  // stands for a message of which no segment was accepted.
  std::int32_t req = reader_.active() ? reader_.request() : -1;
  switch (req) {
    case StopDomainRequest:
    case RemoveDomainRequest:
    case StopNodeRequest: msg = kMsgRejected; break;
    case UpdateConfigRequest_WithTopology:
    case UpdateConfigRequest_NoTopology:
    case UpdateConfigRequest_WithTopology_Reconstruct:
      msg = kMsgUpdateRejected;
      message_completed_ = 0;
      // Done on every member and not only on the proposer, since each of them may hold a prepared
      // change.
      host_->abortChange();
      break;
    case StopDomainRequest_Force:
    case RemoveDomainRequest_Force:
    case StopNodeRequest_Force: break;
    default: trace_error("Unexpected message request %d", req); break;
  }
  reader_.reset();
  if (!isProposer(n) || msg == 0) return;
  // The first error is this node's own, when it had one, else the refusal
  // itself. An update is the one exception: the proposer keeps its own
  // failure to apply (the rejection carries one voter's message, maybe
  // another node's, and its reason would be lost), and it is listed under its
  // name beneath 2632-111, so an update's refusal still reads as one; the
  // same message kept as the voter's is shown once.
  norq_rmf::RMErrorList list(8);
  cu_error_t* own = takePending();
  cu_error_t* first = nullptr;
  if (msg == kMsgUpdateRejected || !own) {
    first = pkg_error(13, msg, "DomainMgrProvider::rejectedCb");
  } else {
    first = own;
    // Ownership has passed to `first`; left set, the error would be listed beneath itself and
    // released twice.
    own = nullptr;
  }
  if (own) {
    std::string name = host_->nodeNameById(host_->localNodeId());
    if (name.empty()) {
      char b[24];
      // A 64-bit id has at most 16 hexadecimal digits, so 24 bytes hold it with its NUL.
      std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(host_->localNodeId()));
      name = b;
    }
    list.addError(name.c_str(), own);
    cu_rel_error_1(own);
  }
  if (!voter.empty()) {
    std::uint64_t nodeId = 0;
    // A malformed voter message costs only the voter's text: the refusal itself is still reported
    // through `first`.
    cu_error_t* ve = convertGSLMsgToError(voter.data(), voter.size(), &nodeId);
    if (ve) {
      std::string name = host_->nodeNameById(nodeId);
      if (name.empty()) {
        char b[24];
        std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(nodeId));
        name = b;
      }
      list.addError(name.c_str(), ve);
      cu_rel_error_1(ve);
    } else {
      trace_error("the rejecting voter's error message is malformed");
    }
  }
  cu_error_t* composite = list.getCompositeError(first, 13, nullptr);
  cu_rel_error_1(first);
  // takePending above emptied the slot, so the composite is what the proposer throws, unless
  // another error was recorded in the meantime. It is stored before `told` posts the outcome on
  // return.
  setPendingIfNone(composite);
  cu_rel_error_1(composite);
}

void DomainMgrProvider::announcementCb(const peer_grp_announcement_notification_t* n) {
  if (!n) return;
  trace_info(1, "announcement %s", norq_gscl::gscl_summary_a_code_name(n->gs_summary_code));
  if (const peer_grp_membership_t* a = n->gs_announced_providers) {
    std::string who;
    // At most 2048 members are listed, which bounds the trace line; the count traced below is the
    // full one.
    for (unsigned i = 0; i < a->gs_count && i < 2048 && a->gs_providers; ++i)
      who += " " + std::to_string(a->gs_providers[i]._gs_instance_number) + "/" +
             std::to_string(a->gs_providers[i]._gs_node_number);
    trace_info(1, "Annoucement Providers (%u):%s", a->gs_count, who.c_str());
  }
  // Other announcements are only traced; the end of the group daemon is the one that is acted on.
  if (!(n->gs_summary_code & PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY)) return;
  if (host_->hasCurrentDomain() && host_->currentHasCritRsrc()) {
    log_error(DOMAINMGR_EXIT_GS_ER, __FILE__, __LINE__, "1", 1, nullptr, 0);
    host_->haltOS();
  }
  host_->exitAndRestart(0, DOMAINMGR_EXIT_GS_ER, nullptr, 0, 1);
}

void DomainMgrProvider::delayedErrorCb(const peer_grp_delayed_error_notification_t* n) {
  if (!n) return;
  int rc = n->gs_delayed_return_code;
  // Stored before noteOwnOutcome wakes the proposer, because delayedErrorResult reads it there.
  last_delayed_rc_ = rc;
  const char* type = norq_gscl::gscl_request_type_name(n->gs_protocol_type);
  if (rc == PEER_GRP_COLLIDE)
    trace_info(1, "delayed error PEER_GRP_COLLIDE on %s: another protocol runs in the group, tried again", type);
  else if (rc == PEER_GRP_DUPLICATE_INSTANCE_NUMBER)
    trace_info(1, "delayed error PEER_GRP_DUPLICATE_INSTANCE_NUMBER on %s: a provider of this instance is still in "
               "the group, tried again", type);
  else
    trace_info(1, "delayed error %s on %s", norq_gscl::gscl_rc_name(rc), type);
  GSProvider::delayedErrorCb(n);
  if (n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE) noteOwnOutcome(kOwnDelayedError, 0);
}

// ---------------------------------------------------------------- node states

void DomainMgrProvider::setCritRsrcState(int active) {
  NodeStateTable::Change c = states_.setCritRsrc(own_node_.load(), active != 0);
  // An unchanged bit sends nothing, so callers may repeat the same state freely.
  if (!c.changed()) return;
  trace_info(1, "setCritRsrcState 0x%02x", c.after);
  schedBcastNodeState(0, 1);
}

void DomainMgrProvider::setTAVConnectedState(int connected) {
  int own = own_node_.load();
  NodeStateTable::Change c = states_.setTAVDisconnected(own, connected == 0);
  if (!c.changed()) return;
  trace_info(1, "setTAVConnectedState 0x%02x", c.after);
  schedBcastNodeState(0, 1);
  host_->nodeUpdateOpState(own);
}

void DomainMgrProvider::schedBcastNodeState(unsigned parm, unsigned now) {
  norq_rmf2v::RMSchedule* s = host_->scheduler();
  if (!s) return;
  std::lock_guard<std::mutex> g(bcast_mu_);
  // At most one broadcast is pending: a newer call replaces the older one, and its delay counts,
  // at once or after five seconds.
  if (bcast_op_) s->removeOperation(bcast_op_);
  bcast_parm_ = parm;
  bcast_op_ = s->addOperation("broadcastNodeState", stubBcastNodeState, this, after_seconds(now ? 0 : 5));
}

void DomainMgrProvider::removeBcastSchedOperation() {
  norq_rmf2v::RMSchedule* s = host_->scheduler();
  std::lock_guard<std::mutex> g(bcast_mu_);
  if (bcast_op_ && s) {
    trace_info(2, "removeBcastSchedOperation(): removing scheduled operation.");
    s->removeOperation(bcast_op_);
  }
  bcast_op_ = 0;
}

void DomainMgrProvider::broadcastNodeState() {
  int own = own_node_.load();
  std::uint8_t bits = states_.ownBits(own), last = states_.lastSent();
  {
    std::lock_guard<std::mutex> g(bcast_mu_);
    // The operation has started, so its handle is given up before the proposal, which may wait
    // long. A state change during that wait then schedules a new broadcast instead of removing
    // this one.
    bcast_op_ = 0;
  }
  // A state that went back to the last one sent before this ran needs no message.
  if (!host_->hasCurrentDomain() || host_->currentActiveVersion() <= kNodeStateVersion || bits == last) return;
  // The bits passed here only fill the parameter; send_message_proposal reads the current ones
  // again for each attempt.
  send_message_proposal(InformNodeStateChange, 1, &bits, 0);
}

}  // namespace dmg
