#include "pulsard/connectivity/commit_fragments.h"

#include <algorithm>
#include <cstring>

#include "pulsard/connectivity/commit_fragment_codec.h"
#include "pulsard/connectivity/grace_periods.h"
#include "pulsard/membership/commit_body.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"

namespace {

constexpr int kMinDestinationsForBroadcast = 16;  // MIN_NUM_DEST_FOR_BCAST

}  // namespace

CommitFragments::CommitFragments(ConnectivityContext& ctx, std::uint32_t fragment_size)
    : ctx_(ctx),
      // A piece larger than a packet body with its header could never be sent: the
      // size is held to what one packet carries; a size of 0 would cut for ever.
      fragment_size_(std::clamp<std::uint32_t>(fragment_size, 1,
                                               static_cast<std::uint32_t>(PACKET_MAX_BODY - kCommitFragmentHeaderSize))) {
  for (int i = 0; i < kMaxOffsets; ++i) args_[i] = timer_arg{this, i};
}

bool CommitFragments::should_fragment_commit_msg(version ver, std::size_t data_area_size) {
  return data_area_size > fragment_size_ && !OLDER_VERSION(ver, Scalability_version);
}

void CommitFragments::drop(int offset, const char* what, const GSid_t& from) {
  ++refused_;
  ctx_.log.trace(offset, "handle_commit_fragment", "COMMIT_FRAGMENT from %s dropped: %s.\n", gsid_text(from).c_str(), what);
}

void CommitFragments::cancel_ack_timer(server_state& s) {
  if (s.commit_fragment_ack_timer_id != 0) ctx_.e().timers().unschedule(s.commit_fragment_ack_timer_id);
  s.commit_fragment_ack_timer_id = 0;
}

void CommitFragments::send_pieces(int offset, const GSid_t& to, const GSgid_t& gid, Hb_Group_Status status, version v,
                                  const std::uint8_t* message, std::uint32_t from, std::uint32_t to_byte,
                                  std::uint32_t total) {
  server_state& s = ctx_.st(offset);
  for (std::uint32_t at = from; at < to_byte; at += fragment_size_) {
    const commit_fragment_hdr h{at, std::min(fragment_size_, to_byte - at), total};
    const std::vector<std::uint8_t> piece = encode_commit_fragment(h, message + at);
    ctx_.e().GSsend(s.my_id, gid, to, gid, COMMIT_FRAGMENT, piece.data(), static_cast<int>(piece.size()), status, v);
  }
}

void CommitFragments::handle_commit_broadcast_fragm(int offset, const GSid_t& other_id, const GSgid_t& other_gid,
                                                    const GSid_array& group, const std::uint8_t* body, std::size_t len,
                                                    version msgvers) {
  (void)other_id;
  server_state& s = ctx_.st(offset);
  const std::uint32_t total = static_cast<std::uint32_t>(len);
  const std::uint32_t max_bcast = s.mtu_size > 126 ? (s.mtu_size - 126) / 4 * 4 : 0;
  const bool bcast = s.broadcast_capable && max_bcast > fragment_size_ && group.last_id + 1 >= kMinDestinationsForBroadcast;
  const Hb_Group_Status status = ctx_.e().last_packet_status();
  if (bcast)
    ctx_.log.info(offset, 547, "Broadcasting COMMIT message on my subnet to:\n");
  else
    ctx_.log.info(offset, 548, "Sending COMMIT message on my subnet to:\n");
  if (bcast) {
    const GSid_t to{{s.broadcast_mask | SUBNET_OF_ID(s.my_id), s.my_id.w[1]}};
    ctx_.log.info(offset, 550, "Broadcast address = %s.\n", address_text(to.w[0]).c_str());
    send_pieces(offset, to, other_gid, status, msgvers, body, 0, total, total);
  } else {
    for (int i = 0; i < s.commit_num_sent; ++i)
      send_pieces(offset, s.commit_rec[i].id, other_gid, status, msgvers, body, 0, total, total);
  }
  mayor_[offset].message.assign(body, body + len);
}

void CommitFragments::handle_commit_fragment(int offset, const GSid_t& other_id, const GSgid_t& other_gid,
                                             const std::uint8_t* body, std::size_t len, version msgvers,
                                             ByteOrder order) {
  server_state& s = ctx_.st(offset);
  commit_fragment_hdr h{};
  const std::uint8_t* piece = nullptr;
  if (!decode_commit_fragment(body, len, order, h, piece)) return drop(offset, "shorter than it says", other_id);
  ctx_.log.info(offset, 900, "Handling COMMIT fragment: [ offset %d; size %d ] Total size %d.\n",
                static_cast<int>(h.init_byte_offset), static_cast<int>(h.num_bytes), static_cast<int>(h.tot_bytes));
  // Pieces count only for the commit this adapter agreed to wait for (or the group it
  // already took, whose mayor repeats the commit when an acknowledgement was lost).
  // Any other group's piece would replace the reassembly under way, so a stray or
  // forged piece from any configured address would throw away the commit this
  // adapter waits for; such a commit would be refused on its arrival anyway.
  const bool waiting = (s.committing_client || s.committing_leader) && other_gid == s.waiting_GSgid;
  if (!waiting && other_gid != s.my_gid) return drop(offset, "not a commit this adapter waits for", other_id);
  // The buffer is sized by the peer's word: held to the largest commit there is.
  if (h.tot_bytes == 0 || h.tot_bytes > kMaxCommitMessage) return drop(offset, "implausible commit size", other_id);
  if (h.num_bytes == 0 || std::uint64_t{h.init_byte_offset} + h.num_bytes > h.tot_bytes)
    return drop(offset, "piece outside the commit", other_id);

  receiver& rx = rx_[offset];
  const timeval now = ctx_.now();
  const bool first = rx.list == nullptr || rx.list->is_empty() || rx.gid != other_gid;
  if (first) {
    if (rx.list != nullptr && !rx.list->is_empty() && rx.gid != other_gid)
      ctx_.log.info(offset, 904, "Group ID changed from %s to %s when receiving a COMMIT FRAGMENT message.\n",
                    gsid_text(rx.gid).c_str(), gsid_text(other_gid).c_str());
    rx.list = std::make_unique<msg_fragm>(0, h.tot_bytes);
    rx.message.assign(h.tot_bytes, 0);
    rx.gid = other_gid;
    rx.mayor = other_id;
    rx.order = order;
    cancel_ack_timer(s);
    s.commit_fragment_ack_timer_id =
        ctx_.e().timers().delta_schedule(&commit_fragment_ack_timer_fct, &args_[offset], now, s.TcommitFragAck_interval);
  } else if (h.tot_bytes != rx.list->tot_bytes() || order != rx.order) {
    // Any member may send pieces of the commit being assembled: the leader replaces a
    // silent mayor by another member of the subnet, which sends the same commit from
    // the start. A piece in another byte order is refused, though: the assembled
    // message is converted as a whole in the order of its first piece, and pieces of
    // two orders would make a corrupt member list.
    return drop(offset, "does not belong to the commit being assembled", other_id);
  }
  s.CommitVersion = msgvers;
  if (!rx.list->is_present(h.init_byte_offset, h.num_bytes)) {
    rx.list->add(h.init_byte_offset, h.num_bytes);
    std::memcpy(rx.message.data() + h.init_byte_offset, piece, h.num_bytes);
  }
  if (rx.list->is_filled()) {
    ctx_.log.info(offset, 901, "All COMMIT fragments received.\n");
    cancel_ack_timer(s);
    auto commit = std::make_unique<commit_body>();
    if (decode_commit_body(rx.message.data(), rx.message.size(), rx.order, *commit) != CommitBodyError::kNone) {
      rx.list.reset();
      return drop(offset, "reassembled commit is malformed", other_id);
    }
    // A commit relayed by an adapter outside it is not one its leader sent: any
    // configured address could otherwise hand this adapter a group.
    if (!id_is_in_GSid_array(commit->group, rx.mayor)) {
      rx.list.reset();
      return drop(offset, "sent by an adapter outside the committed group", other_id);
    }
    ctx_.e().handle_commit_3p(other_id, other_gid, commit->group, commit->has_grace ? &commit->grace : nullptr, msgvers);
    return;
  }
  if (!first && s.commit_fragment_ack_timer_id != 0)
    ctx_.e().timers().reschedule(s.commit_fragment_ack_timer_id, add_time(now, s.TcommitFragAck_interval));
}

void CommitFragments::commit_fragment_ack_timer_fct(void* par) {
  auto* arg = static_cast<timer_arg*>(par);
  CommitFragments& self = *arg->self;
  const int adap = arg->offset;
  if (self.ctx_.e().adapter_is_enabled(adap) && self.rx_[adap].list != nullptr) self.send_commit_fragment_ack(adap);
  self.ctx_.st(adap).commit_fragment_ack_timer_id = 0;
}

void CommitFragments::send_commit_fragment_ack(int adap) {
  receiver& rx = rx_[adap];
  if (rx.list == nullptr) return;
  commit_fragment_ack ack{};
  for (const msg_fragm_elem& e : rx.list->get_list()) {
    if (ack.num_frags >= static_cast<std::uint32_t>(COMMIT_FRAGMENT_MAX_FRAGMENTS)) break;
    ack.frags[ack.num_frags++] = commit_fragment_interval{e.offset, e.nbytes};
  }
  const std::vector<std::uint8_t> body = encode_commit_fragment_ack(ack);
  const int saved = ctx_.cur();
  ctx_.e().set_current_offset(adap);
  server_state& s = ctx_.st(adap);
  ctx_.e().GSsend(s.my_id, rx.gid, rx.mayor, rx.gid, COMMIT_FRAGMENT_ACK, body.data(), static_cast<int>(body.size()),
                  ctx_.e().last_packet_status(), s.CommitVersion);
  ctx_.e().set_current_offset(saved);
}

void CommitFragments::handle_commit_fragment_ack(int offset, const GSid_t& from_id, const GSgid_t& from_gid,
                                                 const std::uint8_t* body, std::size_t len, version msgvers,
                                                 ByteOrder order) {
  server_state& s = ctx_.st(offset);
  commit_fragment_ack ack{};
  const bool ok = decode_commit_fragment_ack(body, len, order, ack);
  // The count as the acknowledgement gives it, also when it is out of range (0 when
  // the body is too short to hold one).
  ctx_.log.info(offset, 902, "Received a COMMIT FRAGMENT ACK response from %s: %d fragments.\n",
                gsid_text(from_id).c_str(), static_cast<int>(ack.num_frags));
  if (!ok) {
    ++refused_;
    ctx_.log.trace(offset, "handle_commit_fragment_ack", "COMMIT_FRAGMENT_ACK from %s dropped: malformed.\n",
                   gsid_text(from_id).c_str());
    return;
  }
  if (!deadline_running(s.Tcommitack) || from_gid != s.my_gid) {
    ctx_.log.info(offset, 532,
                  "COMMIT response is not for this group or we are not accepting responses, message ignored.\n");
    return;
  }
  // Gaps are sent again only to a receiver of this commit: an acknowledgement naming
  // any other sender would make the mayor send the whole commit where it says.
  bool receiver_known = false;
  for (int i = 0; i < s.commit_num_sent && !receiver_known; ++i) receiver_known = s.commit_rec[i].id == from_id;
  if (!receiver_known) {
    ctx_.log.info(offset, 525, "COMMIT ACK response is from outside the committing group.\n");
    return;
  }
  const std::vector<std::uint8_t>& copy = mayor_[offset].message;
  const std::uint32_t total = static_cast<std::uint32_t>(copy.size());
  msg_fragm got(0, total);
  for (std::uint32_t i = 0; i < ack.num_frags; ++i) {
    const commit_fragment_interval& f = ack.frags[i];
    // Listed pieces past the copy are the receiver's word: left out, where their gaps
    // would send bytes from beyond the copy.
    if (std::uint64_t{f.offset} + f.nbytes <= total) got.add(f.offset, f.nbytes);
  }
  if (!got.is_filled()) {
    const msg_fragm gaps = got.get_complement();
    for (const msg_fragm_elem& gap : gaps.get_list()) {
      for (std::uint32_t at = gap.offset; at < gap.offset + gap.nbytes; at += fragment_size_) {
        ctx_.log.info(offset, 903, "COMMIT fragment from %s  [ offset %d; size %d ] was not received.\n",
                      gsid_text(from_id).c_str(), static_cast<int>(at), static_cast<int>(gap.offset + gap.nbytes - at));
        const std::uint32_t end = std::min(gap.offset + gap.nbytes, at + fragment_size_);
        send_pieces(offset, from_id, s.commit_broadcast_leader_gid, ctx_.e().last_packet_status(), msgvers, copy.data(),
                    at, end, total);
      }
    }
    return;
  }
  bool found = false;
  for (int i = 0; i < s.commit_num_sent && !found; ++i) {
    rec_struct& r = s.commit_rec[i];
    if (r.id != from_id) continue;
    if (r.acked) {
      ctx_.log.info(offset, 519, "This is a Duplicate COMMIT ACK response.\n");
      continue;
    }
    r.acked = 1;
    ++s.commit_num_recvd;
    found = true;
  }
  if (found && s.commit_num_recvd == s.commit_num_sent) {
    stop_deadline(s.Tcommitack);
    ctx_.log.info(offset, 530, "Received the final COMMIT response.\n");
    ctx_.grace->grace_req_satisfied(offset);
  }
}

bool CommitFragments::re_send_commit_fragments(int offset) {
  server_state& s = ctx_.st(offset);
  const std::vector<std::uint8_t>& copy = mayor_[offset].message;
  const std::uint32_t total = static_cast<std::uint32_t>(copy.size());
  auto listed = std::make_unique<GSid_array>();
  clear_GSid_array(*listed);
  for (int i = 0; i < s.commit_num_sent && total > 0; ++i) {
    rec_struct& r = s.commit_rec[i];
    if (r.noacked || r.acked || r.num_sent >= s.MAX_COMMIT_RETRY) continue;
    send_pieces(offset, r.id, s.commit_broadcast_leader_gid, s.commit_broadcast_leader_gstatus, s.CommitVersion,
                copy.data(), 0, total, total);
    if (!ctx_.grace->is_in_grace_period()) ++r.num_sent;
    add_id_to_GSid_array(*listed, r.id);
  }
  if (!GSid_array_is_empty(*listed)) {
    s.Tcommitack = ctx_.now();
    std::string text;  // index, id and hardware address, one member a line
    for (int i = 0; i <= listed->last_id; ++i) {
      const std::string hw = ctx_.hooks->hardware_address(listed->id[i].w[0]);
      text += "\t" + std::to_string(i) + " " + gsid_text(listed->id[i]) + " " +
              (hw.empty() ? "[arp entry not found]" : hw) + "\n";
    }
    ctx_.log.info(offset, 679, "Re-sending Commit to non-responding members in new membership:\n%s", text.c_str());
    return true;
  }
  stop_deadline(s.Tcommitack);
  ctx_.grace->grace_req_satisfied(offset);
  return false;
}

// The records have moved already: each acknowledgement timer that was pending for a
// moved reassembly is started again for its new offset (its argument names the
// offset).
void CommitFragments::move_offsets(const std::vector<std::pair<int, int>>& moves) {
  std::vector<receiver> rx(moves.size());
  std::vector<mayor_copy> mayor(moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    rx[i] = std::move(rx_[moves[i].first]);
    rx_[moves[i].first] = receiver{};
    mayor[i] = std::move(mayor_[moves[i].first]);
    mayor_[moves[i].first] = mayor_copy{};
  }
  const timeval now = ctx_.now();
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const int to = moves[i].second;
    rx_[to] = std::move(rx[i]);
    mayor_[to] = std::move(mayor[i]);
    server_state& s = ctx_.st(to);
    if (s.commit_fragment_ack_timer_id == 0) continue;
    ctx_.e().timers().unschedule(s.commit_fragment_ack_timer_id);
    s.commit_fragment_ack_timer_id =
        ctx_.e().timers().delta_schedule(&commit_fragment_ack_timer_fct, &args_[to], now, s.TcommitFragAck_interval);
  }
}

void CommitFragments::release_offset(int offset) {
  rx_[offset] = receiver{};
  mayor_[offset] = mayor_copy{};
}

void CommitFragments::discard_reassembly(int offset) {
  rx_[offset].list.reset();
  rx_[offset].message.clear();
  cancel_ack_timer(ctx_.st(offset));
}
