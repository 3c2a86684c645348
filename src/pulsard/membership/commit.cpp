// Commit and commit broadcast: the leader sends the agreed group to one mayor per
// subnet, each mayor relays it to the members of its subnet, and both legs are
// acknowledged and re-sent until answered or out of retries. The mayor's relay of the
// other broadcast kinds lives here too.
#include <cstring>
#include <vector>

#include "pulsard/membership/commit_body.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/ring_bodies.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

// Compared with last_id + 1, so a group with last_id 15 just qualifies. The whole group is
// counted, not only the members on the local subnet.
constexpr int kMinDestinationsForBroadcast = 16;  // MIN_NUM_DEST_FOR_BCAST

// The buffer is allocated from the computed size, then cut to what the encoder wrote, so size() is
// the exact length to send. A null grace gives a body without an interval.
std::vector<std::uint8_t> commit_bytes(const GSid_array& group, const timeval* grace) {
  std::vector<std::uint8_t> buf(commit_body_size(group.last_id, grace != nullptr));
  ByteWriter w(buf.data(), buf.size(), kHostOrder);
  encode_commit_body(w, group, grace);
  buf.resize(w.position());
  return buf;
}

}  // namespace

// 0 for an MTU of 126 bytes or less, where the unsigned difference would wrap to a
// bound no broadcast could exceed and every relay would go to the broadcast address.
std::uint32_t ProtocolEngine::max_bcast_size() const {
  // Rounded down to a multiple of 4: an MTU of 1500 gives 1374 / 4 * 4 = 1372. Callers require a
  // length strictly below the bound, so 1371 bytes is the longest broadcast, and a bound of 0
  // rules out broadcasting.
  const server_state& s = am_group[CurAdap];
  return s.mtu_size > 126 ? (s.mtu_size - 126) / 4 * 4 : 0;
}

// The leader's start of a commit: it settles the configuration, builds the group and sends it with
// the status to the mayors. The member side runs later, in handle_commit_3p, when the commit
// itself arrives.
void ProtocolEngine::commit_group() {
  server_state& s = cur();
  stop_deadline(s.Tptcack);
  s.leader_died = 0;
  for (int i = 0; i <= s.my_new_config.last_node; ++i) {
    const config_entry& e = s.my_new_config.node[i];
    for (int j = 0; j <= s.all_nodes.last_node; ++j) {
      ccst_node& n = s.all_nodes.node[j];
      if (n.defined != e.defined) continue;
      // Only the interface name is taken over here, and only if the addresses agree. Address
      // changes are left to apply_commit_addresses, which also keeps the hash and client tables in
      // step.
      if (n.address != e.address) {
        trace("commit_group", "Adapter %s is at %s, not at %s as the proposal says: entry not applied.\n",
              address_text(n.defined).c_str(), address_text(n.address).c_str(), address_text(e.address).c_str());
      } else {
        copy_node_text(n.type, e.type, sizeof n.type);
      }
      break;
    }
  }
  copy_config_array(s.my_new_config, s.my_config);
  build_group();
  // A grace period that is still set but has run out turns a Stable commit into an Unstable one.
  // This has to happen before the broadcast, which carries the status.
  if (s.my_gstatus == Hb_Group_Stable && deadline_running(s.Treach_grace) &&
      after_time(Tcurtime, s.Treach_grace, s.Treach_grace_interval))
    s.my_gstatus = Hb_Group_Unstable;
  // The first commit broadcast has no grace interval; re_send_commit_broadcast adds what is left
  // of a running one.
  const std::vector<std::uint8_t> body = commit_bytes(s.my_group, nullptr);
  GSbroadcast(s.my_id, s.my_gid, s.my_group, COMMIT, body.data(), static_cast<int>(body.size()), s.my_gstatus);
}

// The mayor's part: relays the leader's commit to each member on its own subnet and acknowledges
// it to the leader. Group, leader id, group id, status, version and grace are saved because
// re_send_commit rebuilds the message from them.
void ProtocolEngine::handle_commit_broadcast_3p(const GSid_t& other_id, const GSgid_t& other_gid,
                                                const GSid_array& group, const timeval* grace_interval,
                                                version msgvers) {
  server_state& s = cur();
  info(509, "Received a COMMIT BROADCAST request from %s in group %s.\n", gsid_text(other_id).c_str(),
       gsid_text(other_gid).c_str());
  const std::uint32_t max_bcast = max_bcast_size();
  // Zero stands for no grace; re_send_commit tests for it before it adds an interval.
  s.grace_interval_saved = grace_interval != nullptr ? *grace_interval : timeval{0, 0};
  const std::vector<std::uint8_t> body = commit_bytes(group, grace_interval);
  const int len = static_cast<int>(body.size());
  const bool should_fragment = fragmenter_->should_fragment_commit_msg(msgvers, body.size());
  const std::uint32_t my_subnet = SUBNET_OF_ID(s.my_id);
  copy_GSid_array(group, s.commit_broadcast_group);
  s.commit_broadcast_leader_id = other_id;
  s.commit_broadcast_leader_gid = other_gid;
  s.commit_broadcast_leader_gstatus = other_gstatus;
  info(554, "Other group:\n%s", group_text(group).c_str());
  // Broadcasting needs all three: a capable network, a body below the size bound and a group of at
  // least 16. Otherwise the members are sent to one by one, unless the message is fragmented.
  const bool do_bcast = s.broadcast_capable && static_cast<std::uint32_t>(len) < max_bcast &&
                        group.last_id + 1 >= kMinDestinationsForBroadcast;
  if (do_bcast)
    info(547, "Broadcasting COMMIT message on my subnet to:\n");
  else
    info(548, "Sending COMMIT message on my subnet to:\n");
  s.CommitVersion = msgvers;
  int n = 0;
  for (int i = 0; i <= group.last_id; ++i) {
    const GSid_t& m = group.id[i];
    if (SUBNET_OF_ID(m) != my_subnet) continue;
    // Each record starts with the first send already counted, so MAX_COMMIT_RETRY limits all
    // sends, not just repeats: a limit of 3 allows two re-sends. The mayor has a record too if the
    // group lists it, and so receives its own commit.
    s.commit_rec[n++] = rec_struct{m, 0, 0, 1};
    info(549, "\t%s\n", gsid_text(m).c_str());
    // The message goes out one way only: singly here, as one broadcast after the loop, or in
    // fragments. It carries the leader's group id and not my_gid, because receivers compare it
    // with the id they are waiting for.
    if (!do_bcast && !should_fragment)
      GSsend(s.my_id, other_gid, m, other_gid, COMMIT, body.data(), len, other_gstatus, msgvers);
  }
  s.commit_num_recvd = 0;
  s.commit_num_sent = n;
  s.Tcommitack = now();
  if (do_bcast && !should_fragment) {
    // OR-ing the subnet with the broadcast mask gives the subnet's broadcast address; the second
    // word is the mayor's own.
    GSid_t to{{s.broadcast_mask | my_subnet, s.my_id.w[1]}};
    info(550, "Broadcast address = %s.\n", address_text(to.w[0]).c_str());
    GSsend(s.my_id, other_gid, to, other_gid, COMMIT, body.data(), len, other_gstatus, msgvers);
  }
  if (should_fragment)
    fragmenter_->handle_commit_broadcast_fragm(CurAdap, other_id, other_gid, group, body.data(), body.size(), msgvers);
  info(529, "Sending a COMMIT BROADCAST ACK response to %s.\n", gsid_text(other_id).c_str());
  // Tells the leader that the mayor has taken over the relay, not that the members have the
  // commit; their acks come back to the mayor.
  GSsend(s.my_id, s.my_gid, other_id, other_gid, COMMIT_BROADCAST_ACK, nullptr, 0, s.my_gstatus, msgvers);
}

// The mayor's count of its members' answers. ACK and NAK both count as an answer and both end the
// re-sending to that member.
void ProtocolEngine::handle_commit_ack_3p(const GSid_t& from_id, const GSgid_t& from_gid, bool is_ack) {
  server_state& s = cur();
  if (is_ack)
    info(508, "Received a COMMIT ACK response from %s.\n", gsid_text(from_id).c_str());
  else
    info(507, "Received a COMMIT NAK response from %s.\n", gsid_text(from_id).c_str());
  // Answers that arrive after the wait has closed, or that name a group other than the current
  // one, must not touch the counters.
  if (!deadline_running(s.Tcommitack) || from_gid != s.my_gid) {
    info(532, "COMMIT response is not for this group or we are not accepting responses, message ignored.\n");
    return;
  }
  bool matched = false;
  for (int i = 0; i < s.commit_num_sent; ++i) {
    rec_struct& r = s.commit_rec[i];
    if (r.id != from_id) continue;
    matched = true;
    int& flag = is_ack ? r.acked : r.noacked;
    if (flag) {
      if (is_ack)
        info(519, "This is a Duplicate COMMIT ACK response.\n");
      else
        info(518, "This is a Duplicate COMMIT NAK response.\n");
      // The search goes on past a record already answered, so a second answer from the same id can
      // settle a later record with that id.
      continue;
    }
    flag = 1;
    ++s.commit_num_recvd;
    break;
  }
  if (!matched) {
    if (is_ack)
      info(525, "COMMIT ACK response is from outside the committing group.\n");
    else
      info(524, "COMMIT NAK response is from outside the committing group.\n");
  }
  if (s.commit_num_recvd == s.commit_num_sent) {
    stop_deadline(s.Tcommitack);
    info(530, "Received the final COMMIT response.\n");
    // Of the two ack waits, the one that ends last reports the grace request: while the commit
    // broadcast wait still runs, the report is left to its handler. A final NAK reports nothing.
    if (is_ack && !deadline_running(s.Tcommitbroadcastack)) hooks_->grace_req_satisfied(CurAdap);
  }
}

// The leader's count of its mayors' answers, the counterpart of handle_commit_ack_3p. The group id
// is not looked at here; only the running deadline decides whether an answer is accepted.
void ProtocolEngine::handle_commit_broadcast_ack_3p(const GSid_t& from_id, const GSgid_t&, bool is_ack) {
  server_state& s = cur();
  if (is_ack)
    info(511, "Received a COMMIT BROADCAST ACK response from %s.\n", gsid_text(from_id).c_str());
  else
    info(510, "Received a COMMIT BROADCAST NAK response from %s.\n", gsid_text(from_id).c_str());
  if (!deadline_running(s.Tcommitbroadcastack)) {
    info(533,
         "COMMIT BROADCAST response is not for this group or we are not accepting responses, message ignored.\n");
    return;
  }
  bool matched = false;
  for (int i = 0; i < s.commit_broadcast_num_sent; ++i) {
    rec_struct& r = s.commit_broadcast_rec[i];
    if (r.id != from_id) continue;
    matched = true;
    int& flag = is_ack ? r.acked : r.noacked;
    if (flag) {
      if (is_ack)
        info(521, "This is a Duplicate COMMIT BROADCAST ACK response.\n");
      else
        info(520, "This is a Duplicate COMMIT BROADCAST NAK response.\n");
      continue;
    }
    flag = 1;
    ++s.commit_broadcast_num_recvd;
    break;
  }
  if (!matched) {
    if (is_ack)
      info(527, "COMMIT BROADCAST ACK from outside the committing group.\n");
    else
      info(526, "COMMIT BROADCAST NAK from outside the committing group.\n");
  }
  if (s.commit_broadcast_num_recvd == s.commit_broadcast_num_sent) {
    stop_deadline(s.Tcommitbroadcastack);
    info(531, "Received the final COMMIT BROADCAST response.\n");
    // The mirror of the test in handle_commit_ack_3p: if member acks are still awaited, that
    // handler makes the report.
    if (is_ack && !deadline_running(s.Tcommitack)) hooks_->grace_req_satisfied(CurAdap);
  }
}

// The mayor's retry after its ack wait. Re-sends go to each member singly, even if the first round
// was a broadcast, since only the silent ones need them. Returns whether a commit was sent again.
bool ProtocolEngine::re_send_commit() {
  server_state& s = cur();
  bool send_flag = false;
  const timeval* grace_left = nullptr;
  timeval remaining{0, 0};
  if (!same_time(s.grace_interval_saved, timeval{0, 0})) {
    // The time spent waiting for acks is taken off the grace passed on: 30 s saved with an ack
    // interval of 5 s gives 25 s. If the wait used up the grace, the body carries none.
    if (sooner(s.Tcommitack_interval, s.grace_interval_saved)) {
      remaining = subtract_time(s.grace_interval_saved, s.Tcommitack_interval);
      grace_left = &remaining;
      time_line("Grace Interval sent to members by mayor in COMMIT retry", remaining);
    } else {
      time_line("Grace period expired, no grace interval sent to members in COMMIT retry", s.grace_interval_saved);
    }
  }
  const std::vector<std::uint8_t> body = commit_bytes(s.commit_broadcast_group, grace_left);
  // A fragmented commit is retried by the fragmenter alone; the member records and the ack
  // deadline below are not touched on this path.
  if (fragmenter_->should_fragment_commit_msg(s.CommitVersion, body.size()))
    return fragmenter_->re_send_commit_fragments(CurAdap);
  auto list = std::make_unique<GSid_array>();
  clear_GSid_array(*list);
  for (int i = 0; i < s.commit_num_sent; ++i) {
    rec_struct& r = s.commit_rec[i];
    if (r.noacked || r.acked || r.num_sent >= s.MAX_COMMIT_RETRY) continue;
    add_id_to_GSid_array(*list, r.id);
    GSsend(s.my_id, s.commit_broadcast_leader_gid, r.id, s.commit_broadcast_leader_gid, COMMIT, body.data(),
           static_cast<int>(body.size()), s.commit_broadcast_leader_gstatus, s.CommitVersion);
    // Sends made while grace() holds are not counted, so a grace period does not use up a member's
    // retries.
    if (!grace()) ++r.num_sent;
    send_flag = true;
  }
  if (send_flag) {
    s.Tcommitack = now();
    info(679, "Re-sending Commit to non-responding members in new membership:\n%s", group_hw_text(*list).c_str());
  } else {
    // Nobody is left to send to, because each member has answered or is out of retries. Either way
    // the wait closes and the grace request is reported, so silent members cannot hold it open.
    stop_deadline(s.Tcommitack);
    hooks_->grace_req_satisfied(CurAdap);
  }
  return send_flag;
}

// The leader's retry towards mayors that have not answered. A silent mayor is replaced by another
// member of its subnet where there is one, so one dead node does not cut off its subnet.
bool ProtocolEngine::re_send_commit_broadcast() {
  server_state& s = cur();
  bool send_flag = false;
  const timeval* grace_left = nullptr;
  timeval remaining{0, 0};
  if (!deadline_running(s.Treach_grace) || after_time(Tcurtime, s.Treach_grace, s.Treach_grace_interval)) {
    stop_deadline(s.Treach_grace);
  } else if (!sooner(Tcurtime, s.Treach_grace)) {
    // What is left is the length minus the time already used: 30 s begun at 100 leaves 18 s at
    // 112. A start that lies in the future adds no interval to the message.
    remaining = subtract_time(s.Treach_grace_interval, subtract_time(Tcurtime, s.Treach_grace));
    grace_left = &remaining;
    time_line("Grace Interval sent to mayors in COMMIT_BROADCAST retry", remaining);
  }
  const std::vector<std::uint8_t> body = commit_bytes(s.commit_broadcast_group, grace_left);
  const std::uint32_t my_subnet = SUBNET_OF_ID(s.my_id);
  auto silent = std::make_unique<GSid_array>();
  auto sent_to = std::make_unique<GSid_array>();
  clear_GSid_array(*silent);
  clear_GSid_array(*sent_to);
  for (int i = 0; i < s.commit_broadcast_num_sent; ++i) {
    rec_struct& r = s.commit_broadcast_rec[i];
    if (r.noacked || r.acked || r.num_sent >= s.MAX_COMMIT_RETRY) continue;
    // Noted before r.id is replaced, so the log can show who was silent next to who was picked
    // instead.
    add_id_to_GSid_array(*silent, r.id);
    const std::uint32_t target_subnet = SUBNET_OF_ID(r.id);
    // Takes the first member of the same subnet other than the silent one: among A, B and C, a
    // silent A gives way to B. On a subnet with a single member the old mayor is tried again.
    for (int k = 0; k <= s.commit_broadcast_group.last_id; ++k) {
      const GSid_t& m = s.commit_broadcast_group.id[k];
      if (SUBNET_OF_ID(m) == target_subnet && m != r.id) {
        r.id = m;
        break;
      }
    }
    // For the last permitted send on the leader's own subnet, the leader becomes the mayor itself.
    // With a limit of 3 this happens when num_sent is 2.
    if (r.num_sent == s.MAX_COMMIT_RETRY - 1 && target_subnet == my_subnet) r.id = s.my_id;
    add_id_to_GSid_array(*sent_to, r.id);
    GSsend(s.my_id, s.my_gid, r.id, s.my_gid, COMMIT_BROADCAST, body.data(), static_cast<int>(body.size()),
           s.my_gstatus, s.CommitBcastVersion);
    if (!grace()) ++r.num_sent;
    send_flag = true;
  }
  if (send_flag) {
    s.Tcommitbroadcastack = now();
    info(680, "Received no response to my Commit Broadcast Message from the following:\n%s",
         group_hw_text(*silent).c_str());
    info(681, "Re-sending Commit Broadcast Message, picking new Mayors if possible:\n%s",
         group_hw_text(*sent_to).c_str());
  } else {
    // Each mayor has answered or run out of retries, so the wait ends and the grace request is
    // reported even if some stayed silent.
    stop_deadline(s.Tcommitbroadcastack);
    hooks_->grace_req_satisfied(CurAdap);
  }
  return send_flag;
}

// Relays a broadcast of another kind to the local subnet under its plain kind: PING_BROADCAST
// leaves as PING. There are no records and no acks here, so a lost relay is not re-sent from this
// method.
void ProtocolEngine::handle_broadcast_message_3p(int message, const GSid_t& other_id, const GSgid_t& other_gid,
                                                 const std::uint8_t* data, version msgvers, int message_len,
                                                 ByteOrder order) {
  server_state& s = cur();
  // A negative length becomes 0, as it would otherwise turn into a huge unsigned size for the
  // decoders.
  const std::size_t ulen = message_len > 0 ? static_cast<std::size_t>(message_len) : 0;
  std::vector<std::uint8_t> relay;
  int relayed_kind = 0;
  // A peer's payload is relayed only when it decodes: the relay re-encodes it, and a
  // short or malformed one would be read past its end and spread over the subnet.
  switch (message) {
    case GROUP_CONNECTIVITY_BROADCAST:
      relayed_kind = GROUP_CONNECTIVITY;
      if (!hooks_->group_connectivity_for_relay(data, ulen, order, relay)) {
        trace("handle_broadcast_message_3p", "Bad length (%d) in GROUP_CONNECTIVITY_BROADCAST msg.\n", message_len);
        return;
      }
      break;
    case PING_BROADCAST: {
      relayed_kind = PING;
      GSid_t id;
      GSgid_t gid;
      if (!decode_ping_body(data, ulen, order, id, gid)) {
        drop("handle_broadcast_message_3p", "PING_BROADCAST from %s dropped: body of %d bytes.\n",
             gsid_text(other_id).c_str(), message_len);
        return;
      }
      relay.resize(kPingBodySize);
      // The body is written anew in this host's byte order, whatever order it arrived in.
      ByteWriter w(relay.data(), relay.size(), kHostOrder);
      encode_ping_body(w, id, gid);
      break;
    }
    case ADAPTER_CONFIGURATION_BROADCAST:
      relayed_kind = ADAPTER_CONFIGURATION;
      // While the group runs a version before 1.2, the configuration message is not relayed at
      // all.
      if (OLDER_VERSION(s.CurrentVersion, kVersion_1_2)) return;
      if (!hooks_->adapter_configuration_for_relay(data, ulen, msgvers, order, relay)) {
        drop("handle_broadcast_message_3p", "ADAPTER_CONFIGURATION_BROADCAST from %s dropped: body of %d bytes.\n",
             gsid_text(other_id).c_str(), message_len);
        return;
      }
      break;
    default:
      return;
  }
  if (relay.size() > PACKET_MAX_BODY) return;
  const int len = static_cast<int>(relay.size());
  const std::uint32_t my_subnet = SUBNET_OF_ID(s.my_id);
  // The same three conditions as for a commit, here with my_group as the group counted. One packet
  // to the subnet's broadcast address then replaces the loop below.
  if (s.broadcast_capable && static_cast<std::uint32_t>(len) < max_bcast_size() &&
      s.my_group.last_id + 1 >= kMinDestinationsForBroadcast) {
    GSid_t to{{s.broadcast_mask | my_subnet, s.my_id.w[1]}};
    GSsend(s.my_id, s.my_gid, to, other_gid, relayed_kind, relay.data(), len, other_gstatus, msgvers);
    return;
  }
  // The receivers come from this daemon's own group, not from the message, and are limited to the
  // local subnet; other subnets are left to their own mayors.
  for (int i = 0; i <= s.my_group.last_id; ++i) {
    const GSid_t& m = s.my_group.id[i];
    if (SUBNET_OF_ID(m) == my_subnet)
      GSsend(s.my_id, s.my_gid, m, other_gid, relayed_kind, relay.data(), len, other_gstatus, msgvers);
  }
}
