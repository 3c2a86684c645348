// The main loop and the dispatch of each received packet to the handler of its kind
// for the offset's protocol phase.
#include <algorithm>
#include <cstring>

#include "proto/hb_client/client_names.h"
#include "pulsard/membership/commit_body.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/membership/proclaim_body.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/ring_bodies.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/member_order.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

// Bounds the reads of one_pass and the rounds of read_waiting_input, so steady input cannot put
// off the state checks for ever.
constexpr int kMaxReadsPerPass = 100;

// The phase that decides which kinds are handled. dispatch_kind derives it from the two committing
// flags: kIdle means neither is set, and kMember wins when both are.
enum class Column { kIdle, kLeader, kMember };

// Puts a member list into local priority order, by the comparison LE_mode selects. The sort is
// stable, so members that compare equal keep the sender's order.
void resort_group(GSid_array& g) {
  const int n = GSid_array_count(g);
  std::stable_sort(g.id, g.id + n, [](const GSid_t& a, const GSid_t& b) {
    return (LE_mode ? compare_priority_LE(a, b) : compare_priority(a, b)) < 0;
  });
}

}  // namespace

void ProtocolEngine::start_main_loop() {
  EngineScope scope(*this);
  for (int o = 0; o < kMaxOffsets; ++o) {
    CurAdap = o;
    server_state& s = am_group[o];
    clear_GSid_array(s.my_group);
    clear_GSid_array(s.last_group);
    stop_deadline(s.Tping);
    if (s.in_use && s.myself.address != UNKNOWN_IP_ADDR) {
      modules_->start_module(o);
      // Cleared after the module has started: until something sets it again, process_message_3p
      // takes no daemon message but PING on this offset.
      adapter_enabled[o] = 0;
    }
  }
  // A separate pass, so the states are reported once every module has been started.
  for (int o = 0; o < kMaxOffsets; ++o) {
    CurAdap = o;
    info(582, "Adapter %d is %s.\n", o, adapter_enabled[o] ? "Enabled" : "Disabled");
  }
  CurAdap = 0;
  important_client_died = 0;
  if (settings_.realm != TELVO) hooks_->resume_pending_simulated_death();
}

// One turn of the main loop: handles input until the time limit, the read bound, a stop request or
// a change of round, then runs the state checks once. The limit is the shorter of
// get_wait_interval() and one second: a wait of 5 s is cut to 1 s, while 0.2 s stays as it is.
void ProtocolEngine::one_pass(InputSource& input) {
  EngineScope scope(*this);
  const timeval wait = get_wait_interval();
  timeval t = now();
  timeval limit = add_time(t, wait);
  const timeval one_second = add_time(t, timeval{1, 0});
  if (sooner(one_second, limit)) limit = one_second;
  round_moved_ = false;
  // Publishes the input in pass_input_ for the length of the pass, which is what lets
  // read_waiting_input work. The destructor clears it on every way out of the function, so no
  // pointer to a finished pass's input remains.
  struct PassInput {
    InputSource*& slot;
    PassInput(InputSource*& s, InputSource& input) : slot(s) { slot = &input; }
    ~PassInput() { slot = nullptr; }
  } pass_input(pass_input_, input);
  for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
    Tcurtime = now();
    ByteOrder order = kHostOrder;
    // Locally queued packets come first; the wait below is reached only when there are none.
    std::unique_ptr<packet_str> p = GSread_local(order);
    if (p) {
      process_message_3p(p.get(), order, UNKNOWN_IP_ADDR);
    } else {
      const timeval remaining = subtract_time(limit, now());
      if (input.wait(remaining)) {
        // The sign selects the action: positive is a signal to exit on, negative means there is
        // input to serve, and zero needs nothing more.
        int sig = input.handle_caught_signals();
        if (sig > 0) {
          hooks_->exit_daemon(sig);
        } else if (sig < 0) {
          std::unique_ptr<packet_str> request = input.serve(*this);
          if (request) {
            // The wait may have lasted up to the whole limit, so the time taken at the top of the
            // loop is stale by now.
            Tcurtime = now();
            process_message_3p(request.get(), kHostOrder, UNKNOWN_IP_ADDR);
          }
        }
      }
    }
    // Tested after the read, so even a zero wait interval allows one read per pass. A moved round
    // ends the pass early, so that check_state_3p sees the new state without waiting for the
    // limit.
    if (!sooner(now(), limit) || input.stop_requested() || round_moved_) break;
  }
  check_state_3p();
}

// Serves input that has already arrived, without blocking, from code running inside a pass;
// outside a pass pass_input_ is null and nothing happens. It stops at the first round that brings
// a signal, nothing to serve or no request. It leaves the locally queued packets and the state
// checks to one_pass.
void ProtocolEngine::read_waiting_input() {
  if (pass_input_ == nullptr) return;
  // Input goes on arriving while it is served: a bound keeps a steady stream from
  // holding the state checks of the other offsets (each round serves every module's
  // queued packets and a share of the clients' requests).
  for (int rounds = 0; rounds < kMaxReadsPerPass && pass_input_->wait(timeval{0, 0}); ++rounds) {
    const int sig = pass_input_->handle_caught_signals();
    if (sig > 0) hooks_->exit_daemon(sig);
    if (sig >= 0) break;
    std::unique_ptr<packet_str> request = pass_input_->serve(*this);
    if (!request) break;
    process_message_3p(request.get(), kHostOrder, UNKNOWN_IP_ADDR);
  }
}

// Snapshot of the fields that define where a round stands. process_message_3p takes one before and
// one after dispatching. The flags are reduced to bool, so a change from one nonzero value to
// another does not count as a move.
ProtocolEngine::round_mark ProtocolEngine::mark_round(const server_state& s) {
  return {s.my_gid,
          s.my_gstatus,
          s.i_am_the_leader != 0,
          s.waiting != 0,
          s.committing_leader != 0,
          s.committing_client != 0,
          deadline_running(s.Tjoin_batch),
          s.Tproclaim};
}

// A difference in any single field counts, including a restarted proclaim timer with everything
// else unchanged.
bool ProtocolEngine::round_differs(const round_mark& a, const round_mark& b) {
  return !(a.gid == b.gid) || a.status != b.status || a.leader != b.leader || a.waiting != b.waiting ||
         a.committing_leader != b.committing_leader || a.committing_client != b.committing_client ||
         a.batch_open != b.batch_open || !same_time(a.proclaim, b.proclaim);
}

void ProtocolEngine::dispatch_loop_3p(InputSource& input) {
  while (!input.stop_requested()) one_pass(input);
}

// Maps the claimed sender to a node number and checks it against the address the packet came from.
// If from_id is not known, the requestor's node stands in for it; a requestor of 0 means there is
// none. PING_ACK may come from a different node than it claims, but its source address must still
// belong to a known node.
bool ProtocolEngine::sender_is_acceptable(const packet_str& p, std::uint32_t source_address) {
  std::int16_t node = lookup_node_number(p.from_id.w[0]);
  if (node == -1) {
    if (p.requestor == 0) return false;
    node = lookup_node_number(p.requestor);
    if (node == -1) return false;
  }
  if (source_address == UNKNOWN_IP_ADDR) return true;  // delivered locally
  // The claimed sender must be the node the packet came from.
  const std::int16_t source_node = lookup_node_number(source_address);
  if (source_node == -1) {
    drop("process_message_3p", "%s from %s dropped: it came from %s, outside the network's configuration.\n",
         daemon_msg_type_name(p.kind), gsid_text(p.from_id).c_str(), address_text(source_address).c_str());
    return false;
  }
  if (source_node != node && p.kind != PING_ACK) {
    drop("process_message_3p", "%s claiming node %d dropped: it came from %s of node %d.\n",
         daemon_msg_type_name(p.kind), node, address_text(source_address).c_str(), source_node);
    return false;
  }
  return true;
}

// Takes a packet through a series of gates, then dispatches it and records what changed. The
// offset comes from CurAdap, which must be set before the call. Client requests branch off early,
// so the adapter, configuration and sender checks apply to daemon messages only.
void ProtocolEngine::process_message_3p(packet_str* packptr, ByteOrder order, std::uint32_t source_address) {
  packet_str& p = *packptr;
  const timeval start = now();
  // Must come before any use of the length: dispatch_kind casts it to size_t, where -1 would
  // become a huge body size.
  if (p.len < 0 || static_cast<std::size_t>(p.len) > PACKET_MAX_BODY) {
    drop("process_message_3p", "Bad message length (%d) in header.\n", p.len);
    return;
  }
  // Any status other than Hb_Group_Stable is treated as unstable, so an unexpected value cannot
  // pass for a stable group.
  other_gstatus = p.status == Hb_Group_Stable ? Hb_Group_Stable : Hb_Group_Unstable;
  if (p.kind >= kFirstClientRequest && p.kind <= MONITOR_LAST_MESSAGE) {
    info(583, "Received a [%s] Monitor Message.\n", client_request_name(p.kind));
    hooks_->handle_monitor(p);
    return;
  }
  info(584, "Received a [%s] Daemon Message.\n", daemon_msg_type_name(p.kind));
  // The range test has to precede the adapter_enabled lookup. CurAdap is reset to 0 so that an
  // invalid index is not left behind for later users of cur().
  if (CurAdap < 0 || CurAdap >= kMaxOffsets || (!adapter_enabled[CurAdap] && p.kind != PING)) {
    CurAdap = 0;
    return;
  }
  server_state& s = cur();
  if (adapter_enabled[CurAdap]) {
    const int d = s.hb_direction;
    if (after_time(start, s.Thbeat_send[d], s.Thbeat_send_interval)) s.Thbeat_send[d] = start;
  }
  const std::uint32_t mid = p.origin.server.machinesId;
  // The temporary configuration ID is accepted only during the quiescent state or the grace
  // period. An ID of 0 or our own always passes.
  const bool tmp_ok = (hooks_->is_in_quiescent_state() || hooks_->is_in_grace_period()) && mid == hooks_->machinesIdTmp();
  if (!(mid == 0 || mid == settings_.machinesId || tmp_ok)) {
    info(706, "Received a %s message from %s in group %s with a different Config ID, message ignored.\n",
         daemon_msg_type_name(p.kind), gsid_text(p.from_id).c_str(), gsid_text(p.from_group).c_str());
    return;
  }
  cleanup_refresh_proc();
  if (check_diff_mach_inst(p, source_address)) return;
  if (hooks_->refresh_quiesce_must_ignore_message(p.kind)) return;
  if (!sender_is_acceptable(p, source_address)) return;

  // Valid only while the packet is being dispatched; it is reset right after, so later work does
  // not take this address for its own source.
  packet_source_ = source_address;
  // Our own packets are left out of both counters. A broadcast counts only when it was sent from
  // the same offset number as this one, and a PING_ACK is not counted as a unicast.
  if (is_broadcast_packet(p, CurAdap)) {
    if (p.origin.server.fromOffset == static_cast<std::uint32_t>(CurAdap) && !is_packet_from_myself(p, CurAdap))
      ++s.incoming_bcasts_cnt;
  } else if (!is_packet_from_myself(p, CurAdap) && p.kind != PING_ACK) {
    ++s.incoming_unicasts_cnt;
  }

  // Kept because a handler may change CurAdap; the comparison and timing below must still refer to
  // the offset the packet was handled on.
  const int offset = CurAdap;
  const round_mark before = mark_round(s);
  dispatch_kind(p, order);
  packet_source_ = UNKNOWN_IP_ADDR;
  note_answer(offset, p);
  // Only set here, never cleared: one_pass resets it at its start, so a later packet that changes
  // nothing cannot hide an earlier move.
  if (round_differs(before, mark_round(am_group[offset]))) round_moved_ = true;

  // Reports handling that outlasted the offset's heartbeat interval: with an interval of 1 s, 1.2
  // s is reported and 0.8 s is not.
  const timeval elapsed = subtract_time(now(), start);
  if (offset >= 0 && offset < kMaxOffsets && sooner(am_group[offset].Thbeat_send_interval, elapsed))
    info(792, "Main thread took %ld.%06ld seconds to process %s message.\n", static_cast<long>(elapsed.tv_sec),
         static_cast<long>(elapsed.tv_usec), daemon_msg_type_name(p.kind));
}

// Routes a packet by its kind and the current phase. The phase is read once, before any handler
// runs. A known kind that does not fit the phase is ignored without a message.
void ProtocolEngine::dispatch_kind(packet_str& p, ByteOrder order) {
  server_state& s = cur();
  const Column col = s.committing_client ? Column::kMember : (s.committing_leader ? Column::kLeader : Column::kIdle);
  const bool idle = col == Column::kIdle;
  const std::uint8_t* payload = p.message;
  const int len = p.len;
  const auto ulen = static_cast<std::size_t>(len);
  auto unknown = [&] {
    if (idle)
      report("dispatch_loop_3p", 104, "2523-103 Received an unknown message type, message = %d.\n", p.kind);
  };
  // Shared by COMMIT and COMMIT_BROADCAST. On false the drop is already reported and the body must
  // not be used. Lists from version 1.0 senders are sorted again here, before a handler sees them.
  auto decode_commit = [&](commit_body& body) -> bool {
    CommitBodyError e = decode_commit_body(payload, ulen, order, body);
    if (e != CommitBodyError::kNone) {
      drop("process_message_3p", "%s from %s dropped: malformed member list or records.\n",
           daemon_msg_type_name(p.kind), gsid_text(p.from_id).c_str());
      return false;
    }
    if (p.vers.major == 1 && p.vers.minor == 0) resort_group(body.group);
    return true;
  };

  switch (p.kind) {
    case PTC_NAK:
      if (col == Column::kLeader) handle_ptc_nak_3p(p.from_id);
      return;
    case PTC_ACK:
      if (col == Column::kLeader) handle_ptc_ack_3p(p.from_id, p.vers);
      return;
    case COMMIT_NAK:
    case COMMIT_ACK:
      // Passed on in every phase; the last argument is true for the ACK and false for the NAK.
      handle_commit_ack_3p(p.from_id, p.from_group, p.kind == COMMIT_ACK);
      return;
    case COMMIT_BROADCAST_NAK:
    case COMMIT_BROADCAST_ACK:
      handle_commit_broadcast_ack_3p(p.from_id, p.from_group, p.kind == COMMIT_BROADCAST_ACK);
      return;
    case DISSOLVE_GROUP:
      if (idle) handle_dissolve_3p(p.from_id, p.from_group);
      return;
    case JOIN_REQUEST:
      // Joins are passed on in every phase; the last argument is true only for a version 1.0
      // sender while idle.
      handle_join_3p(p.from_id, p.from_group, payload, len, p.vers, order,
                     idle && p.vers.major == 1 && p.vers.minor == 0);
      return;
    case HEART_BEAT:
      if (idle) handle_heartbeat(p.from_id, p.from_group, p, order);
      return;
    case DEATH_IN_FAMILY:
      if (idle) handle_death_3p(payload, len, p.from_id, p.from_group, order);
      return;
    case BAD_MESSAGE:
      if (idle) handle_bad_message_3p(p.from_id, p.from_group);
      return;
    case PTC:
      // Refused only while leading a commit; idle and member phases both take it.
      if (col != Column::kLeader)
        handle_ptc_3p(p.from_id, p.to_id, p.from_group, p.to_group, len > 0 ? payload : nullptr, len, p.vers, order);
      return;
    case GROUP_PROCLAIM: {
      if (!idle) return;
      proclaim_body body;
      // The record form follows the local interop setting, not the version in the packet.
      const NodeRecordForm form = settings_.interop_enabled ? NodeRecordForm::kFull : NodeRecordForm::kOld;
      if (decode_proclaim_body(payload, ulen, order, form, body) != ProclaimBodyError::kNone) {
        drop("process_message_3p", "GROUP_PROCLAIM from %s dropped: malformed body of %d bytes.\n",
             gsid_text(p.from_id).c_str(), len);
        return;
      }
      // Null tells the handler that the proclaim carried no node record. Otherwise it points into
      // the local body and is valid only during the call.
      const ccst_node* node = body.has_node ? &body.node : nullptr;
      handle_proclaim(p.from_id, p.from_group, node, p.vers);
      return;
    }
    case NODE_CONNECTIVITY:
      if (idle) hooks_->handle_node_connectivity(CurAdap, p.from_id, p.from_group, payload, ulen, order);
      return;
    case GROUP_CONNECTIVITY:
      hooks_->handle_group_connectivity(CurAdap, p.from_group, payload, ulen, order);
      return;
    case GROUP_CONNECTIVITY_BROADCAST:
    case ADAPTER_CONFIGURATION_BROADCAST:
      if (idle) handle_broadcast_message_3p(p.kind, p.from_id, p.from_group, payload, p.vers, len, order);
      return;
    case PING_BROADCAST:
      handle_broadcast_message_3p(p.kind, p.from_id, p.from_group, payload, p.vers, len, order);
      return;
    case COMMIT: {
      auto body = std::make_unique<commit_body>();
      if (!decode_commit(*body)) return;
      // The list and the grace pointer refer to the body, which is freed when this case returns.
      handle_commit_3p(p.from_id, p.from_group, body->group, body->has_grace ? &body->grace : nullptr, p.vers);
      return;
    }
    case COMMIT_BROADCAST: {
      auto body = std::make_unique<commit_body>();
      if (!decode_commit(*body)) return;
      handle_commit_broadcast_3p(p.from_id, p.from_group, body->group, body->has_grace ? &body->grace : nullptr,
                                 p.vers);
      return;
    }
    case PING: {
      GSid_t id;
      GSgid_t gid;
      if (!decode_ping_body(payload, ulen, order, id, gid)) {
        drop("process_message_3p", "PING from %s dropped: body of %d bytes.\n", gsid_text(p.from_id).c_str(), len);
        return;
      }
      // The identity and group come from the body, not from the packet header.
      handle_ping(id, gid);
      return;
    }
    case PING_ACK:
      // Nothing to do here, but process_message_3p still passes the packet to note_answer.
      return;
    case GRACE_REQUEST: {
      // The records (and the words of 2523-224) are read in the sender's byte order,
      // as every other body is: left unconverted, a request from a node of the other
      // order would never show its GRACE_INTERVAL record and a genuine request would
      // be refused as incorrect data.
      AuxRecordWalker walk(payload, ulen, order);
      aux_record rec;
      timeval interval;
      while (walk.next(rec)) {
        // The first interval that decodes is used. A GRACE_INTERVAL record that fails to decode is
        // skipped and the walk goes on, whereas decode_commit_body refuses the whole body.
        if (rec.type == GRACE_INTERVAL && aux_grace_interval(rec, order, interval)) {
          hooks_->handle_grace_request(CurAdap, p.from_id, p.from_group, interval);
          return;
        }
      }
      std::uint32_t w[4] = {};
      // Loads only words that lie wholly inside the body; the rest stay zero. A body of 10 bytes
      // fills w[0] and w[1], since w[2] would need 12.
      for (int i = 0; i < 4 && static_cast<std::size_t>(4 * i + 4) <= ulen; ++i) w[i] = load_u32(payload + 4 * i, order);
      report("process_message_3p", 225,
             "2523-224 Received an Grace request from %s with incorrect or missing data:\n\t%X %X %X %X\n",
             gsid_text(p.from_id).c_str(), w[0], w[1], w[2], w[3]);
      return;
    }
    case ADAPTER_CONFIGURATION:
      if (idle) hooks_->handle_adapter_configuration_msg(CurAdap, payload, ulen, p.vers, order);
      return;
    case DAEMON_ROUTING_MESSAGE:
      hooks_->send_daemon_routing_message(CurAdap, payload, ulen, order);
      return;
    case NOT_YOUR_NEIGHBOR:
      if (idle) handle_not_neighbor(p.from_id, p.from_group);
      return;
    case COMMIT_FRAGMENT:
      // Fragments and their acknowledgements are passed on in every phase, so the fragmenter has
      // to judge for itself whether they fit.
      fragmenter_->handle_commit_fragment(CurAdap, p.from_id, p.from_group, payload, ulen, p.vers, order);
      return;
    case COMMIT_FRAGMENT_ACK:
      fragmenter_->handle_commit_fragment_ack(CurAdap, p.from_id, p.from_group, payload, ulen, p.vers, order);
      return;
    case PTC_NAK2:
      if (col == Column::kLeader) handle_ptc_nak2(p.from_id, payload, len, order);
      return;
    default:
      unknown();
      return;
  }
}
