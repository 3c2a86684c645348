// The daemon group's votes of this daemon: the n-phase callbacks of joins,
// leaves and provider messages, each request's vote, and the segmented
// update's apply and commit.
#include "domainmgrd/groups/dmg_provider.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groupmsg/gsl_error_msg.h"
#include "domainmgrd/groups/segment_trace.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

// Casts this daemon's vote for the current phase. A null state or a null or empty message means
// the vote carries none, so callers may pass a buffer they could not fill. A failed vote is
// traced, not raised: callers go on as if it had been cast.
void DomainMgrProvider::voteWith(int value, const peer_grp_state_t* state, const std::vector<unsigned char>* message) {
  peer_grp_provider_message_t m;
  if (message && !message->empty()) {
    m.gs_length = static_cast<unsigned>(message->size());
    m.gs_message = reinterpret_cast<const char*>(message->data());
  }
  int rc = vote(value, PEER_GRP_NULL_VOTE, state, message && !message->empty() ? &m : nullptr);
  if (rc != 0) trace_error("vote %d failed: %s", value, norq_gscl::gscl_rc_name(rc));
}

// Votes with a configuration version attached as the group's state. phaseJoin reads such a state
// back with unpackState, so both ends must keep the same packing.
void DomainMgrProvider::voteState(int value, unsigned long long version) {
  char buf[8];
  int len = 0;
  packState(version, buf, &len);
  peer_grp_state_t s;
  s.gs_length = static_cast<unsigned>(len);
  s.gs_state = buf;
  voteWith(value, &s, nullptr);
}

// Rejects with the pending error as the vote's message. The error is read but stays pending, so it
// can still be taken later. With none pending the message stays empty and a bare rejection goes
// out. The lock covers only the building of the message, not the vote.
void DomainMgrProvider::rejectWithPending() {
  std::vector<unsigned char> msg;
  {
    std::lock_guard<std::mutex> g(err_mu_);
    if (pending_) msg = buildGSLErrorMsg(host_->localNodeId(), static_cast<unsigned>(host_->localNodeNumber()), pending_);
  }
  voteWith(PEER_GRP_VOTE_REJECT, nullptr, &msg);
}

void DomainMgrProvider::releaseHeldVerUpd() { host_->releaseChange(); }

void DomainMgrProvider::nPhaseCb(const peer_grp_n_phase_notification_t* n) {
  if (!n || !n->gs_proposal) return;
  trace_info(2, "nPhaseCb %s summary 0x%x phase %u", norq_gscl::gscl_request_type_name(n->gs_protocol_type),
             n->gs_summary_code, n->gs_proposal->gs_phase_info.gs_phase_number);
  // Done before the dispatch, so it happens for every protocol type, including those that get no
  // vote below.
  recordMembership(n->gs_proposal);
  switch (n->gs_protocol_type) {
    case PEER_GRP_JOIN: phaseJoin(n); break;
    case PEER_GRP_FAILURE_LEAVE: voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr); break;
    case PEER_GRP_LEAVE:
      // The leaving daemon casts no vote on its own leave; the others approve it.
      if (!isProposer(n)) voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
      break;
    case PEER_GRP_PROVIDER_MESSAGE: phaseProviderMessage(n, isProposer(n)); break;
    default: trace_info(1, "The protocol %d is not supported by DomainMgr", n->gs_protocol_type); break;
  }
}

// Lets a join through only between daemons with equal configuration versions. An established group
// state decides at once. Without one, the highest version wins over several phases: if 5 is
// proposed, a daemon holding 7 votes to continue with 7; in the next phase those holding 7
// approve, and one holding 5 rejects and restarts.
void DomainMgrProvider::phaseJoin(const peer_grp_n_phase_notification_t* n) {
  unsigned long long own = 0;
  try {
    own = host_->currentConfigVersion();
  } catch (const std::exception& e) {
    setPendingIfNone(e);
    rejectWithPending();
    return;
  }
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  unsigned long long group = 0;
  auto leave_for = [&](unsigned long long theirs) {
    voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
    unsigned char detail[16];
    // Packs the group's version, then this daemon's, most significant byte first. For 0x0102 the
    // shifts 8 and 0 at i = 6 and 7 store 01 and 02, after six zero bytes.
    for (int i = 0; i < 8; ++i) detail[i] = static_cast<unsigned char>(theirs >> (56 - 8 * i));
    for (int i = 0; i < 8; ++i) detail[8 + i] = static_cast<unsigned char>(own >> (56 - 8 * i));
    trace_error("configuration version 0x%llx differs from the group's 0x%llx", own, theirs);
    host_->exitAndRestart(0, DOMAINMGR_EXIT_CONFIG_ST, detail, sizeof detail, 1);
  };
  if (p->gs_current_state_value &&
      unpackState(p->gs_current_state_value->gs_state, p->gs_current_state_value->gs_length, &group) > 0) {
    if (group == own) voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
    else leave_for(group);
  } else if (p->gs_proposed_state_value &&
             unpackState(p->gs_proposed_state_value->gs_state, p->gs_proposed_state_value->gs_length, &group) > 0) {
    if (own > group) voteState(PEER_GRP_VOTE_CONTINUE, own);
    else if (own == group) voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
    else leave_for(group);
  } else {
    // Nobody has put forward a readable version yet, so this daemon offers its own and asks for
    // another phase to compare it.
    voteState(PEER_GRP_VOTE_CONTINUE, own);
  }
}

// Handles one phase of a provider message. A phase with a new message feeds the reader and is
// voted on by request; one without is the commit phase of an update whose last segment was applied
// before.
void DomainMgrProvider::phaseProviderMessage(const peer_grp_n_phase_notification_t* n, bool proposer) {
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  // A message that is present but not flagged as changed is not fed to the reader again.
  bool updated = (p->gs_whats_changed & PEER_GRP_UPDATED_PROVIDER_MESSAGE) && p->gs_provider_message &&
                 p->gs_provider_message->gs_length > 0;
  if (!updated) {
    if (message_completed_.load()) phaseCommit();
    else trace_error("ERROR: No message is received, but not Pulsar refresh extra nPhaseCb");
    return;
  }
  SegmentReader::Result r = reader_.accept(reinterpret_cast<const unsigned char*>(p->gs_provider_message->gs_message),
                                           p->gs_provider_message->gs_length);
  if (r == SegmentReader::kMalformed) {
    trace_error("malformed daemon-group segment refused: %s", reader_.why().c_str());
    voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
    return;
  }
  if (r == SegmentReader::kComplete) recordBuffer(reader_, msg_request_name(reader_.request()).c_str());
  std::int32_t req = reader_.lastHeader().request;
  const char* fn = "DomainMgrProvider::nPhaseCb";
  switch (req) {
    case StopDomainRequest:
    case RemoveDomainRequest:
      try {
        if (!host_->hasCurrentDomain()) {
          voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
        } else if (req == StopDomainRequest && host_->currentOpState() != 1) {
          voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
        } else {
          // The action codes passed here are 0 to stop the domain, 2 to remove it and, further
          // down, 1 to stop a node. Only an answer of 1 becomes an approval.
          int v = host_->configCoordinationAction(proposer, req == StopDomainRequest ? 0 : 2, "");
          voteWith(v == 1 ? PEER_GRP_VOTE_APPROVE : PEER_GRP_VOTE_REJECT, nullptr, nullptr);
        }
      } catch (const std::exception& e) {
        // Only the proposer has a caller waiting for the reason; the other voters just reject.
        if (proposer) setPendingIfNone(e);
        voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
      }
      break;
    case StopNodeRequest:
    case StopNodeRequest_Force:
      try {
        int node = -1;
        std::string name;
        bool ok = decode_stop_request_message(reader_.payload().data(), reader_.payload().size(), &node, &name);
        if (!host_->hasCurrentDomain() || !ok || name.empty()) {
          trace_info(1, "NULL TargetNodeName");
          voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
        } else if (host_->isBeingStateChanged() && node == host_->localNodeNumber()) {
          // A node whose own state is changing refuses to be stopped. This test comes before the
          // forced case, so it holds for forced stops too.
          voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
        } else if (req == StopNodeRequest_Force) {
          voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
        } else {
          int v = host_->configCoordinationAction(proposer, 1, name.c_str());
          voteWith(v == 1 ? PEER_GRP_VOTE_APPROVE : PEER_GRP_VOTE_REJECT, nullptr, nullptr);
        }
      } catch (const std::exception& e) {
        if (proposer) setPendingIfNone(e);
        voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
      }
      break;
    case RemoveNodeRequest:
    case StopDomainRequest_Force:
    case RemoveDomainRequest_Force:
      // These requests are approved without asking the host, so no local condition can hold them
      // up.
      voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
      break;
    case UpdateConfigRequest_WithTopology:
    case UpdateConfigRequest_NoTopology:
    case UpdateConfigRequest_WithTopology_Reconstruct:
      phaseUpdate(proposer);
      break;
    default:
      trace_error("Unexpected message code %d (%s)", req, fn);
      break;
  }
}

// Drives a segmented update. On each segment but the last, the proposer votes to continue and
// attaches the next one, while the others approve. On the last segment every daemon, proposer
// included, applies the whole payload and votes on the result.
void DomainMgrProvider::phaseUpdate(bool proposer) {
  const groupMessage_hdr_t& h = reader_.lastHeader();
  bool last = is_last_segment(h);
  if (!last) {
    if (proposer) {
      std::vector<unsigned char> next;
      {
        std::lock_guard<std::mutex> g(send_mu_);
        groupMessage_hdr_t nh = next_segment_header(h);
        // endPos is inclusive: a segment from 1000 to 1999 holds 1000 bytes and needs a payload of
        // at least 2000. If the range does not fit, next stays empty and the proposal is rejected
        // below.
        if (nh.endPos < static_cast<std::int32_t>(sender_.size()) && nh.startPos <= nh.endPos) {
          next = build_later_segment(nh, sender_.data() + nh.startPos,
                                     static_cast<std::size_t>(nh.endPos - nh.startPos + 1));
          recordBuffer(nh, sender_.data() + nh.startPos, static_cast<std::size_t>(nh.endPos - nh.startPos + 1),
                       msg_request_name(nh.request).c_str());
          sent_ = nh;
        }
      }
      if (next.empty()) {
        trace_error("the proposal's payload is gone before its last segment");
        voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
      } else {
        voteWith(PEER_GRP_VOTE_CONTINUE, nullptr, &next);
      }
    } else {
      voteWith(PEER_GRP_VOTE_APPROVE, nullptr, nullptr);
    }
    return;
  }
  try {
    // Checked before anything is applied. The exception raised here lands in the handler below and
    // becomes this node's rejection, with the quorum message attached.
    if (!reader_.quorumWaived() && !host_->haveQuorum(this, 0))
      DMGException("DomainMgrProvider::nPhaseCb", __LINE__, __FILE__, 33, kMsgNoQuorum);
    unsigned long long applied =
        host_->applyChange(reader_.payload(), h.request == UpdateConfigRequest_WithTopology_Reconstruct);
    if (h.request == UpdateConfigRequest_NoTopology) {
      // Without topology there is no commit phase: the approval itself carries the new version as
      // the group's state.
      voteState(PEER_GRP_VOTE_APPROVE, applied);
    } else {
      // Set before the vote, because the next phase brings no message and this flag is what leads
      // it to phaseCommit.
      message_completed_ = 1;
      voteWith(PEER_GRP_VOTE_CONTINUE, nullptr, nullptr);
    }
  } catch (const std::exception& e) {
    // An error already pending is kept, so the rejection may report that earlier one instead of
    // this exception.
    setPendingIfNone(e);
    releaseHeldVerUpd();
    std::vector<unsigned char> msg;
    cu_error_t* err = takePending();
    if (err) msg = buildGSLErrorMsg(host_->localNodeId(), static_cast<unsigned>(host_->localNodeNumber()), err);
    // The proposer keeps its own error for the caller: the rejection carries
    // one voter's message, which may be another node's, and this node's own
    // reason would be lost.
    if (proposer) setPendingIfNone(err);
    cu_rel_error_1(err);
    voteWith(PEER_GRP_VOTE_REJECT, nullptr, &msg);
  }
}

void DomainMgrProvider::phaseCommit() {
  // Cleared first, so another phase without a message cannot commit the same update again.
  message_completed_ = 0;
  if (!host_->changeHeld()) {
    // Nothing applied here to commit (the apply failed and was released):
    // approving would tell the group this node holds a version it has not.
    trace_error("commit phase without applied updates");
    voteWith(PEER_GRP_VOTE_REJECT, nullptr, nullptr);
    return;
  }
  unsigned long long v = 0;
  try {
    v = host_->commitChange(reader_.payload(), true);
  } catch (const std::exception& e) {
    trace_error("vu_commit_updates fails.");
    // A failed commit leads to an exit and restart, not a rejection. The error is packed into the
    // detail buffer before it is released, because the exit needs it afterwards.
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    unsigned char detail[kErrorDetailSize];
    packErrorDetail(err, detail, sizeof detail);
    cu_rel_error_1(err);
    host_->exitAndRestart(0, DOMAINMGR_EXIT_COMMIT_ER, detail, sizeof detail, 1);
  }
  // The approval carries the committed version as the group's new state; the held change is let go
  // only after the vote.
  voteState(PEER_GRP_VOTE_APPROVE, v);
  releaseHeldVerUpd();
}

}  // namespace dmg
