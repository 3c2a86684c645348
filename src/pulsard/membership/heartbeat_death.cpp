// Heartbeats along the ring, death reports to the leader (or its successor), the
// dissolution of a group and the pings of a disabled adapter.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/ring_bodies.h"
#include "pulsard/protocol/message_kinds.h"
#include "hb_common/util/fatal.h"

void ProtocolEngine::send_heartbeat() {
  server_state& s = cur();
  const int dir = s.hb_direction;
  Tcurtime = now();
  hooks_->read_opctl();
  if (s.my_neighbor[dir] == s.my_id) {
    s.Thbeat_send[dir] = Tcurtime;
    return;
  }
  if (!after_time(Tcurtime, s.Thbeat_send[dir], s.Thbeat_send_interval)) return;
  info(0, "Sending HEARTBEAT Message.\n");
  if (GSsend(s.my_id, s.my_gid, s.my_neighbor[dir], s.my_gid, HEART_BEAT, nullptr, 0, s.my_gstatus, s.CurrentVersion) ==
      Hb_Failure) {
    report("send_heartbeat", 6, "2523-005 Failed to send heartbeat to %s.\n", gsid_text(s.my_neighbor[dir]).c_str());
    return;
  }
  s.Thbeat_send[dir] = Tcurtime;
}

void ProtocolEngine::handle_heartbeat(const GSid_t& other_id, const GSgid_t& other_gid, const packet_str& p,
                                      ByteOrder order) {
  server_state& s = cur();
  if (other_gid == s.my_gid && (other_id == s.my_neighbor[EUpStream] || other_id == s.my_neighbor[EDownStream])) {
    const int dir = other_id == s.my_neighbor[EUpStream] ? EUpStream : EDownStream;
    s.Thbeat_rcv[dir] = timeval{p.Treceive.tv_sec, p.Treceive.tv_usec};
    s.missing_heartbeats[dir] = 0;
    if (deadline_running(s.Tgrace[dir]) && after_time(Tcurtime, s.Tgrace[dir], s.Tgrace_interval[dir])) {
      info(0, "Received heartbeat, canceling grace period timer.\n");
      stop_deadline(s.Tgrace[dir]);
      s.Tgrace_interval[dir] = timeval{0, 0};
    }
    if (p.len > 0) {
      timeval start, length;
      if (p.len >= static_cast<int>(kHeartbeatGraceSize) &&
          decode_heartbeat_grace(p.message, static_cast<std::size_t>(p.len), order, start, length)) {
        if (sooner(add_time(start, length), Tcurtime)) {
          s.Tgrace[dir] = start;
          s.Tgrace_interval[dir] = length;
        }
      } else {
        // A peer's bytes: only a 16-byte grace interval is read, never past the payload.
        drop("handle_heartbeat", "Heartbeat from %s carries %d bytes that are not a grace interval.\n",
             gsid_text(other_id).c_str(), p.len);
      }
    }
    return;
  }
  if (s.committing_client || s.committing_leader || p.origin.server.machinesInst == kQuiescentInstance) return;
  report("handle_heartbeat", 4, "2523-003 Got a heartbeat from someone that is not my neighbor, ID=%s GID=%s.\n",
         gsid_text(other_id).c_str(), gsid_text(other_gid).c_str());
  if (s.my_group.last_id == 0 && s.my_gstatus == Hb_Group_Unstable) {
    info(0, "Received HEART BEAT message but local adapter is singleton. Sending NOT_YOU_NEIGHBOR message to %s in group %s.\n",
         gsid_text(other_id).c_str(), gsid_text(other_gid).c_str());
    GSsend(s.my_id, s.my_gid, other_id, other_gid, NOT_YOUR_NEIGHBOR, nullptr, 0, s.my_gstatus, s.CurrentVersion);
  }
  if (other_gid == s.dissolved_gid) {
    info(0, "Sending a %s message to %s.\n", "DISSOLVE_GROUP", gsid_text(other_id).c_str());
    GSsend(s.my_id, other_gid, other_id, other_gid, DISSOLVE_GROUP, nullptr, 0, s.my_gstatus, s.CurrentVersion);
  }
}

void ProtocolEngine::lookfor_heartbeat_3p() {
  server_state& s = cur();
  s.Thbeat_rcv[0] = s.Thbeat_rcv[1] = Tcurtime;
}

void ProtocolEngine::notify_leader_of_node_death_3p(const GSid_t& dead_node, bool is_retry) {
  server_state& s = cur();
  std::string ffdc = "---";
  if (!is_retry && dead_node != s.my_id && settings_.enable_death_trace) {
    ffdc = hooks_->error_log(CurAdap, "TS_DEATH_TR",
                             {address_text(dead_node.w[0]), std::to_string(lookup_node_number(dead_node.w[0]))});
    if (ffdc.size() > 42) ffdc.resize(42);
  }
  std::uint8_t body[kDeathBodySize];
  ByteWriter w(body, sizeof body, kHostOrder);
  encode_death_body(w, dead_node);
  if (!is_retry && dead_node.w[0] != s.my_id.w[0]) {
    // Asked: the leader (or its successor) that the report goes to.
    const GSid_t& to = dead_node != s.my_leader ? s.my_leader : s.my_crown_prince;
    std::vector<GSid_t> asked;
    if (to.w[0] != s.my_id.w[0]) asked.push_back(to);
    start_doubt(dead_node, asked, s.my_gid);
  }
  if (dead_node != s.my_leader) {
    if (!is_retry) info(0, "Adapter %s is dead.\n", gsid_text(dead_node).c_str());
    info(0, "Notifying leader %s of death. FFDC id [%s].\n", gsid_text(s.my_leader).c_str(), ffdc.c_str());
    GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, DEATH_IN_FAMILY, body, static_cast<int>(w.position()),
           s.my_gstatus, s.CurrentVersion);
    return;
  }
  s.leader_died = 1;
  info(0, "Leader %s died, notifying group leader successor %s. FFDC id [%s].\n", gsid_text(s.my_leader).c_str(),
       gsid_text(s.my_crown_prince).c_str(), ffdc.c_str());
  GSsend(s.my_id, s.my_gid, s.my_crown_prince, s.my_gid, DEATH_IN_FAMILY, body, static_cast<int>(w.position()),
         s.my_gstatus, s.CurrentVersion);
}

void ProtocolEngine::handle_death_3p(const std::uint8_t* data, int len, const GSid_t& other_id,
                                     const GSgid_t& other_gid, ByteOrder order) {
  server_state& s = cur();
  GSid_t deadid;
  if (len < static_cast<int>(kDeathBodySize) ||
      !decode_death_body(data, static_cast<std::size_t>(len), order, deadid)) {
    drop("handle_death_3p", "DEATH_IN_FAMILY from %s dropped: body of %d bytes.\n", gsid_text(other_id).c_str(), len);
    return;
  }
  info(0, "Received a DEATH IN FAMILY message from %s (for %s) in group %s.\n", gsid_text(other_id).c_str(),
       gsid_text(deadid).c_str(), gsid_text(other_gid).c_str());
  if (deadid.w[0] == s.my_id.w[0]) {
    report("handle_death_3p", 108, "2523-107 DEATH_IN_FAMILY ignored, for my local adapter\n");
    return;
  }
  if (other_gid != s.my_gid) {
    report("handle_death_3p", 95, "2523-094 DEATH_IN_FAMILY ignored, not from a group member\n");
    return;
  }
  if (!s.i_am_the_leader) {
    if (deadid != s.my_leader) {
      report("handle_death_3p", 96, "2523-095 DEATH_IN_FAMILY ignored, I am not the group leader.\n");
      return;
    }
    info(0, "Leader died, assuming the responsibilities of the Leader.\n");
    s.leader_died = 1;
    s.i_am_the_leader = 1;
    s.my_gid = s.my_id;
  }
  const GSid_t oldid = s.my_id;
  const GSgid_t oldgid = s.my_gid;
  make_new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
  RegroupReport rr;
  const bool batch_open = deadline_running(s.Tjoin_batch);
  auto shrunk = std::make_unique<GSid_array>();
  const GSid_array& source = batch_open ? s.my_new_group : s.my_group;
  if (!regroup_after_death(source, oldid, s.my_new_id, deadid, *shrunk, rr)) {
    // The daemon's own list, never a peer's: a group without even this adapter is
    // the daemon's own inconsistency, and going on would commit an empty group.
    report("regroup_after_death", 70, "2523-069 No members in current group.\n");
    PULSAR_ASSERT(source.last_id >= 0);
  }
  if (!rr.my_adapter_found) report("regroup_after_death", 71, "2523-070 My adapter not in current group.\n");
  if (!rr.missing_found) report("regroup_after_death", 73, "2523-072 Missing adapter not found in my group\n");
  copy_GSid_array(*shrunk, s.my_new_group);
  (void)oldgid;
  if (!batch_open)
    s.NewVersion = s.CurrentVersion;
  else
    stop_deadline(s.Tjoin_batch);
  // Asked: every member the proposal goes to (the old group's, joiners were never
  // vouched for).
  std::vector<GSid_t> asked;
  for (int i = 0; i <= s.my_group.last_id; ++i)
    if (s.my_group.id[i].w[0] != s.my_id.w[0] && s.my_group.id[i].w[0] != deadid.w[0]) asked.push_back(s.my_group.id[i]);
  start_doubt(deadid, asked, other_gid);
  send_ptc();
}

// A death leaves the group in doubt on this node until the new group is committed,
// and the protocol gives that its time: a member's report goes unanswered for
// MAX_PTC_RETRY heartbeat receive intervals before it dissolves the group, which
// becomes stable a whole unstable interval later; a leader re-sends its proposal as
// long before it commits with those that answered. Meanwhile the node connectivity
// table would keep the old group's rows, and this node would go on counting as
// reachable every member it no longer hears: a node cut off from all the others
// kept them (and, in a peer domain, its quorum) for up to three times the detection
// time, while the others had counted it out within one.
//
// So from the death report on, the node vouches neither for the dead adapter nor
// for the members it asked (the leader its report went to, the members its proposal
// went to) until it hears them; the reachability computation follows one interval
// later, as after a commit. On the side that still holds the group the answers come
// within a round trip, before that computation, and only the dead adapter is left
// out, as the commit leaves it. A node cut off hears nothing and counts out, when
// the others count it out, every member it asked: all of them for a leader, and for
// the successor, which takes over when the leader dies; the leader for a member,
// which in a group of three is all of them and in a group of four leaves a tie. The
// members a member did not ask it goes on counting until the group is settled, as
// before (in a larger group they are a majority until then): it cannot tell itself
// cut off from a half that lost the leader and the leader's successor (two of four
// nodes on either side of a split), where counting the rest of its own half out
// would leave that half without quorum and each of its nodes in a domain of its
// own. For the same reason a group already dissolving starts no round. The protocol
// itself goes on as before, and the commit sets the group's rows again; a lost
// proposal or answer costs the seconds until it is sent again.
//
// Only a stable group's rows vouch for its members: an unstable one (a reachability
// grace among them, which holds deaths back until it ends) leaves the table alone
// until it becomes stable, and so does its death round.
void ProtocolEngine::start_doubt(const GSid_t& dead, const std::vector<GSid_t>& asked, const GSgid_t& group) {
  const server_state& s = cur();
  if (s.my_gstatus != Hb_Group_Stable || deadline_running(s.Treach_grace) || s.re_initialize) return;
  if (!in_doubt_[CurAdap]) doubt_gid_[CurAdap] = group;
  in_doubt_[CurAdap] = true;
  hooks_->group_in_doubt(CurAdap, dead, asked);
}

// An answer in a death round: a packet of the group in doubt from a member not
// counted, the dead adapter too (a member that reported a death of its own stops
// heartbeating, and its neighbour may take it for dead just before its dissolution
// of the group comes), or the proposal of the leader the report went to, once taken.
// Nothing else counts: once the others have formed a group without this node, their
// proclaims and their proposals to take it in (refused until it has a stable group
// of its own) say nothing of the group this node was in.
void ProtocolEngine::note_answer(int offset, const packet_str& p) {
  if (offset < 0 || offset >= kMaxOffsets || !in_doubt_[offset] || !adapter_enabled[offset]) return;
  const server_state& s = am_group[offset];
  const bool in_group = p.from_group == doubt_gid_[offset];
  const bool proposal_taken = p.kind == PTC && s.committing_client && s.waiting_GSid.w[0] == p.from_id.w[0];
  if (in_group || proposal_taken) hooks_->member_answered(offset, p.from_id.w[0]);
}

void ProtocolEngine::end_doubt() {
  if (!in_doubt_[CurAdap]) return;
  in_doubt_[CurAdap] = false;
  hooks_->doubt_ended(CurAdap);
}

void ProtocolEngine::handle_dissolve_3p(const GSid_t& other_id, const GSgid_t& other_gid) {
  server_state& s = cur();
  info(0, "Received a DISSOLVE_GROUP message from %s in group %s.\n", gsid_text(other_id).c_str(),
       gsid_text(other_gid).c_str());
  if (s.re_initialize) return;
  if (other_gid != s.my_gid) {
    report("handle_dissolve_3p", 97, "2523-096 DISSOLVE GROUP ignored, not from a group member\n");
    GSsend(s.my_id, s.my_gid, other_id, other_gid, BAD_MESSAGE, nullptr, 0, s.my_gstatus, s.CurrentVersion);
    return;
  }
  info(0, "DISSOLVE_GROUP message from a group member, Dissolving!!!\n");
  dissolve_propagate();
  s.re_initialize = 1;
}

void ProtocolEngine::dissolve_propagate() {
  server_state& s = cur();
  s.dissolved_gid = s.my_gid;
  const int n = s.my_group.last_id;
  int i = -1;
  for (int k = 0; k <= n; ++k)
    if (s.my_group.id[k] == s.my_id) {
      i = k;
      break;
    }
  if (i < 0) return;
  int t = (n + i - 4) % (n + 1);
  if (t < 0) t += n + 1;
  if (t == i) t = i == 0 ? n : i - 1;
  info(0, "Sending a %s message to %s.\n", "DISSOLVE_GROUP", gsid_text(s.my_group.id[t]).c_str());
  GSsend(s.my_id, s.my_gid, s.my_group.id[t], s.my_gid, DISSOLVE_GROUP, nullptr, 0, s.my_gstatus, s.CurrentVersion);
}

void ProtocolEngine::handle_not_neighbor(const GSid_t& other_id, const GSgid_t& other_gid) {
  server_state& s = cur();
  if (s.committing_client || s.committing_leader) return;
  GSid_t member{{other_id.w[0], 0}};
  if (!locate_adapter_in_GSid_array(s.my_group, member)) return;
  // Only the member's present incarnation or a newer one speaks for it; an older id is
  // an old packet played back.
  if (id_instance_number_compare(other_id.w[1], member.w[1]) < 0) {
    drop("handle_not_neighbor", "NOT_YOUR_NEIGHBOR from %s ignored: %s in the group is newer.\n",
         gsid_text(other_id).c_str(), gsid_text(member).c_str());
    return;
  }
  // The sender names the group it was in when it answered: its own group of one,
  // made when it started or left a group. A member that answered from a group older
  // than ours has joined ours since, so the answer is an old packet played back
  // (signed ones too, inside the replay window), whatever its incarnation. The group
  // it started in is the one with its own instance number; a member in our group
  // under that id has joined it since, whatever the clocks say.
  const bool start_group = other_id == member && other_gid.w[0] == other_id.w[0] && other_gid.w[1] == other_id.w[1];
  if (start_group || id_instance_number_compare(other_gid.w[1], s.my_gid.w[1]) <= 0) {
    drop("handle_not_neighbor", "NOT_YOUR_NEIGHBOR from %s ignored: its group %s is not newer than group %s.\n",
         gsid_text(other_id).c_str(), gsid_text(other_gid).c_str(), gsid_text(s.my_gid).c_str());
    return;
  }
  info(0, "Received NOT_YOUR_NEIGHBOR message for id %s.\n", gsid_text(member).c_str());
  if (member.w[0] != s.my_id.w[0]) notify_leader_of_node_death_3p(member, false);
}

void ProtocolEngine::send_ping(const GSid_t& entry) {
  server_state& s = cur();
  if (entry.w[0] == s.myself.address || entry.w[0] == s.myself.defined) return;
  const GSid_t target{{entry.w[0], s.my_id.w[1]}};
  std::uint8_t body[kPingBodySize];
  ByteWriter w(body, sizeof body, kHostOrder);
  encode_ping_body(w, s.my_id, s.my_gid);
  // On IP networks the module sends a PING_ACK to the target's echo port, so that
  // the echo comes back to this adapter.
  GSsend(s.my_id, s.my_gid, target, s.my_gid, s.nonIpFlag ? PING : PING_ACK, body, static_cast<int>(w.position()),
         s.my_gstatus, kDaemonVersion);
}

void ProtocolEngine::send_pings() {
  server_state& s = cur();
  if (s.disable_ping || s.pingListByAddr == nullptr) return;
  H_cursor_str c;
  for (void* v = Hash_first(s.pingListByAddr, &c); v != nullptr; v = Hash_next(s.pingListByAddr, &c))
    send_ping(*static_cast<const GSid_t*>(v));
}

void ProtocolEngine::handle_ping(const GSid_t& other_id, const GSgid_t& other_gid) {
  server_state& s = cur();
  GSsend(s.my_id, s.my_gid, other_id, other_gid, PING_ACK, nullptr, 0, s.my_gstatus, kDaemonVersion);
}

bool ProtocolEngine::prepare_disabled_adapter_for_pings() {
  server_state& s = cur();
  if (interfaces_ == nullptr) return false;
  interfaces_->reread();
  local_interface li{};
  if (!interfaces_->find(s.myself.address, li)) {
    s.adapter_not_configured = Hb_True;
    return false;
  }
  if (!s.nonIpFlag) copy_node_text(s.myself.type, li.name, sizeof s.myself.type);
  s.broadcast_capable = li.broadcast_capable && broadcast_enabled[CurAdap] ? Hb_True : Hb_False;
  s.subnet_mask = li.subnet_mask;
  const std::uint32_t m = ntohl(li.subnet_mask);
  s.maskbits = m == 0 ? 31 : std::min(31u, static_cast<unsigned>(__builtin_ctz(m)));
  s.broadcast_mask = ~s.subnet_mask;
  s.mtu_size = li.mtu_size;
  info(593, "Type: %s Address: %s, %s.\n", s.myself.type, address_text(s.myself.address).c_str(),
       s.broadcast_capable ? "BROADCAST" : "NO BROADCAST");
  s.adapter_not_configured = Hb_False;
  if (!(s.my_id.w[0] == s.myself.address && s.my_gid.w[0] == s.myself.address && s.my_id.w[1] != 0 &&
        s.my_gid.w[1] != 0)) {
    const timeval wall = wall_now();
    s.my_id = GSid_t{{s.myself.address, build_adapter_instance_number(static_cast<std::uint32_t>(wall.tv_sec), s.maskbits)}};
    s.my_gid = s.my_id;
  }
  initialize_proclaim(CurAdap);
  return true;
}

void ProtocolEngine::initialize_disable_ping() {
  for (unsigned a = 0; a < offsets_in_use; ++a) {
    server_state& sa = am_group[static_cast<int>(a)];
    if (!sa.in_use || sa.nonIpFlag || sa.myself.address == UNKNOWN_IP_ADDR || sa.subnet_mask == 0) continue;
    for (unsigned b = 0; b < offsets_in_use && !sa.disable_ping; ++b) {
      if (a == b) continue;
      server_state& sb = am_group[static_cast<int>(b)];
      if (!sb.in_use || sb.nonIpFlag || sb.myself.address == UNKNOWN_IP_ADDR || sb.subnet_mask == 0) continue;
      if ((sa.myself.address & sa.subnet_mask) != (sb.myself.address & sb.subnet_mask)) continue;
      info(0, "Adapters at offsets %u and %u at the same subnet: disabling pings\n", a, b);
      sa.disable_ping = sb.disable_ping = 1;
    }
  }
}

void ProtocolEngine::cancel_protocols() {
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    server_state& s = am_group[static_cast<int>(o)];
    if (!s.in_use || !adapter_enabled[o]) continue;
    for (timeval* t : {&s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack, &s.Tcommit})
      stop_deadline(*t);
    const int saved = CurAdap;
    CurAdap = static_cast<int>(o);
    end_death_report_chain();
    end_doubt();
    CurAdap = saved;
    s.waiting = s.leader_died = s.committing_client = s.committing_leader = 0;
    s.acks_sent = s.ptc_num_sent = s.ptc_num_recvd = s.commit_num_sent = s.commit_num_recvd = 0;
  }
}

void ProtocolEngine::neighbour_reported_dead(int offset) {
  EngineScope scope(*this);
  if (offset < 0 || offset >= static_cast<int>(offsets_in_use)) return;
  const int saved = CurAdap;
  CurAdap = offset;
  server_state& s = cur();
  Tcurtime = now();
  // Acted on whatever the group or the adapter look like by now: module control
  // takes the watch for ended once this returns, so the module must be told to stop
  // it here, and the report with its retries goes with that stop.
  info(882, "Received notification from NIM that neighbor adapter is dead.\n");
  notify_leader_of_node_death_3p(s.my_neighbor[EUpStream], false);
  modules_->stop_hb(s.myself.address);
  modules_->stop_monitor(s.myself.address);
  s.death_in_family_retry_cnt = 1;
  daemon_timer_p->unschedule(s.death_in_family_timer_id);
  s.death_in_family_timer_id =
      daemon_timer_p->delta_schedule(&ProtocolEngine::retry_death_in_family_fct, &timer_args_[offset], now(),
                                     s.Thbeat_rcv_interval);
  CurAdap = saved;
}

void ProtocolEngine::retry_death_in_family_fct(void* arg) {
  auto* a = static_cast<offset_timer_arg*>(arg);
  a->engine->retry_death_in_family(a->offset);
}

void ProtocolEngine::retry_death_in_family(int offset) {
  server_state& s = am_group[offset];
  s.death_in_family_timer_id = 0;
  if (!adapter_enabled[offset] || s.death_in_family_retry_cnt < 1) return;
  const int saved = CurAdap;
  CurAdap = offset;
  ++s.death_in_family_retry_cnt;
  if (s.death_in_family_retry_cnt <= s.MAX_PTC_RETRY) {
    notify_leader_of_node_death_3p(s.my_neighbor[EUpStream], true);
    s.death_in_family_timer_id =
        daemon_timer_p->delta_schedule(&ProtocolEngine::retry_death_in_family_fct, &timer_args_[offset], now(),
                                       s.Thbeat_rcv_interval);
  } else {
    s.re_initialize = 1;
    info(571, "Broadcasting DISSOLVE GROUP message to group.\n");
    GSbroadcast(s.my_id, s.my_gid, s.my_group, DISSOLVE_GROUP, nullptr, 0, s.my_gstatus);
    dissolve_propagate();
    s.death_in_family_retry_cnt = 0;
  }
  CurAdap = saved;
}
