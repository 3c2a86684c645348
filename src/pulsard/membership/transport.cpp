// The daemon transport: building and sending daemon packets, local delivery to the
// node's own adapters, spreading a message over a group or the proclaim tables,
// receiving packets from the modules, and the configuration-instance check.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/local_queue.h"
#include "pulsard/membership/node_record_codec.h"
#include "pulsard/membership/proclaim_body.h"
#include "pulsard/membership/protocol_engine.h"
#include "hb_common/util/fatal.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"

namespace {

// The most packets a node may hold queued to itself on one offset (the limit grows
// with the network); the reader stops the daemon beyond it.
int local_queue_limit(const server_state& s) { return std::max(6 * s.all_nodes.last_node + 12, 500); }

std::uint32_t subnet_of(const GSid_t& id) { return SUBNET_OF_ID(id); }

}  // namespace

std::uint32_t ProtocolEngine::BCAST_MASK_OF_ID(const GSid_t& id) {
  unsigned h = id.w[1] >> kInstanceMaskBitsShift;
  if (h == 0) return 0;
  std::uint32_t host = h >= 32 ? 0xFFFFFFFFu : ((1u << h) - 1u);
  return htonl(host);
}

Hb_Rc ProtocolEngine::GSsend(const GSid_t& from_id, const GSgid_t& from_group, const GSid_t& to_id,
                             const GSgid_t& to_group, int kind, const std::uint8_t* message, int len,
                             Hb_Group_Status status, version vers) {
  if (message == nullptr) len = 0;
  // Bodies relayed for peers reach here too (a commit body grows by its grace record):
  // one that does not fit a packet is refused and said, not a reason to stop the
  // daemon and every network with it.
  if (len < 0 || static_cast<std::size_t>(len) > PACKET_MAX_BODY) {
    report("GSsend", 0, "Packet of kind %s with a body of %d bytes not sent.\n", daemon_msg_type_name(kind), len);
    return Hb_Failure;
  }
  // Replies go to identities taken from packets; one without an instance word names
  // no adapter incarnation, so nothing is sent to it.
  if (to_id.w[1] == 0) {
    drop("GSsend", "%s to %s not sent: the destination has no instance word.\n", daemon_msg_type_name(kind),
         gsid_text(to_id).c_str());
    return Hb_Failure;
  }
  auto p = std::make_unique<packet_str>();
  std::memset(p.get(), 0, offsetof(packet_str, message));
  p->kind = kind;
  p->origin.server.machinesId = settings_.machinesId;
  std::uint32_t inst = settings_.machinesInst;
  hooks_->outgoing_instance_override(kind, inst);
  p->origin.server.machinesInst = inst;
  p->vers = vers;
  p->len = len;
  p->from_id = from_id;
  p->from_group = from_group;
  p->to_id = to_id;
  p->to_group = to_group;
  p->status = status;
  if (len > 0) std::memcpy(p->message, message, static_cast<std::size_t>(len));
  p->reserved = static_cast<std::uint32_t>(wall_now().tv_sec);
  p->origin.server.fromOffset = kNotALocalOffset;
  p->requestor = 0;
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    const server_state& s = am_group[static_cast<int>(o)];
    if (s.in_use && s.my_id.w[0] == from_id.w[0]) {
      p->origin.server.fromOffset = o;
      p->requestor = s.myself.defined;
      break;
    }
  }

  for (unsigned o = 0; o < offsets_in_use; ++o) {
    server_state& s = am_group[static_cast<int>(o)];
    if (!adapter_enabled[o] || s.my_id.w[0] != to_id.w[0]) continue;
    local_queue_append(s, std::move(p), now());
    trace("GSsend", "Local Bypass for Adapter = %u being used during send\n", o);
    return Hb_Success;
  }

  // A routed reliable-messaging payload leaves by the loopback path for this node, or
  // through the module of the local adapter on the first hop's network; it is never
  // signed (the module sends only the body) and never queued locally.
  if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
    std::vector<std::uint8_t> buf(PACKET_HEADER_SIZE + static_cast<std::size_t>(len));
    const std::size_t n = encode_packet(*p, kHostOrder, buf.data(), buf.size());
    if (n == 0) return Hb_Failure;
    if (from_id.w[0] == kLoopbackRouteAddress) return modules_->send_msg_to_loopback(buf.data(), n) ? Hb_Success : Hb_Failure;
    const int o = address_to_network_offset(to_id.w[0]);
    if (o >= kMaxOffsets) return Hb_Failure;
    const std::uint32_t local = am_group[o].myself.address;
    if (local == UNKNOWN_IP_ADDR || !modules_->is_open(local)) return Hb_Failure;
    return modules_->send_msg(local, buf.data(), n, to_id.w[0]) ? Hb_Success : Hb_Failure;
  }

  const bool offset_sends = CurAdap < 0 || CurAdap >= kMaxOffsets || send_receive_enabled[CurAdap];
  if (hbSimDeath || !offset_sends) {
    info(603, "Adapter %d not enabled to send/receive.\n", CurAdap);
    return Hb_Success;
  }
  const std::size_t cap = PACKET_HEADER_SIZE + static_cast<std::size_t>(len) + signer_->sig_overhead();
  std::vector<std::uint8_t> buf(cap);
  std::size_t n = encode_packet(*p, kHostOrder, buf.data(), buf.size());
  if (n != 0) n = signer_->sign(buf.data(), n, buf.size());
  // A packet that could not be signed is not sent: every receiver of a signing domain
  // would refuse it, and a refusal counts against this node as a forgery would.
  if (n == 0) {
    report("GSsend", 0, "Packet of kind %s could not be encoded or signed; not sent.\n", daemon_msg_type_name(kind));
    return Hb_Failure;
  }
  if (kind == HEART_BEAT && CurAdap >= 0 && CurAdap < kMaxOffsets) {
    fill_heartbeat_info(CurAdap, *p, buf.data(), n);
    main_thread_sending_a_heartbeat(CurAdap);
  }
  if (!modules_->send_msg(from_id.w[0], buf.data(), n, to_id.w[0])) return Hb_Failure;
  return Hb_Success;
}

bool ProtocolEngine::fill_heartbeat_info(int offset, const packet_str& p, const std::uint8_t* bytes, std::size_t n) {
  HeartbeatStore::Key key{p.to_group, p.vers, p.origin.server.machinesId, p.origin.server.machinesInst,
                          p.origin.server.fromOffset};
  server_state& s = am_group[offset];
  switch (hb_store_->fill(offset, key, bytes, n, p.to_id.w[0], !s.nonIpFlag)) {
    case HeartbeatStore::FillResult::kKept:
      return false;
    case HeartbeatStore::FillResult::kTooLarge:
      // The heartbeat is the daemon's own and the store is sized for it: going on
      // would leave the thread and the module sending the older one.
      ::pulsar_fatal("heartbeat fits the heartbeat store", __FILE__, __LINE__, __func__);
    case HeartbeatStore::FillResult::kStored:
      break;
  }
  modules_->start_hb(p.from_id.w[0], bytes, n, p.to_id.w[0], s.Thbeat_send_interval);
  return true;
}

void ProtocolEngine::disable_heartbeat_info(int offset) {
  server_state& s = am_group[offset];
  if (modules_->is_open(s.myself.address)) modules_->stop_hb(s.myself.address);
  hb_store_->invalidate(offset);
}

void ProtocolEngine::disable_heartbeat_info() {
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (am_group[o].in_use) {
      server_state& s = am_group[o];
      if (modules_->is_open(s.myself.address)) modules_->stop_hb(s.myself.address);
    }
  }
  hb_store_->invalidate_all();
}

void ProtocolEngine::main_thread_sending_a_heartbeat(int offset) { hb_store_->main_thread_sent(offset); }

void ProtocolEngine::get_broadcast_list(const GSid_array& group, broadcast_list& list) {
  list.last_address = -1;
  const int n = GSid_array_count(group);
  for (int i = 0; i < n; ++i) {
    std::uint32_t sn = subnet_of(group.id[i]);
    bool known = false;
    for (int k = 0; k <= list.last_address && !known; ++k) known = list.subnet[k] == sn;
    if (known) continue;
    if (list.last_address + 1 >= 256) {
      trace("get_broadcast_list", "More than 256 subnets in a group: %s left out.\n", gsid_text(group.id[i]).c_str());
      continue;
    }
    ++list.last_address;
    list.subnet[list.last_address] = sn;
    list.mayor[list.last_address] = group.id[i];
  }
}

void ProtocolEngine::GSbroadcast(const GSid_t& from_id, const GSgid_t& from_group, const GSid_array& group, int kind,
                                 const std::uint8_t* message, int len, Hb_Group_Status status) {
  server_state& s = cur();
  const int n = GSid_array_count(group);
  auto to_every_member = [&](int sent_kind, version v) {
    for (int i = 0; i < n; ++i) GSsend(from_id, from_group, group.id[i], from_group, sent_kind, message, len, status, v);
  };
  auto to_mayors = [&](int sent_kind, version v) {
    broadcast_list bl;
    get_broadcast_list(group, bl);
    for (int i = 0; i <= bl.last_address; ++i)
      GSsend(from_id, from_group, bl.mayor[i], from_group, sent_kind, message, len, status, v);
  };
  switch (kind) {
    case DISSOLVE_GROUP: to_every_member(DISSOLVE_GROUP, s.CurrentVersion); return;
    case GROUP_PROCLAIM: to_every_member(GROUP_PROCLAIM, kDaemonVersion); return;
    case GROUP_CONNECTIVITY: to_mayors(GROUP_CONNECTIVITY_BROADCAST, s.CurrentVersion); return;
    case PING: to_every_member(PING, kDaemonVersion); return;
    case ADAPTER_CONFIGURATION: to_mayors(ADAPTER_CONFIGURATION_BROADCAST, s.forwardVersion); return;
    case GROUP_CONNECTIVITY_FORWARD: to_every_member(GROUP_CONNECTIVITY, s.forwardVersion); return;
    case COMMIT: break;
    default:
      report("GSbroadcast", 16, "2523-015 Do not know how to broadcast [%s] messages.\n", daemon_msg_type_name(kind));
      return;
  }

  // COMMIT: to each subnet's mayor as COMMIT_BROADCAST, then to this adapter itself.
  const std::uint8_t* body = message;
  int body_len = len;
  std::vector<std::uint8_t> with_grace;
  const timeval t = now();
  if (!deadline_running(s.Treach_grace) || after_time(t, s.Treach_grace, s.Treach_grace_interval)) {
    stop_deadline(s.Treach_grace);
  } else if (!sooner(t, s.Treach_grace)) {
    trace("GSbroadcast", "Node Reachability Grace Interval %ld.%06ld\n",
          static_cast<long>(s.Treach_grace_interval.tv_sec), static_cast<long>(s.Treach_grace_interval.tv_usec));
    timeval left = subtract_time(s.Treach_grace_interval, subtract_time(t, s.Treach_grace));
    with_grace.resize(static_cast<std::size_t>(len) + 16);
    if (len > 0) std::memcpy(with_grace.data(), message, static_cast<std::size_t>(len));
    ByteWriter w(with_grace.data() + len, 16, kHostOrder);
    append_aux_grace_interval(w, left);
    body = with_grace.data();
    body_len = len + 16;
  }
  broadcast_list bl;
  get_broadcast_list(group, bl);
  copy_GSid_array(group, s.commit_broadcast_group);
  s.commit_broadcast_leader_id = from_id;
  s.commit_broadcast_leader_gid = from_group;
  s.commit_broadcast_leader_gstatus = status;
  for (int i = 0; i <= bl.last_address; ++i) {
    s.commit_broadcast_rec[i] = rec_struct{bl.mayor[i], 0, 0, 1};
    GSsend(from_id, from_group, bl.mayor[i], from_group, COMMIT_BROADCAST, body, body_len, status,
           s.CommitBcastVersion);
  }
  s.commit_broadcast_num_sent = bl.last_address + 1;
  s.commit_broadcast_num_recvd = 0;
  s.Tcommitbroadcastack = now();
  GSsend(from_id, from_group, s.my_id, from_group, COMMIT, body, body_len, status, s.CommitBcastVersion);
}

void ProtocolEngine::PROCbroadcast(int kind, H_table_str* local_table, H_table_str* nonlocal_table, int force) {
  server_state& s = cur();
  const int local_n = local_table != nullptr ? Hash_entries(local_table) : 0;
  const int nonlocal_n = nonlocal_table != nullptr ? Hash_entries(nonlocal_table) : 0;
  if (local_n == 0 && nonlocal_n == 0) return;
  if (!force && s.my_group.last_id == s.all_nodes.last_node + 1) return;

  std::uint8_t body[kProclaimIdsSize + kExternalNodeSize];
  ByteWriter w(body, sizeof body, kHostOrder);
  const NodeRecordForm form = settings_.interop_enabled ? NodeRecordForm::kFull : NodeRecordForm::kOld;
  encode_proclaim_body(w, s.my_id, s.my_gid, s.nonIpFlag ? nullptr : &s.myself, form);
  const int len = static_cast<int>(w.position());

  int remote_cycle;
  if (local_n > 0 && nonlocal_n == 0)
    remote_cycle = 1;
  else if (s.my_gstatus == Hb_Group_Stable)
    remote_cycle = 0;
  else
    remote_cycle = s.proclaim_cycle % std::max(1, settings_.cycle_mod);

  const GSgid_t no_group{{0, 0}};
  if (local_n > 0) {
    const std::uint32_t max_bcast = (s.mtu_size > 126 ? (s.mtu_size - 126) / 4 * 4 : 0);
    if (s.broadcast_capable && static_cast<std::uint32_t>(len) < max_bcast) {
      GSid_t to{{(s.my_id.w[0] & s.subnet_mask) | s.broadcast_mask, s.my_id.w[1]}};
      GSsend(s.my_id, s.my_gid, to, no_group, kind, body, len, s.my_gstatus, kDaemonVersion);
      std::uint32_t node0 = lookup_adapter_address(0, CurAdap);
      const void* entry0 = node0 != UNKNOWN_IP_ADDR && nonlocal_table != nullptr ? Hash_search(node0, nonlocal_table) : nullptr;
      if (entry0 != nullptr)
        GSsend(s.my_id, s.my_gid, *static_cast<const GSid_t*>(entry0), no_group, kind, body, len, s.my_gstatus,
               kDaemonVersion);
    } else {
      // Each target as the table holds it: its address and the placeholder instance
      // word that carries the subnet's host-bit count.
      H_cursor_str c;
      for (void* v = Hash_first(local_table, &c); v != nullptr; v = Hash_next(local_table, &c))
        GSsend(s.my_id, s.my_gid, *static_cast<const GSid_t*>(v), no_group, kind, body, len, s.my_gstatus,
               kDaemonVersion);
    }
  }
  if (remote_cycle == 0 && nonlocal_n > 0) {
    auto list = std::make_unique<GSid_array>();
    clear_GSid_array(*list);
    H_cursor_str c;
    for (void* v = Hash_first(nonlocal_table, &c); v != nullptr; v = Hash_next(nonlocal_table, &c)) {
      // A member list holds 1025 ids; the table is built from root's own machines
      // list, so more targets off the subnet is the daemon's inconsistency.
      PULSAR_ASSERT(add_id_to_GSid_array(*list, *static_cast<const GSid_t*>(v)));
    }
    GSbroadcast(s.my_id, s.my_gid, *list, kind, body, len, s.my_gstatus);
  }
  ++s.proclaim_cycle;
}

// The queue of the node's packets to itself holds only what the daemon sent: one that
// outgrew its limit is the daemon's own fault, listed before the daemon stops.
void ProtocolEngine::printMessageQueues() {
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    const server_state& s = am_group[static_cast<int>(o)];
    if (s.numberOfInserts <= 0) continue;
    trace("printMessageQueues", "Number of messages = %d\n", s.numberOfInserts);
    int id = 0;
    for (const queued_packet* q = s.receive_queue_head; q != nullptr; q = q->next, ++id)
      trace("printMessageQueues", "Message id = %d, type = %s\n from %s, to %s\n", id,
            daemon_msg_type_name(q->packet->kind), gsid_text(q->packet->from_id).c_str(),
            gsid_text(q->packet->to_id).c_str());
  }
  ::pulsar_fatal("numberOfInserts <= local_queue_limit", __FILE__, __LINE__, __func__);
}

std::unique_ptr<packet_str> ProtocolEngine::GSread_local(ByteOrder& order) {
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    const server_state& s = am_group[static_cast<int>(o)];
    if (!adapter_control[o] || s.numberOfInserts <= local_queue_limit(s)) continue;
    trace("GSread", "Queue[%d] limit = %d, Size = %d\n", static_cast<int>(o), local_queue_limit(s), s.numberOfInserts);
    printMessageQueues();
  }
  int best = -1;
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    const server_state& s = am_group[static_cast<int>(o)];
    if (!adapter_control[o] || s.numberOfInserts <= 0) continue;
    if (best < 0 || s.numberOfInserts > am_group[best].numberOfInserts) best = static_cast<int>(o);
  }
  if (best < 0) return nullptr;
  CurAdap = best;
  queued_packet* q = local_queue_take(cur());
  if (q == nullptr) return nullptr;
  std::unique_ptr<queued_packet> holder(q);
  trace("GSread", "Message found on receive queue for Adapter = %d\n", best);
  order = kHostOrder;  // built by this daemon
  const timeval waited = subtract_time(now(), q->delivered);
  if (waited.tv_sec > 5)
    trace("GSread", "Msg Queue: Apparently stale %s msg from %s. Delay: %ld sec\n",
          daemon_msg_type_name(q->packet->kind), gsid_text(q->packet->from_id).c_str(),
          static_cast<long>(waited.tv_sec));
  q->packet->Treceive = hb_timeval32{static_cast<std::int32_t>(q->delivered.tv_sec),
                                     static_cast<std::int32_t>(q->delivered.tv_usec)};
  return std::move(q->packet);
}

bool ProtocolEngine::serve_local_queue_once() {
  EngineScope scope(*this);
  ByteOrder order = kHostOrder;
  std::unique_ptr<packet_str> p = GSread_local(order);
  if (!p) return false;
  Tcurtime = now();
  process_message_3p(p.get(), order, UNKNOWN_IP_ADDR);
  return true;
}

void ProtocolEngine::GSdrainqueue() {
  const int offset = CurAdap;
  // Handling a packet may queue another one to this node; a bound keeps a cycle of
  // them from holding the main thread.
  for (int served = 0; served < 10000; ++served) {
    queued_packet* q = local_queue_take(am_group[offset]);
    if (q == nullptr) break;
    std::unique_ptr<queued_packet> holder(q);
    trace("GSdrainqueue", "Message found on receive queue for Adapter = %d\n", offset);
    q->packet->Treceive = hb_timeval32{static_cast<std::int32_t>(q->delivered.tv_sec),
                                       static_cast<std::int32_t>(q->delivered.tv_usec)};
    CurAdap = offset;
    process_message_3p(q->packet.get(), kHostOrder, UNKNOWN_IP_ADDR);
  }
  CurAdap = offset;
}

int ProtocolEngine::is_broadcast_packet(const packet_str& p, int offset) {
  const server_state& s = am_group[offset];
  if (p.to_id.w[0] == s.my_id.w[0]) return 0;
  return ((p.to_id.w[0] & BCAST_MASK_OF_ID(p.to_id)) == s.broadcast_mask && subnet_of(p.to_id) == subnet_of(s.my_id))
             ? 1
             : 0;
}

int ProtocolEngine::is_packet_from_myself(const packet_str& p, int offset) {
  const server_state& s = am_group[offset];
  if (p.from_id.w[0] != s.my_id.w[0]) return 0;
  return (p.to_id.w[0] == s.my_id.w[0] || is_broadcast_packet(p, offset)) ? 1 : 0;
}

int ProtocolEngine::choose_offset(const packet_str& p) {
  int matches = 0, chosen = -1;
  std::uint64_t matched = 0;
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    if (!adapter_control[o]) continue;
    const server_state& s = am_group[static_cast<int>(o)];
    const bool to_me = p.to_id.w[0] == s.my_id.w[0] ||
                       ((p.to_id.w[0] & BCAST_MASK_OF_ID(p.to_id)) == s.broadcast_mask &&
                        subnet_of(p.to_id) == subnet_of(s.my_id));
    const bool own_echo = p.kind == PING_ACK && p.from_id.w[0] == s.my_id.w[0];
    if (to_me || own_echo) {
      ++matches;
      chosen = static_cast<int>(o);
      matched |= std::uint64_t{1} << o;
    }
  }
  if (matches <= 1) return chosen >= 0 ? chosen : static_cast<int>(offsets_in_use);
  // The second pass looks at every controlled offset again, not only at those the
  // first one matched.
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    if (!adapter_control[o]) continue;
    const server_state& s = am_group[static_cast<int>(o)];
    if (p.to_id.w[0] == s.my_id.w[0] ||
        (subnet_of(p.to_id) == subnet_of(s.my_id) && p.origin.server.fromOffset == o)) {
      info(714, "Incoming message's destination matches different offsets (bitmap 0x%x). Offset %d chosen.\n",
           static_cast<unsigned>(matched & 0xFFFFFFFFu), static_cast<int>(o));
      return static_cast<int>(o);
    }
    if (p.kind == PING_ACK && p.from_id.w[0] == s.my_id.w[0] && p.origin.server.fromOffset == o)
      return static_cast<int>(o);
  }
  return static_cast<int>(offsets_in_use);
}

bool ProtocolEngine::admit_packet(const void* bytes, std::size_t n, std::uint32_t source_address, packet_str& packet,
                                  ByteOrder& order) {
  packet_str* p = &packet;
  order = kHostOrder;
  // The header is checked first; the body is decoded only once the signature
  // has been checked and taken off, since a signature may lead the body.
  PacketError err = decode_packet_header(bytes, n, *p, order);
  if (err != PacketError::kNone) {
    drop("deliver_packet", "Packet of %zu bytes from %s dropped: %s.\n", n, address_text(source_address).c_str(),
         packet_error_text(err));
    return false;
  }
  if (order != kHostOrder && !settings_.interop_enabled) {
    ++dropped_packets_;
    report("deliver_packet", 5, "2523-004 Got a message in a different endian with Interoperability off.\n");
    return false;
  }
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                 static_cast<const std::uint8_t*>(bytes) + std::min(n, PACKET_MAX_SIZE + signer_->sig_overhead()));
  std::size_t m = copy.size();
  long late = 0;
  if (!signer_->authenticate(copy.data(), m, late)) {
    ++dropped_packets_;
    ++numInvalidMesg;
    if (!deadline_running(TauthFailure)) {
      numAuthFailure = 0;
      TauthFailure = now();
      TauthFailure_interval = timeval{60, 0};
      auth_failure_sources_.clear();
    }
    // The sender is the address the datagram came from: the adapter written in an
    // unauthenticated packet is only a claim, and a forger names an innocent node.
    // The claim stays beside it when it differs.
    const std::uint32_t from = source_address != UNKNOWN_IP_ADDR ? source_address : p->from_id.w[0];
    // Each source is named once while the failure interval runs, so that junk from
    // one address cannot keep a forgery or a key mismatch from another out of the
    // log; beyond kMaxNamedAuthSources sources (a flood from forged addresses) the
    // refusals are only counted.
    if (auth_failure_sources_.size() < kMaxNamedAuthSources && auth_failure_sources_.insert(from).second) {
      std::string sender = address_text(from);
      if (p->from_id.w[0] != from) sender += " (claiming to be " + address_text(p->from_id.w[0]) + ")";
      report("deliver_packet", 234,
             "2523-233 Received a %s message from %s that can not be authenticated. Message was late by %ld seconds.\n",
             daemon_msg_type_name(p->kind), sender.c_str(), late);
      hooks_->error_log(CurAdap, "TS_SECURITY_ST", {address_text(from), std::to_string(late)});
    } else {
      ++numAuthFailure;
    }
    if (signer_->refused_for_other_key()) note_other_key(source_address);
    return false;
  }
  err = decode_packet(copy.data(), std::min(m, copy.size()), *p, order);
  if (err != PacketError::kNone) {
    drop("deliver_packet", "Packet of %zu bytes from %s dropped: %s.\n", m, address_text(source_address).c_str(),
         packet_error_text(err));
    return false;
  }
  // A ping's answer carries this node's own signature back: it says nothing
  // of the key the sender holds.
  if (p->kind != PING_ACK) note_key_passed(source_address);
  return true;
}

bool ProtocolEngine::check_packet(const void* bytes, std::size_t n, std::uint32_t source_address) {
  EngineScope scope(*this);
  auto p = std::make_unique<packet_str>();
  ByteOrder order = kHostOrder;
  return admit_packet(bytes, n, source_address, *p, order);
}

bool ProtocolEngine::deliver_packet(const void* bytes, std::size_t n, std::uint32_t source_address) {
  EngineScope scope(*this);
  const int saved = CurAdap;
  auto p = std::make_unique<packet_str>();
  ByteOrder order = kHostOrder;
  if (!admit_packet(bytes, n, source_address, *p, order)) return false;
  const int o = choose_offset(*p);
  if (o >= static_cast<int>(offsets_in_use)) {
    CurAdap = static_cast<int>(offsets_in_use);
    // The instance check weighs this packet's group status, not that of the packet
    // handled before it.
    other_gstatus = p->status == Hb_Group_Stable ? Hb_Group_Stable : Hb_Group_Unstable;
    check_diff_mach_inst(*p, source_address);
    CurAdap = saved;
    return true;
  }
  CurAdap = o;
  if (hbSimDeath || !send_receive_enabled[o]) {
    info(603, "Adapter %d not enabled to send/receive.\n", o);
    return true;
  }
  const timeval t = now();
  p->Treceive = hb_timeval32{static_cast<std::int32_t>(t.tv_sec), static_cast<std::int32_t>(t.tv_usec)};
  server_state& s = cur();
  if (adapter_enabled[o] && s.adapter_quiesce_grace_period_cnt >= 1 && s.adapter_quiesce_grace_period_cnt <= 35) {
    info(603, "Adapter %d not enabled to send/receive.\n", o);
    return true;
  }
  Tcurtime = t;
  process_message_3p(p.get(), order, source_address);
  return true;
}

int ProtocolEngine::check_diff_mach_inst(const packet_str& p, std::uint32_t source_address) {
  const std::uint32_t id = p.origin.server.machinesId;
  const std::uint32_t inst = p.origin.server.machinesInst;
  const bool quiescent = hooks_->is_in_quiescent_state();
  const bool in_grace = hooks_->is_in_grace_period();
  if (id == 0) return 0;
  // A packet of another configuration id is not a peer of another instance of this
  // configuration: the dispatcher refuses it (706) before asking here, and on the path
  // of packets that match no offset it is dropped as it stands, with no refresh, no
  // answer and no stop.
  if (id != settings_.machinesId && !((quiescent || in_grace) && id == hooks_->machinesIdTmp())) return 0;
  if (inst == settings_.machinesInst) return 0;
  // The packet is ignored from here on. Only a sender of the configuration that
  // speaks for its own node is answered or makes this node look for a newer
  // configuration: the identities a packet names, and with signing off its source
  // address, are easily forged, and the answer goes to the identity it names.
  if (!sender_of_configuration(p, source_address)) return 1;
  const bool refresh_grace = hooks_->is_in_refresh_grace_period();
  if (!quiescent && !refresh_grace && outside_line_allowed("check_diff_mach_inst")) {
    info(705, "Received a %s message from %s with a different Instance number: ignored.\n",
         daemon_msg_type_name(p.kind), gsid_text(p.from_id).c_str());
    info(707, "Configuration Instance: Current = %u Message = %u.\n", settings_.machinesInst, inst);
  }
  if (settings_.realm == FELK || settings_.realm == CLUSTER) {
    const bool recent_refresh = deadline_running(Trefresh) && !after_time(now(), Trefresh, Trefresh_interval);
    if (!quiescent && !refresh_grace && !recent_refresh) {
      info(708, "Dispatching a request to obtain the latest Configuration and refresh it.\n");
      if (inst != kQuiescentInstance || p.kind == REFRESH_PROPAGATION) {
        if (address_to_network_offset(p.from_id.w[0]) < kMaxOffsets)
          hooks_->remember_diff_instance(p.from_id.w[0], inst);
        else
          info(923, "Message received from address outside the configuration: %s.\n",
               address_text(p.from_id.w[0]).c_str());
      }
      cleanup_refresh_proc();
      start_refresh_dispatcher();
      Trefresh = now();
    }
    if (inst != kQuiescentInstance && refresh_replies_.allow(p.from_id.w[0], now())) send_refresh_propagation(p);
  } else if (settings_.realm == TELVO) {
    if ((beenStable == 0 || maxGroupMember == 0) && other_gstatus == Hb_Group_Stable && settings_.machinesInst > inst) {
      info(742, "My Instance=%u, Incoming Instance=%u from a Stable Group. Sender: %s. Exiting\n",
           settings_.machinesInst, inst, gsid_text(p.from_id).c_str());
      hooks_->error_log(CurAdap, "TS_DIFF_INST_NUM_ER",
                        {std::to_string(inst), std::to_string(settings_.machinesInst), gsid_text(p.from_id)});
      hooks_->exit_daemon(-2);
    }
  }
  return 1;
}

std::int16_t ProtocolEngine::configured_node_of(std::uint32_t address) {
  for (unsigned o = 0; o < offsets_in_use && o < static_cast<unsigned>(kMaxOffsets); ++o) {
    const std::int16_t node = lookup_node_number(static_cast<int>(o), address);
    if (node != -1) return node;
  }
  return -1;
}

bool ProtocolEngine::sender_of_configuration(const packet_str& p, std::uint32_t source_address) {
  const std::int16_t claimed = configured_node_of(p.from_id.w[0]);
  const std::int16_t source = source_address == UNKNOWN_IP_ADDR ? my_node_number : configured_node_of(source_address);
  if (source == -1) {
    ++dropped_packets_;
    if (outside_line_allowed("check_diff_mach_inst"))
      info(923, "Message received from address outside the configuration: %s.\n", address_text(source_address).c_str());
    return false;
  }
  if (claimed == -1 || claimed != source) {
    drop("check_diff_mach_inst", "%s of another configuration instance dropped: it names %s, not an adapter of node %d it came from (%s).\n",
         daemon_msg_type_name(p.kind), gsid_text(p.from_id).c_str(), source, address_text(source_address).c_str());
    return false;
  }
  return true;
}

void ProtocolEngine::note_other_key(std::uint32_t source_address) {
  if (source_address == UNKNOWN_IP_ADDR) return;
  const std::int16_t node = configured_node_of(source_address);
  if (node == -1 || node == my_node_number) return;
  const timeval t = now();
  auto [it, fresh] = key_failures_.try_emplace(node, key_failures{t, t, false});
  key_failures& k = it->second;
  if (!fresh && !k.told && after_time(t, k.last, kKeyFailureQuiet)) k.first = t;  // a new episode
  k.last = t;
  if (k.told || !after_time(t, k.first, kKeyFailureSustained)) return;
  k.told = true;
  // The packet key is made from the domain key, which is the file to copy. Its path is
  // what the start program found and handed down (it reads the domain key, the daemon
  // only the packet key made from it); it is named, never opened.
  const char* env = std::getenv("HB_DOMAIN_KEY_PATH");
  const std::string key = env && *env ? std::string(env).substr(0, 256) : std::string("the domain key file");
  const std::string from = address_text(source_address);
  const long seconds = static_cast<long>(subtract_time(t, k.first).tv_sec);
  // A key guard of the daemon's own (packets that fail the domain key are refused,
  // and a node whose every packet fails is named once per episode with the file to
  // copy): without it a node left with another key is only a run of refused packets.
  report("deliver_packet", 910,
         "2523-909 Packets from node %d (%s) have failed the domain key's check for %ld s, none of them passing: "
         "node %d may not share this node's domain key, or another host sends packets in its name. If node %d holds "
         "another key, copy the domain key %s of a node of the domain to node %d (install -m 0600 -o root), then "
         "start node %d's part again.\n",
         node, from.c_str(), seconds, node, node, key.c_str(), node, node);
  hooks_->error_log(CurAdap, "TS_NODE_KEY_ER",
                    {"node " + std::to_string(node) + " (" + from + ") may lack the domain key (or its packets are "
                     "forged): copy " + key + " to it"});
}

void ProtocolEngine::note_key_passed(std::uint32_t source_address) {
  if (key_failures_.empty() || source_address == UNKNOWN_IP_ADDR) return;
  const std::int16_t node = configured_node_of(source_address);
  auto it = node != -1 ? key_failures_.find(node) : key_failures_.end();
  if (it == key_failures_.end()) return;
  if (it->second.told)
    info(911, "Packets from node %d (%s) pass the key check again.\n", node, address_text(source_address).c_str());
  key_failures_.erase(it);
}

bool ProtocolEngine::outside_line_allowed(const char* function) {
  unsigned long left_out = 0;
  if (!drop_log_.allow(left_out)) return false;
  if (left_out > 0) trace(function, "%lu more packets were dropped without a line of their own.\n", left_out);
  return true;
}

void ProtocolEngine::send_refresh_propagation(const packet_str& p) {
  const int saved = CurAdap;
  bool valid = CurAdap >= 0 && CurAdap < static_cast<int>(offsets_in_use);
  if (!valid && !OLDER_VERSION(p.vers, version{1, 1}) && p.origin.server.fromOffset < offsets_in_use &&
      adapter_enabled[p.origin.server.fromOffset]) {
    CurAdap = static_cast<int>(p.origin.server.fromOffset);
    valid = true;
  }
  // The reply carries the quiescent marker, so that the peer starts a refresh but
  // does not answer it.
  EngineSettings saved_settings = settings_;
  settings_.machinesInst = kQuiescentInstance;
  if (valid) {
    const server_state& s = cur();
    GSsend(s.my_id, s.my_gid, p.from_id, p.from_group, REFRESH_PROPAGATION, nullptr, 0, s.my_gstatus,
           s.CurrentVersion);
  } else {
    GSsend(p.to_id, p.to_group, p.from_id, p.from_group, REFRESH_PROPAGATION, nullptr, 0, Hb_Group_Unstable,
           kDaemonVersion);
  }
  settings_.machinesInst = saved_settings.machinesInst;
  CurAdap = saved;
}
