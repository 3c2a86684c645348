// Prepare-to-commit: the leader proposes the new group to every proposed member, each
// member agrees or refuses, and the leader commits those that agreed once every
// answer is in or its re-sends are used up.
#include <vector>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/ptc_body.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/member_order.h"
#include "pulsard/protocol/message_kinds.h"

// Ends a running death report. An id of 0 means that no timer is scheduled, so both ids are zeroed
// after use and a second call unschedules nothing.
void ProtocolEngine::end_death_report_chain() {
  server_state& s = cur();
  s.death_in_family_retry_cnt = 0;
  if (s.death_in_family_timer_id != 0) daemon_timer_p->unschedule(s.death_in_family_timer_id);
  s.death_in_family_timer_id = 0;
  fragmenter_->discard_reassembly(CurAdap);
  if (s.commit_fragment_ack_timer_id != 0) daemon_timer_p->unschedule(s.commit_fragment_ack_timer_id);
  s.commit_fragment_ack_timer_id = 0;
}

// Called by handle_ptc_3p once a proposal is accepted, so that the clocks of the old group cannot
// fire while the member waits for the commit. Tcommit is left alone because that method may just
// have started it.
void ProtocolEngine::stop_member_activity() {
  server_state& s = cur();
  stop_deadline(s.Tjoin);
  stop_deadline(s.Tunstable);
  stop_deadline(s.Tproclaim);
  stop_deadline(s.Thbeat_rcv[1]);
  stop_deadline(s.Thbeat_rcv[0]);
  if (modules_->is_open(s.myself.address)) modules_->stop_monitor(s.myself.address);
  stop_deadline(s.Tnodeconnectivity);
  stop_deadline(s.Tgroupconnectivity);
  end_death_report_chain();
}

// Builds the body afresh for each recipient, since the previous-stable flag depends on who
// receives it. buf is the caller's scratch space and is overwritten by each call.
void ProtocolEngine::send_ptc_to(const rec_struct& rec, std::vector<std::uint8_t>& buf) {
  server_state& s = cur();
  ByteWriter w(buf.data(), buf.size(), kHostOrder);
  // The receiver compares this flag with its own view of the sender in handle_ptc_3p and refuses
  // when the two differ. The zero instance word makes this a lookup by address.
  const bool in_prev_stable = adapter_is_in_GSid_array(s.last_stable_group, GSid_t{{rec.id.w[0], 0}});
  encode_ptc_body(w, s.my_new_config, s.NewVersion, in_prev_stable);
  GSsend(s.my_new_id, s.my_new_gid, rec.id, s.my_new_gid, PTC, buf.data(), static_cast<int>(w.position()),
         s.my_gstatus, s.NewVersion);
}

// Opens a round. my_new_group, my_new_config, my_new_id, my_new_gid and NewVersion must be filled
// in before the call. Each proposed member gets a record in ptc_rec; count_ptc_answer then marks
// the answers there, and re_send_ptc goes back to those still silent.
void ProtocolEngine::send_ptc() {
  server_state& s = cur();
  stop_deadline(s.Tcommitack);
  stop_deadline(s.Tcommitbroadcastack);
  stop_deadline(s.Tunstable);
  stop_deadline(s.Tproclaim);
  if (modules_->is_open(s.myself.address)) modules_->stop_monitor(s.myself.address);
  stop_deadline(s.Thbeat_rcv[1]);
  stop_deadline(s.Thbeat_rcv[0]);
  stop_deadline(s.Tnodeconnectivity);
  stop_deadline(s.Tgroupconnectivity);
  s.ptc_num_recvd = 0;
  // Counts members, the leader included, not packets. With three members it is 3, the leader's own
  // record brings ptc_num_recvd to 1, and two more answers complete the round.
  s.ptc_num_sent = GSid_array_count(s.my_new_group);
  info(672, "Sending PTC to new membership: \n%s", group_text(s.my_new_group).c_str());
  s.committing_leader = 1;
  end_death_report_chain();
  std::vector<std::uint8_t> buf(kPtcMaxBodySize);
  // Starts at this daemon's version. count_ptc_answer lowers it with each ACK, so it ends as the
  // oldest version among those that agreed.
  s.CommitBcastVersion = kDaemonVersion;
  for (int i = 0; i < s.ptc_num_sent; ++i) {
    rec_struct& r = s.ptc_rec[i];
    r = rec_struct{s.my_new_group.id[i], 0, 0, 1};
    if (r.id == s.my_new_id) {
      r.acked = 1;
      info(674, "This PTC is for myself, marking myself as ACKed.\n");
      ++s.ptc_num_recvd;
      s.waiting_GSid = s.my_new_id;
      s.waiting_GSgid = s.my_new_gid;
      continue;
    }
    send_ptc_to(r, buf);
  }
  s.Tptcack = now();
  stop_deadline(s.Tunstable);
  info(675, "PTC's sent = %d, PTC's received = %d.\n", s.ptc_num_sent, s.ptc_num_recvd);
  // Holds at once when the leader is the only proposed member: 1 of 1 is answered with nothing
  // sent. Raising the counter past the total keeps a later equality test from committing a second
  // time.
  if (s.ptc_num_recvd == s.ptc_num_sent) {
    ++s.ptc_num_recvd;
    commit_group();
  }
}

// Returns false, with Tptcack stopped, when nobody is left to ask; count_ptc_answer then ignores
// late answers. With MAX_PTC_RETRY at 3, a silent member gets the first send and two repeats:
// num_sent goes 1, 2, 3 and the next pass skips it.
bool ProtocolEngine::re_send_ptc() {
  server_state& s = cur();
  s.Tptcack = now();
  std::vector<std::uint8_t> buf(kPtcMaxBodySize);
  auto resent = std::make_unique<GSid_array>();
  clear_GSid_array(*resent);
  bool sent = false, first_resend = false;
  int answered = 0;
  for (int i = 0; i < s.ptc_num_sent; ++i) {
    rec_struct& r = s.ptc_rec[i];
    if (r.noacked || r.acked) {
      ++answered;
      continue;
    }
    if (r.num_sent >= s.MAX_PTC_RETRY) continue;
    add_id_to_GSid_array(*resent, r.id);
    send_ptc_to(r, buf);
    // Read before the increment below, which would turn the 1 into 2. During grace the count
    // stands still, so repeats are not used up and this can hold on later passes too.
    if (r.num_sent == 1) first_resend = true;
    if (!grace()) ++r.num_sent;
    sent = true;
  }
  if (!sent) {
    stop_deadline(s.Tptcack);
    return false;
  }
  s.Tptcack = now();
  info(673, "Re-sending PTC to non-responding members in new membership:\n%s", group_hw_text(*resent).c_str());
  trace("re_send_ptc", "ack_cnt = %d\n", answered);
  // The leader's own record is already acknowledged and counts as one, so fewer than 2 means that
  // no other member has answered. The trouble may then lie with this adapter, and the first repeat
  // sends pings. One answer from another member, even a refusal, shows that it receives.
  if (answered < 2) {
    if (first_resend) {
      trace("re_send_ptc", "Adapter may be down; sending ping\n");
      s.received_messages = 0;
      send_pings();
    }
  } else {
    s.received_messages = 1;
  }
  return true;
}

// Sent under the current id, because count_ptc_answer finds the member's record by comparing the
// sender's whole id.
void ProtocolEngine::send_ptc_nak2(const GSid_t& dest_id, const GSgid_t& dest_gid, std::uint32_t reason) {
  server_state& s = cur();
  std::uint8_t body[kPtcNak2Size];
  ByteWriter w(body, sizeof body, kHostOrder);
  encode_ptc_nak2(w, reason);
  GSsend(s.my_id, s.my_gid, dest_id, dest_gid, PTC_NAK2, body, static_cast<int>(w.position()), s.my_gstatus,
         s.CurrentVersion);
}

// The member's side of the round. A malformed body is dropped without a reply and a proposal not
// meant for this member is ignored, but one it cannot take now gets a NAK, so the leader need not
// use up its re-sends. A message without a body is allowed and leaves my_new_config as it was.
void ProtocolEngine::handle_ptc_3p(const GSid_t& from_id, const GSid_t& to_id, const GSgid_t& from_gid,
                                   const GSgid_t& to_gid, const std::uint8_t* data, int datalen, version msgvers,
                                   ByteOrder order) {
  server_state& s = cur();
  auto body = std::make_unique<ptc_body>();
  const bool has_payload = data != nullptr && datalen > 0;
  if (has_payload) {
    PtcBodyError e = decode_ptc_body(data, static_cast<std::size_t>(datalen), order, msgvers, *body);
    if (e == PtcBodyError::kBadLastNode) {
      drop("handle_ptc_3p", "last_node value (%d) is invalid.\n", body->refused_value);
      return;
    }
    if (e == PtcBodyError::kBadMaxNetworks) {
      drop("handle_ptc_3p", "max_networks value (%d) is invalid.\n", body->refused_value);
      return;
    }
    if (e != PtcBodyError::kNone) {
      drop("handle_ptc_3p", "PTC from %s dropped: %s.\n", gsid_text(from_id).c_str(), ptc_body_error_text(e));
      return;
    }
    // A proposal names at most the network's adapters (and one renamed spare).
    if (body->config.last_node > s.all_nodes.last_node + 2) {
      drop("handle_ptc_3p", "last_node value (%d) is invalid.\n", body->config.last_node);
      return;
    }
  }
  info(503, "Received a PTC request from %s in group %s.\n", gsid_text(from_id).c_str(), gsid_text(from_gid).c_str());
  if (s.i_am_the_leader && from_id == to_id) {
    info(534, "Received a PTC from myself, ignoring.\n");
    return;
  }
  if (deadline_running(s.Tjoin_batch)) {
    send_ptc_nak2(from_id, from_gid, PTCNAK_REASON_BATCHING_JOINS);
    return;
  }
  if (!SAME_VERSION(msgvers, s.PreviousVersion))
    info(729, "Changing to a different version. Used to be: %d.%d. Now: %d.%d.\n", s.PreviousVersion.major,
         s.PreviousVersion.minor, msgvers.major, msgvers.minor);
  const bool addressed = to_id == s.my_id;
  const bool priority_ok = member_higher_or_same_priority(from_gid, s.my_gid);
  const bool from_successor = from_id.w[0] == s.my_crown_prince.w[0];
  // There are two ways in. The proposal names this member's current id and comes from a group of
  // the same or higher priority, or from any group once the leader has died. Or it comes from the
  // known successor, matched by address alone, whatever id it was sent to.
  if (!((addressed && (priority_ok || s.leader_died)) || from_successor)) {
    if (!addressed) {
      info(537, "PTC message for %s in group %s, ignored.\n", gsid_text(to_id).c_str(), gsid_text(to_gid).c_str());
      info(538, "My ID = %s My group ID = %s.\n", gsid_text(s.my_id).c_str(), gsid_text(s.my_gid).c_str());
    }
    if (!priority_ok) {
      info(539, "PTC message not from group of higher priority, from %s in group %s, ignored.\n",
           gsid_text(from_id).c_str(), gsid_text(from_gid).c_str());
      info(538, "My ID = %s My group ID = %s.\n", gsid_text(s.my_id).c_str(), gsid_text(s.my_gid).c_str());
    }
    if (s.leader_died) {
      report("handle_ptc_3p", 919, "2523-083 Leader died and originator is not the successor\n");
      report("handle_ptc_3p", 85, "2523-084 From Id = %s From Group Id = %s\n", gsid_text(from_id).c_str(),
             gsid_text(from_gid).c_str());
      report("handle_ptc_3p", 920, "2523-085 Group Leader Successor Id = %s\n", gsid_text(s.my_crown_prince).c_str());
    }
    s.leader_died = 0;
    return;
  }
  // A repeat from the awaited group passes through and is acknowledged again. A new group id with
  // the same first word is a new round by the same leader, so the ACK count restarts at 0. Another
  // leader is refused.
  if (s.committing_client && from_gid != s.waiting_GSgid) {
    if (from_gid.w[0] == s.waiting_GSgid.w[0]) {
      s.acks_sent = 0;
    } else {
      info(909, "Already a committing client: PTC from different group leader ignored.\n");
      send_ptc_nak2(from_id, from_gid, PTCNAK_REASON_COMMITTING_CLIENT);
      return;
    }
  }
  stop_deadline(s.Tcommitack);
  s.committing_client = 1;
  s.waiting = 1;
  s.waiting_GSid = from_id;
  s.waiting_GSgid = from_gid;
  if (has_payload) {
    if (body->has_trailer && body->trailer_type == PTC_IN_PREV_STABLE) {
      const bool own = adapter_is_in_GSid_array(s.last_stable_group, GSid_t{{from_id.w[0], 0}});
      // Both sides must agree on whether they shared their last stable group. If this member had
      // the sender (1) but the sender did not have this member (0), the proposal is refused, and
      // the flags set just above are undone first.
      if (own != (body->prev_stable_flag != 0)) {
        info(889, "PTC message rejected: asymmetric. Sender in our group? %d. Our adapter in sender's group? %d.\n",
             own ? 1 : 0, body->prev_stable_flag);
        s.committing_client = 0;
        s.waiting = 0;
        stop_deadline(s.Tjoin);
        // handle_proclaim saved Tunstable when it sent the JOIN. Putting it back lets the unstable
        // period run on from its old start instead of beginning again.
        if (s.my_gstatus == Hb_Group_Unstable && deadline_running(s.Tunstable_saved)) {
          s.Tunstable = s.Tunstable_saved;
          stop_deadline(s.Tunstable_saved);
        }
        send_ptc_nak2(from_id, from_gid, PTCNAK_REASON_ASYMMETRIC);
        return;
      }
    }
    copy_config_array(body->config, s.my_new_config);
  }
  // Repeats of one proposal share MAX_ACK_RETRY acknowledgements. Once these are spent, no ACK
  // goes out and Tcommit is not restarted, so more repeats do not lengthen the wait.
  if (s.acks_sent < s.MAX_ACK_RETRY) {
    GSsend(s.my_id, s.my_gid, s.waiting_GSid, s.waiting_GSgid, PTC_ACK, nullptr, 0, s.my_gstatus, kDaemonVersion);
    if (s.acks_sent != 0) info(535, "PTC_ACK retry in response to PTC Message.\n");
    ++s.acks_sent;
    info(536, "Sent PTC_ACK to %s, Total ACKs sent = %d.\n", gsid_text(s.waiting_GSid).c_str(), s.acks_sent);
    s.Tcommit = now();
  } else {
    report("handle_ptc_3p", 83, "2523-082 ACK retry count exhausted, no ACK sent.\n");
  }
  stop_member_activity();
  s.leader_died = 0;
}

// Counts one answer and commits when it was the last. Answers matter only to a leader that is
// committing and whose Tptcack still runs. ACK and NAK both advance ptc_num_recvd; the acked mark
// alone tells build_group whom to keep.
void ProtocolEngine::count_ptc_answer(const GSid_t& from_id, bool is_ack, bool is_nak2, version msgvers,
                                      const std::uint8_t* data, int len, ByteOrder order) {
  server_state& s = cur();
  const char* fn = is_ack ? "handle_ptc_ack_3p" : (is_nak2 ? "handle_ptc_nak2" : "handle_ptc_nak_3p");
  if (is_ack)
    info(505, "Received a PTC ACK response from %s.\n", gsid_text(from_id).c_str());
  else
    info(504, "Received a PTC NAK response from %s.\n", gsid_text(from_id).c_str());
  if (!s.i_am_the_leader) {
    if (is_ack)
      report(fn, 90, "2523-089 PTC ACK ignored, I am not the group leader.\n");
    else
      report(fn, 87, "2523-086 PTC NAK ignored, I am not the group leader.\n");
    return;
  }
  if (!s.committing_leader) {
    if (is_ack)
      report(fn, 91, "2523-090 PTC ACK ignored, I am not committing.\n");
    else
      report(fn, 88, "2523-087 PTC NAK ignored, I am not committing.\n");
    return;
  }
  if (!deadline_running(s.Tptcack)) {
    if (is_ack)
      report(fn, 92, "2523-091 PTC ACK ignored, no longer in PTC mode.\n");
    else
      report(fn, 89, "2523-088 PTC NAK ignored, no longer in PTC mode.\n");
    return;
  }
  bool matched = false, counted = false;
  for (int i = 0; i < s.ptc_num_sent && !counted; ++i) {
    rec_struct& r = s.ptc_rec[i];
    if (r.id != from_id) continue;
    // Set for duplicates too, so that a repeated answer is not reported as coming from outside the
    // group.
    matched = true;
    // A member answers once: a refusal after an agreement (or the other way round)
    // must not count a second time towards the final answer.
    const bool open = !r.acked && !r.noacked;
    if (!open) {
      if (is_ack)
        info(517, "This is a Duplicate PTC ACK request.\n");
      else
        info(516, "This is a Duplicate PTC NAK request.\n");
      continue;
    }
    counted = true;
    ++s.ptc_num_recvd;
    if (is_ack) {
      r.acked = 1;
      s.CommitBcastVersion = vmin(msgvers, s.CommitBcastVersion);
    } else {
      r.noacked = 1;
      std::uint32_t reason = 0;
      // The reason serves the log alone. A body that is too short or fails to decode still leaves
      // the refusal counted.
      if (is_nak2 && len >= static_cast<int>(kPtcNak2Size) &&
          decode_ptc_nak2(data, static_cast<std::size_t>(len), order, reason)) {
        const std::string who = gsid_text(from_id);
        switch (reason) {
          case PTCNAK_REASON_BATCHING_JOINS: info(912, "%s is currently batching JOINs.\n", who.c_str()); break;
          case PTCNAK_REASON_ASYMMETRIC: info(913, "%s has inconsistent membership view.\n", who.c_str()); break;
          case PTCNAK_REASON_COMMITTING_CLIENT:
            info(914, "%s is a committing client for another group leader.\n", who.c_str());
            break;
          default: info(915, "%s: unknown reason: %d.\n", who.c_str(), static_cast<int>(reason)); break;
        }
      }
    }
  }
  if (!matched) {
    if (is_ack)
      info(523, "PTC ACK response is from outside the committing group.\n");
    else
      info(522, "PTC NAK response is from outside the committing group.\n");
  }
  // Reached for duplicates and outsiders as well. After 3 of 3 the counter becomes 4, so a stray
  // answer cannot commit the group again.
  if (s.ptc_num_recvd == s.ptc_num_sent) {
    ++s.ptc_num_recvd;
    info(670, "Received the final PTC response, committing group.\n");
    commit_group();
  }
}

void ProtocolEngine::handle_ptc_ack_3p(const GSid_t& from_id, version msgvers) {
  count_ptc_answer(from_id, true, false, msgvers, nullptr, 0, kHostOrder);
}

void ProtocolEngine::handle_ptc_nak_3p(const GSid_t& from_id) {
  count_ptc_answer(from_id, false, false, version{0, 0}, nullptr, 0, kHostOrder);
}

void ProtocolEngine::handle_ptc_nak2(const GSid_t& from_id, const std::uint8_t* data, int len, ByteOrder order) {
  count_ptc_answer(from_id, false, true, version{0, 0}, data, len, order);
}

// Turns the answers into the new my_group, in the order of the proposal. A member that never
// answered is left out just like one that refused, since only acked is tested.
void ProtocolEngine::build_group() {
  server_state& s = cur();
  clear_GSid_array(s.my_group);
  for (int i = 0; i < s.ptc_num_sent; ++i) {
    const rec_struct& r = s.ptc_rec[i];
    if (!r.acked) {
      info(677, "%3d) %s NAKed - removing.\n", i + 1, gsid_text(r.id).c_str());
      continue;
    }
    info(676, "%3d) %s ACKed - adding.\n", i + 1, gsid_text(r.id).c_str());
    add_id_to_GSid_array(s.my_group, r.id);
  }
  info(678, "Deleting Current Group, %s, from the NCT.\n", gsid_text(s.my_gid).c_str());
  // Has to come before my_gid is overwritten below, since the old group is deleted under its old
  // id.
  if (s.my_gstatus == Hb_Group_Stable) hooks_->delete_amg(CurAdap, s.my_gid);
  s.my_id = s.my_new_id;
  s.my_gid = s.my_new_gid;
}

// Takes in the proposed version of each enabled adapter as well as the running one. The result is
// never newer than this daemon, and is kDaemonVersion itself when no adapter is enabled.
version ProtocolEngine::getSmallestMsgVersion() {
  version v = kDaemonVersion;
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    if (!adapter_enabled[o]) continue;
    const server_state& s = am_group[static_cast<int>(o)];
    if (OLDER_VERSION(s.CurrentVersion, v)) v = s.CurrentVersion;
    if (OLDER_VERSION(s.NewVersion, v)) v = s.NewVersion;
  }
  return v;
}
