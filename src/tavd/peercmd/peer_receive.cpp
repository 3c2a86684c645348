#include "tavd/peercmd/peer_receive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/pmsg_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/rm_stream/client_identity.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/limits/peer_limits.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/identity_binding.h"
#include "tavd/peercmd/peer_locator.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/sami_redirect.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peercmd/reg_check.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"

namespace {

constexpr std::uint32_t kFromPeer = 0x8000000;
constexpr std::uint32_t kEventBit = 0x20000000;
constexpr std::uint32_t kRegAnswerBit = 0x40000000;
constexpr std::uint32_t kNoResources = 0x40008;
constexpr std::uint32_t kRegistersBit = 0x40000000;  // code word bit: the command registers for events

void drop(const log_conn_cb* s, const char* what, long a = 0, long b = 0) {
  int domain = 0;
  std::uint16_t node = 0;
  peer_session_node(s, &domain, &node);
  tavd_trace(TRC_RCV, 0, 40, "rcv: message of node %u dropped: %s (%ld %ld)\n", node, what, a, b);
}

std::string id_text(std::uint64_t id) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(id));
  return b;
}

// The code a command or answer of a peer takes here, by the block's protocol version.
std::uint16_t translate(const peer_code_entry* list, std::uint16_t code, std::uint8_t version) {
  if (!list) return code;
  for (const peer_code_entry* e = list; e->version; ++e)
    if (version >= e->version) return e->code ? e->code : code;
  return code;
}

const cmd_vgf_row* row_of(std::uint16_t code) { return code < kCommandRows ? &cmd_vgf_funcs[code] : nullptr; }

// The block kind a command code is processed in: registrations, dynamic queries,
// query events, unregistrations, and the commands carried to a manager.
std::uint8_t kind_of_code(std::uint16_t code, const cmd_vgf_row& row) {
  if (row.code_word & kRegistersBit) return 1;
  switch (code) {
    case tavp::MC_PMSG_CMD_QUERY_D_SELECT:
    case tavp::MC_PMSG_CMD_QUERY_D_HANDLE:
    case tavp::MC_PMSG_CMD_QUERY_D_CLASS:
    case tavp::MC_PMSG_CMD_QUERY_D_CLASS_PD: return 2;
    case tavp::MC_PMSG_CMD_QUERY_EVENT: return 11;
    case tavp::MC_PMSG_CMD_UNREG: return 8;
    default: return 4;
  }
}

// The client command group of a manager command block back into its parts: the
// header with its shared data, then one buffer per command.
bool split_group(cmd_trkng_blk* ctb, const tpeer::Bytes& g) {
  if (g.size() < 56) return false;
  auto w = [&](std::size_t off) { return load_u32(g.data() + off, kHostOrder); };
  std::uint32_t n = w(20);
  if (n != ctb->ctb_nslots || n > (g.size() - 56) / 8) return false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cmds;
  std::uint32_t first = static_cast<std::uint32_t>(g.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t off = w(56 + 8 * i);
    if (off < 56 + 8 * n || off > g.size() - 8) return false;
    std::uint32_t len = w(off);
    if (len < 8 || len > g.size() - off) return false;
    cmds.emplace_back(off, len);
    first = std::min(first, off);
  }
  // The data the commands share lies between the offset table and the first command.
  std::uint32_t shared_len = w(28), shared_off = w(40);
  if (shared_len > 0 && (shared_off < 56 + 8 * n || shared_off > first || shared_len > first - shared_off))
    return false;
  for (const auto& [off, len] : cmds) {
    std::uint8_t* b = mcp_get_next_cmd_buf(ctb, len, n);
    std::memcpy(b, g.data() + off, len);
  }
  // The header is made here, not taken from the sender: its client identity
  // record is this node's account of who asked (a peer's client, as the
  // sending node vouched for it), never the sender's local one.
  if (shared_len > 0) parts_of(ctb)->shared.assign(g.data() + shared_off, g.data() + shared_off + shared_len);
  mcp_make_cmd_grp_pkt_hdr(ctb);
  return true;
}

void send_reject(log_conn_cb* s, const tpeer::Reject& r) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kReject, SMB_RESPONSE);
  b->frags = tpeer::make_reject_message(r, smb_ids(b));
  pci_enqueue_smb(b);
}

// ---- answers

std::vector<bool>& answered_slots(send_msg_blk* b, int slots) {
  if (b->answered.size() != static_cast<std::size_t>(slots)) b->answered.assign(static_cast<std::size_t>(slots), false);
  return b->answered;
}

void forward(cmd_trkng_blk* ctb, tpeer::Bytes rec, ByteOrder o) {
  log_conn_cb* s = ctb->ctb_session;
  if (!s) return;
  std::uint8_t* r = mcp_get_next_rsp_buf(s, static_cast<std::uint32_t>(rec.size()), 1, tavp::arch_of_order(o));
  std::memcpy(r, rec.data(), rec.size());
}

// A node that answers a target of a block as served on another node answers
// nothing more for it in the block's later commands (it counts them out
// itself, and its manager answers the target once). A later command that owes
// nothing else from the node is counted down here, one answer each, whether
// the move is followed (the node it went to is counted when it is sent) or
// not. For a command that ends so with a client waiting, the client hears
// that the target is not available on the node (`ced`): no record would come
// for it otherwise, and the client would wait for good.
void settle_moved_target(cmd_trkng_blk* ctb, send_msg_blk* b, int index, const kz_resource_handle_t* moved,
                         const std::vector<std::uint8_t>* ced) {
  std::vector<bool>& done = answered_slots(b, ctb->ctb_nslots);
  rhcl* remote = exec_if(ctb) ? exec_if(ctb)->remote : nullptr;
  auto still_owed = [&](const kz_resource_handle_t& h) {
    if (std::memcmp(&h, moved, sizeof h) == 0) return false;
    if (remote)
      for (const rhcl_entry& e : remote->e)
        if (e.node == b->node && e.rh && std::memcmp(&e.rh->handle, &h, sizeof h) == 0 && (e.flags & RE_ELSEWHERE))
          return false;
    return true;
  };
  if (moved && remote)
    for (rhcl_entry& e : remote->e)
      if (e.node == b->node && e.rh && std::memcmp(&e.rh->handle, moved, sizeof *moved) == 0) e.flags |= RE_ELSEWHERE;
  bool client = ced && ctb->ctb_session && !(ctb->ctb_flags & CTB_INTERNAL);
  for (int j = index + 1; j < ctb->ctb_nslots; ++j) {
    if (done[static_cast<std::size_t>(j)]) continue;
    bool owes = false;
    if (moved)
      for (const tpeer::HandleRecord& h : b->handles) owes = owes || (h.slot <= j && still_owed(h.handle));
    if (owes) continue;
    done[static_cast<std::size_t>(j)] = true;
    if (client && ctb->ctb_slots[j].slot_pending > 0)
      answer_slot(ctb, j, moved, 0x40014, *ced, slot_final(ctb, j) && !(ctb->ctb_flags & CTB_ENUM_CMD));
    peer_slot_answered(ctb, j);
  }
}

void parse_response(log_conn_cb* s, tpeer::Bytes rec, ByteOrder o, std::uint16_t sender) {
  if (rec.size() < tavp::kRspCommonSize) return drop(s, "an answer shorter than its common part", rec.size());
  auto get = [&](std::size_t off) { return load_u32(rec.data() + off, o); };
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(rec.data() + off, v, o); };
  std::uint32_t route = get(tavp::kOffRspRouteOff);
  if (route == tavp::kAbsent || route < tavp::kRspCommonSize || route > rec.size() - tpeer::kPrtSize)
    return drop(s, "an answer without its routing trailer", route);
  tpeer::Trailer t = tpeer::get_trailer(rec.data() + route, o);
  std::uint32_t code_word = get(tavp::kOffRspCode), error = get(tavp::kOffRspError);
  bool last = (t.flags & tpeer::kTrailerLast) != 0;
  // The record as it goes on: without its trailer.
  rec.resize(route);
  put(tavp::kOffRspLength, route);
  put(tavp::kOffRspRouteOff, tavp::kAbsent);

  if (code_word & kEventBit) {
    // An event of a registration made through this node: the trailer names the
    // send block that carried the registration to the sender, the record the
    // registration's block. Another node cannot report for it.
    std::uint32_t index = get(tavp::kOffRspReserved), reg_index = 0, reg_seq = 0;
    if (!registration_of_send(t.id1, t.id2, sender, &reg_index, &reg_seq) || reg_index != index)
      return drop(s, "an event for a registration that is gone or was not sent to that node", index);
    cmd_trkng_blk* ctb = ctb_lookup(reg_index, reg_seq);
    if (!ctb || !ctb->ctb_session) return drop(s, "an event for a registration that is gone", index);
    bool klass = ctb->ctb_flags & CTB_CLASS;
    kz_resource_handle_t h{};
    if (!klass && rec.size() >= tavp::kEvHandle + 20) h = tpeer::get_handle(rec.data() + tavp::kEvHandle, o);
    else if (!klass) return drop(s, "an event without its resource", rec.size());
    const kz_resource_handle_t* hp = klass ? nullptr : &h;
    if (t.flags & tpeer::kTrailerRedirected) {
      // The sender no longer serves the resource: another node does, and the
      // registration follows it. The client hears of the suspension once.
      bool tell = false;
      if (error == 0x40015) {
        int state = reg_set_refresh_state(ctb, hp, 0);
        tell = state < 0 || !(state & 0x4);
      }
      if (!cmdu_redirect_event(ctb, t.node_id, hp, sender)) drop(s, "a redirected event that cannot be followed", index);
      if (!tell || !(ctb = ctb_lookup(reg_index, reg_seq)) || !ctb->ctb_session) return;
    }
    if (ctb->ctb_xcb && ctb->ctb_xcb->used > 1 && ctb->ctb_xcb->slots[1].length >= 16)
      put(tavp::kOffRspReserved, load_u32(ctb->ctb_xcb->slots[1].addr + 12, kHostOrder));
    forward(ctb, std::move(rec), o);
    if (error == 0x40015) return;
    // The node's part reports again: what was marked for it awaits nothing more.
    event_reg* er = reg_of(ctb);
    if (!er) return;
    bool mgmt_global = (ctb->ctb_flags & CTB_SCOPE_DM) && (ctb->ctb_flags & CTB_GLOBALIZED) &&
                       get_mnpd_id_from_node(sender) == kNoNode;
    if (!klass) {
      if (er->pending || er->refresh_marks) reg_set_refresh_state(ctb, hp, 1);
    } else if ((ctb->ctb_flags & CTB_SUBDIVIDED) || mgmt_global) {
      remove_node_from_reg_nlm(&er->nodes, sender, 16);
      remove_node_from_reg_nlm(&er->nodes, sender, 2);
    } else {
      reg_set_refresh_state(ctb, nullptr, 1);
    }
    return;
  }

  send_msg_blk* b = smb_lookup(t.id1, t.id2);
  if (!b || !b->ctb) return drop(s, "an answer for a send block that is gone", t.id1, t.id2);
  // A block still waiting for the send pass reached no node: the pass would
  // meet it freed if an answer ended its command.
  if (b->queued) return drop(s, "an answer for a send block not sent yet", t.id1, t.id2);
  cmd_trkng_blk* ctb = b->ctb;
  if (ctb->ctb_kind == 1) {
    if (!(code_word & kRegAnswerBit) || (b->flags & SMB_DONE))
      return drop(s, "a second or wrong answer to a registration", code_word);
    b->flags |= SMB_DONE;
    if (error && ctb->ctb_session) {
      // The node did not take the registration (its share here is full): the
      // client learns it for that node; the other nodes' parts stay in force.
      const char* name = get_node_name_from_number(b->domain, sender);
      const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
      std::vector<std::uint8_t> ced;
      if (error == kErrPeerShareFull) ced = mcp_make_ced(l && *l ? l : "C", kMsgPeerShareFull, "s", name ? name : "");
      tavd_trace(TRC_RCV, 0, 45, "rcv: node %u refused registration block %u with error 0x%x\n", sender,
                 ctb->ctb_index, error);
      evgen_err_event_notify(ctb, nullptr, error, 0, ced.empty() ? nullptr : &ced, 0, name);
      mcp_complete_response_queue();
    }
    --ctb->ctb_rsp_pending;
    --ctb->ctb_peer_outstanding;
    peer_block_done(ctb);
    return;
  }
  if (ctb->ctb_kind != 2 && ctb->ctb_kind != 4 && ctb->ctb_kind != 11) return;
  std::uint32_t index = get(tavp::kOffRspId);
  if (index >= ctb->ctb_nslots) return drop(s, "an answer for a command the block does not have", index);
  std::vector<bool>& done = answered_slots(b, ctb->ctb_nslots);
  if (done[index]) return drop(s, "an answer after the node's last for that command", index);
  ctb_slot& slot = ctb->ctb_slots[index];
  std::uint32_t flags = get(tavp::kOffRspFlags) & ~0x3u;
  bool completes = last && slot.slot_pending == 1;
  // An answer that another node serves the target: followed there, the record is
  // not the client's; one that cannot be followed is an answer like any other.
  bool followed = (t.flags & tpeer::kTrailerRedirected) &&
                  cmdu_redirect_response(b, rec, o, static_cast<int>(index), last, t.node_id);
  if (followed) completes = false;
  if (t.flags & tpeer::kTrailerRedirected) {
    bool klass = !(b->flags & SMB_RESOURCES) && b->handles.empty();
    kz_resource_handle_t h{};
    if (!klass && rec.size() >= tavp::kAnsHandle + 20) h = tpeer::get_handle(rec.data() + tavp::kAnsHandle, o);
    std::vector<std::uint8_t> ced;
    if (!followed) {
      const char* name = get_node_name_from_number(b->domain, sender);
      const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
      ced = mcp_make_ced(l && *l ? l : "C", 156, "s", name ? name : "");
    }
    settle_moved_target(ctb, b, static_cast<int>(index), klass ? nullptr : &h, followed ? nullptr : &ced);
  }
  bool send = !followed;
  // The daemon's own enumeration and validation for a command here: their
  // answers are that command's.
  bool enum_block = (ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_ENUM_CMD);
  bool validate_block = (ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_VALIDATE) && !enum_block;
  if (error == kNoResources && !completes && !enum_block && !validate_block) send = false;
  if (send && enum_block) {
    std::vector<kz_resource_handle_t> handles;
    std::uint32_t count = rec.size() >= tavp::kAnsEnumSize ? get(tavp::kAnsEnumCount) : 0;
    std::uint32_t at = rec.size() >= tavp::kAnsEnumSize ? get(tavp::kAnsEnumHandles) : tavp::kAbsent;
    if (count && at != tavp::kAbsent && at <= rec.size() && count <= (rec.size() - at) / 20)
      for (std::uint32_t i = 0; i < count; ++i) handles.push_back(tpeer::get_handle(rec.data() + at + 20 * i, o));
    int status = error == 0                                  ? 0
                 : error >= 0x4000A && error <= 0x4000C      ? 1
                 : error == 0x40010                          ? 3
                                                             : 2;
    cmd_enumerate_rsp(ctb, status == 0 ? handles : std::vector<kz_resource_handle_t>{}, status);
  } else if (send && validate_block) {
    cmd_trkng_blk* parent = parent_of(ctb);
    if (parent && parent->ctb_session && parent->ctb_rsp_pending > 0) {
      put(tavp::kOffRspId, parent->ctb_slots[0].slot_cmd_id);
      const cmd_vgf_row* row = row_of(parent->ctb_slots[0].slot_cmd_code);
      std::uint16_t code = static_cast<std::uint16_t>(code_word & 0xFFFF);
      if (row) code = translate(row->rcv_rsp, code, parent->ctb_version);
      put(tavp::kOffRspCode, (code_word & 0xFFFF0000u) | code);
      bool final = count_answer(parent, 0);
      put(tavp::kOffRspFlags, flags | (final ? tavp::kRspLast : 0u));
      forward(parent, std::move(rec), o);
      parent->ctb_slots[0].slot_flags |= SLOT_SENT;
      if (final) free_block(parent);
    }
  } else if (send && ctb->ctb_session) {
    put(tavp::kOffRspId, slot.slot_cmd_id);
    // A query of an event answers with the client's registration id (the peer
    // knew the registration by its block here).
    if (ctb->ctb_kind == 11 && ctb->ctb_xcb && ctb->ctb_xcb->used >= 2 && ctb->ctb_xcb->slots[1].length >= 16)
      put(tavp::kOffRspReserved, load_u32(ctb->ctb_xcb->slots[1].addr + 12, kHostOrder));
    // The answer's code is the one its command travelled under: its row turns
    // it into the client's.
    std::uint16_t code = static_cast<std::uint16_t>(code_word & 0xFFFF);
    const cmd_vgf_row* row = row_of(code);
    if (!row || !row->rcv_rsp) row = row_of(slot.slot_cmd_code);
    if (row) code = translate(row->rcv_rsp, code, ctb->ctb_version);
    put(tavp::kOffRspCode, (code_word & 0xFFFF0000u) | code);
    if (completes) flags |= tavp::kRspLast | ((slot.slot_flags & 0x4) && error == kNoResources ? 0x2u : 0u);
    put(tavp::kOffRspFlags, flags);
    forward(ctb, std::move(rec), o);
    slot.slot_flags |= 0x4;
  } else if (completes && !followed && ctb->ctb_session && !(slot.slot_flags & 0x4)) {
    // The last answer of every node was swallowed: the client still gets one.
    put(tavp::kOffRspId, slot.slot_cmd_id);
    put(tavp::kOffRspFlags, flags | tavp::kRspLast);
    forward(ctb, std::move(rec), o);
  }
  if (!last) {
    b->flags |= SMB_PARTIAL;
    return;
  }
  done[index] = true;
  peer_slot_answered(ctb, static_cast<int>(index));
  bool all = true;
  for (bool d : done) all = all && d;
  if (all) {
    b->flags = static_cast<std::uint16_t>((b->flags | SMB_DONE) & ~SMB_PARTIAL);
    --ctb->ctb_peer_outstanding;
  }
  (void)sender;
  const ctb_exec* x = enum_block ? exec_if(ctb) : nullptr;
  std::uint32_t pi = x ? x->parent_index : 0xFFFFFFFF, ps = x ? x->parent_seq : 0;
  if (peer_block_done(ctb) && enum_block) cmd_fetch_handles_complete(pi, ps);
}

}  // namespace

void peer_slot_answered(cmd_trkng_blk* ctb, int slot) {
  --ctb->ctb_slots[slot].slot_pending;
  --ctb->ctb_rsp_pending;
}

bool peer_block_done(cmd_trkng_blk* ctb) {
  if (ctb->ctb_rsp_pending > 0 || ctb->ctb_peer_outstanding > 0) return false;
  free_smbs(ctb);
  return free_ctb_check(ctb, ctb->ctb_session ? ctb_session_list(ctb) : nullptr) != 0;
}

void reject_cmd(cmd_trkng_blk* ctb) {
  const peer_origin* o = get_peer_origin(ctb);
  log_conn_cb* s = ctb->ctb_session;
  tpeer::Reject r;
  r.reason = 1;
  r.class_id = ctb->ctb_class;
  r.kind = ctb->ctb_kind;
  bool send = false;
  switch (ctb->ctb_kind) {
    case 1: case 2: case 4: case 11:
      if (o) {
        r.id1 = o->smb_index;
        r.id2 = o->smb_seq;
        send = true;
      }
      break;
    case 6:
      if (ctb->ctb_xcb && ctb->ctb_xcb->used > 1 && ctb->ctb_xcb->slots[1].length >= 12) {
        r.id1 = load_u32(ctb->ctb_xcb->slots[1].addr + 4, kHostOrder);
        r.id2 = load_u32(ctb->ctb_xcb->slots[1].addr + 8, kHostOrder);
        send = true;
      }
      break;
    default: break;
  }
  if (send && s) send_reject(s, r);
  ctb->ctb_rsp_pending = 0;
  free_ctb_check(ctb, s ? ctb_session_list(ctb) : nullptr);
}

bool peer_block_credentials(const cmd_trkng_blk* ctb, std::uint32_t* uid, std::uint32_t* gid) {
  const peer_origin* o = ctb ? get_peer_origin(ctb) : nullptr;
  // A management server's users are no users of the domain's nodes.
  if (!o || o->domain != DOMAIN_PEER || !ctb->ctb_identity) return false;
  const dcfg_entry* sender = get_entry_from_number(&cluster_domain_info[o->domain], o->node);
  acl_identity who;
  if (!sender || !acl_parse_identity(ctb->ctb_identity, ctb->ctb_identity_len, &who)) return false;
  // Only the super-user of a member of the peer domain (the sending node's, or
  // another member's whose remote contact it forwards), which the binding of
  // the command's identity made "root": the daemon that took it had it from a
  // local connection's kernel credentials or authenticated it. Other users'
  // ids are their node's numbering and mean nothing here.
  if (who.mapped != "root") return false;
  *uid = 0;
  *gid = rmp::kNoId;
  return true;
}

void rcv_command(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  tpeer::PeerCommand pc;
  int rc = tpeer::read_command(m, conversion, &pc);
  if (rc != tpeer::kOk) return drop(s, "a command record that does not fit or convert", rc);
  const tpeer::PeerCommandParts& c = pc.parts;
  switch (c.kind) {
    case 1: case 2: case 4: case 6: case 7: case 8: case 10: case 11: break;
    default: return drop(s, "a command of a kind peers do not send", c.kind);
  }
  if (c.commands > 0xFFFF) return drop(s, "too many commands", c.commands);
  // Every command must be one this daemon can answer: a code of the command table
  // with an answer record (code 0 and codes past the table have none). A
  // select-and-monitor or its end is the daemons' own and gets no answer.
  bool answered = c.kind != 6 && c.kind != 7 && c.kind != 10;
  for (std::uint32_t i = 0; answered && i < c.commands; ++i) {
    const cmd_vgf_row* row = row_of(c.codes[i]);
    std::uint16_t code = row ? translate(row->rcv_cmd, c.codes[i], c.version) : c.codes[i];
    const cmd_vgf_row* to = row ? row_of(code) : nullptr;
    if (!to || to->rsp_size < tavp::kRspCommonSize) return drop(s, "a command code without an answer", c.codes[i]);
    // The code is one of the block's kind (each kind is processed by the layout
    // of its own commands).
    if (kind_of_code(code, *to) != c.kind) return drop(s, "a command code of another kind", code, c.kind);
  }
  if (!c.locale.empty()) {
    // The block keeps the client's locale: a record the daemon cannot read is the peer's fault.
    kz_pmsg_locale_t loc = 0;
    if (kz_pmsg_get_locale_1(c.locale.data(), static_cast<std::uint32_t>(c.locale.size()), &loc) != 0)
      return drop(s, "a locale record that does not read", c.locale.size());
  }
  // The identity the command acts for, as far as the sending node can vouch for it.
  // Every node this one knows, in any of its domains, is another node: a
  // management server cannot act for the users of its managed node's peers.
  std::vector<std::string> ids, members;
  for (const cluster_domain& d : cluster_domain_info)
    if (d.table)
      for (const dcfg_entry& e : d.table->entries) ids.push_back(id_text(e.node_id));
  ids.push_back(str_node_ID);
  if (domain == DOMAIN_PEER && cluster_domain_info[DOMAIN_PEER].table) {
    for (const dcfg_entry& e : cluster_domain_info[DOMAIN_PEER].table->entries) members.push_back(id_text(e.node_id));
    members.push_back(str_node_ID);
  }
  const dcfg_entry* sender = get_entry_from_number(&cluster_domain_info[domain], node);
  std::vector<std::uint8_t> identity;
  PeerIdentity pi = bind_peer_identity(c.identity.empty() ? nullptr : c.identity.data(),
                                       static_cast<std::uint32_t>(c.identity.size()),
                                       sender ? id_text(sender->node_id) : std::string(), members, ids, &identity);
  if (pi == PeerIdentity::kNotVouched || pi == PeerIdentity::kUnreadable)
    tavd_trace(TRC_RCV, 0, 41, "rcv: node %u sent a command for an identity it cannot vouch for: acts for no one\n",
               node);
  // The scope is the domain the sending node shares with this one, whatever the
  // record claims; a record of both management styles is no command of a class.
  std::uint32_t scope = domain == DOMAIN_PEER ? CTB_SCOPE_SR : CTB_SCOPE_DM;
  if ((c.flags & 0x6000) == 0x6000) return drop(s, "a command of both management styles", c.flags);
  // A registration's command is one that registers (its block joins the
  // session's registrations, which end with the session).
  // Registrations, select-and-monitor requests and their ends, and partial
  // unregistrations are one command each (their processing answers one).
  if ((c.kind == 1 || c.kind == 6 || c.kind == 7 || c.kind == 10) && c.commands != 1)
    return drop(s, "a registration or select-and-monitor of other than one command", c.commands);
  // A dynamic query is one command (a client's block of one never holds
  // another): its answers and counts are its first command's. The later
  // commands of a peer's block that claimed more would keep their counts, and
  // the block, for good.
  if (c.kind == 2 && c.commands != 1) return drop(s, "a dynamic query of other than one command", c.commands);
  cmd_trkng_blk* ctb = alloc_ctb(static_cast<int>(c.commands), c.locale.empty() ? nullptr : c.locale.data(),
                                 static_cast<std::uint32_t>(c.locale.size()),
                                 identity.empty() ? nullptr : identity.data(),
                                 static_cast<std::uint32_t>(identity.size()), scope);
  ctb->ctb_session = s;
  ctb->ctb_class = c.class_id;
  ctb->ctb_kind = c.kind;
  ctb->ctb_version = c.version;
  ctb->ctb_origin = node;
  ctb->ctb_hops = 2;  // a target served elsewhere is named back to the asking node, not followed here
  ctb->ctb_flags |= (c.flags & (0x4u | 0x8u | 0x2000u | 0x4000u)) | (static_cast<std::uint32_t>(c.flags & 0x100) << 20);
  set_peer_origin(ctb, peer_origin{m.first().smb_index, m.first().seqno, domain, node});
  if (c.kind == 1 && (m.first().reg_flag & 1) && (ctb->ctb_flags & CTB_CLASS)) ctb->ctb_flags |= 0x8000;
  for (std::uint32_t i = 0; i < c.commands; ++i) {
    ctb_slot& sl = ctb->ctb_slots[i];
    std::uint16_t code = c.codes[i];
    if (const cmd_vgf_row* row = row_of(code)) code = translate(row->rcv_cmd, code, c.version);
    sl.slot_cmd_code = code;
    sl.slot_cmd_id = i;
  }
  // The session list follows the first command's code: set before the block joins it.
  ctb_list_append(ctb_session_list(ctb), ctb);
  if (c.kind == 4) {
    if (!split_group(ctb, c.args)) {
      drop(s, "a manager command group that does not hold its commands");
      ctb->ctb_rsp_pending = 0;
      free_ctb_check(ctb, ctb_session_list(ctb));
      return;
    }
  } else if (!c.args.empty()) {
    std::uint8_t* b = mcp_get_next_cmd_buf(ctb, static_cast<std::uint32_t>(c.args.size()), 1);
    std::memcpy(b, c.args.data(), c.args.size());
  }
  if (sender) localize_locator_clauses(ctb, sender->node_id);
  ctb->ctb_flags |= kFromPeer;
  if (c.kind == 6 || c.kind == 7) {
    // A select-and-monitor names the registration on the sending node it serves.
    if (c.args.size() < 18) {
      drop(s, "a select-and-monitor without its record", static_cast<long>(c.args.size()));
      ctb->ctb_rsp_pending = 0;
      free_ctb_check(ctb, ctb_session_list(ctb));
      return;
    }
    ctb_exec* x = exec_of(ctb);
    x->parent_index = load_u32(c.args.data() + 4, kHostOrder);
    x->parent_seq = load_u32(c.args.data() + 8, kHostOrder);
  }
  if (c.kind == 10) {
    // A partial unregistration names the registration on the sending node and the reason.
    if (c.args.size() < 20) {
      drop(s, "a partial unregistration without its record", static_cast<long>(c.args.size()));
      ctb->ctb_rsp_pending = 0;
      free_ctb_check(ctb, ctb_session_list(ctb));
      return;
    }
    ctb_exec* x = exec_of(ctb);
    x->parent_index = load_u32(c.args.data() + 12, kHostOrder);
    x->parent_seq = load_u32(c.args.data() + 8, kHostOrder);
    ctb->ctb_slots[0].slot_word = load_u32(c.args.data() + 16, kHostOrder);
  }
  if (c.kind == 1) {
    reg_record rec;
    if (!read_reg_record(ctb, &rec)) {
      drop(s, "a registration whose record does not read");
      ctb->ctb_rsp_pending = 0;
      free_ctb_check(ctb, ctb_session_list(ctb));
      return;
    }
    // The registration as the sending node knows it (its block's index and
    // sequence), to which this node names resources that went here.
    ctb_exec* x = exec_of(ctb);
    x->parent_index = ctb->ctb_xcb->slots[1].length >= 24 ? load_u32(ctb->ctb_xcb->slots[1].addr + 16, kHostOrder) : 0;
    x->parent_seq = rec.seq;
    std::string why;
    if (!peer_reg_record_fits(rec, c.class_id, (ctb->ctb_flags & CTB_CLASS) != 0, &why)) {
      drop(s, why.c_str());
      ctb->ctb_rsp_pending = 0;
      free_ctb_check(ctb, ctb_session_list(ctb));
      return;
    }
  }
  // No class (0x1FFF) is a class not defined here either: every kind taken
  // from a peer acts on a class.
  if (!cdbi_class(c.class_id)) {
    tavd_trace(TRC_RCV, 0, 42, "rcv: node %u asked for class %u, not defined here: rejected\n", node, c.class_id);
    reject_cmd(ctb);
    return;
  }
  // The management style is the class's own here, not what the record says.
  if (const rsrc_class_ctrl* cls = cdbi_class(c.class_id)) {
    ctb->ctb_flags &= ~(CTB_SUBDIVIDED | CTB_GLOBALIZED);
    if (cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) ctb->ctb_flags |= CTB_SUBDIVIDED;
    else if (cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) ctb->ctb_flags |= CTB_GLOBALIZED;
  }
  // The handles a block carries are the resources of its commands that this
  // node serves, each with the command it was named by: online, offline and
  // reset name one; enumerate, define and refresh name none (their answers
  // name the class); the others may name one. A command of an ordered group
  // acts on its own resource and on those of the commands before it, so the
  // group's commands up to the first one with a resource here have nothing
  // to do here (their resources are served by other nodes, which answer them).
  bool need = false, forbid = false, any = !pc.handles.empty(), in_range = true;
  // (Registrations, their ends and queries of events cover every resource they
  // carry, whatever its command.)
  if (c.kind == 2 || c.kind == 4)
    for (const tpeer::HandleRecord& h : pc.handles) in_range = in_range && h.slot < c.commands;
  for (std::uint32_t i = 0; i < c.commands; ++i) {
    const cmd_vgf_row* row = row_of(ctb->ctb_slots[i].slot_cmd_code);
    cmd_class_error gce = row ? row->gce : nullptr;
    need = need || gce == mcpgce_online || gce == mcpgce_offline || gce == mcpgce_reset;
    forbid = forbid || gce == mcpgce_enumerate || gce == mcpgce_define_rsrc || gce == mcpgce_refresh_cfg;
  }
  if (!in_range || (need && (forbid || !any)) || (forbid && any)) {
    drop(s, "handles that do not fit the commands", static_cast<long>(pc.handles.size()));
    ctb->ctb_rsp_pending = 0;
    free_ctb_check(ctb, ctb_session_list(ctb));
    return;
  }
  if (c.kind == 10) {
    // The resources it carries that this node knows (of its class): others were
    // never registered here.
    if (rsrc_class_ctrl* cls = cdbi_class(c.class_id))
      for (const tpeer::HandleRecord& h : pc.handles)
        if (handle_class_id(h.handle) == c.class_id)
          if (rsrc_handle_cb* rh = rh_find(cls, h.handle)) rhcl_add(local_list(ctb, true), rh, 0);
  } else if (c.kind == 11) {
    // A query of a registration's event: the resources of it this node
    // serves, each answered (one answer each).
    std::uint32_t n = 0;
    if (rsrc_class_ctrl* cls = cdbi_class(c.class_id))
      for (const tpeer::HandleRecord& h : pc.handles)
        if (handle_class_id(h.handle) == c.class_id) {
          rhcl_add(local_list(ctb, true), rh_find_or_make(cls, h.handle), 0);
          ++n;
        }
    if (n) {
      exec_of(ctb)->counts_set = true;
      ctb->ctb_rsp_pending = static_cast<std::int32_t>(n);
      ctb->ctb_slots[0].slot_pending = static_cast<std::int32_t>(n);
    }
  } else if (c.kind == 1 && fmt_assign_handle) {
    // A registration covers every resource it carries (of its class).
    for (const tpeer::HandleRecord& h : pc.handles) {
      if (handle_class_id(h.handle) != c.class_id) continue;
      fmt_assign_handle(ctb, h.handle);
      // Its first evaluation here is the one the registering node asks for.
      cmd_parts* p = parts_of(ctb);
      p->first_eval.resize(p->handles.size(), 0);
      p->first_eval.back() = static_cast<std::uint16_t>(h.flags & 0x7);
    }
  } else if (any && fmt_assign_handle) {
    // Each resource owes answers from the command it came with (one named
    // again keeps its first); the commands' buffers are all in place already,
    // so the slot is set here rather than by the buffer count.
    for (const tpeer::HandleRecord& h : pc.handles) {
      rhcl* l = local_list(ctb, false);
      std::size_t before = l ? l->e.size() : 0;
      fmt_assign_handle(ctb, h.handle);
      if ((l = local_list(ctb, false)) && l->e.size() > before) l->e.back().slot = h.slot;
    }
  }
  // Processed here as routing hands over a block with work on this node: one
  // answer per command (resources found on the way make it one per resource).
  if (c.kind != 1 && !(c.kind == 11 && ctb->ctb_rsp_pending > 0)) {
    ctb->ctb_rsp_pending = ctb->ctb_nslots;
    for (int i = 0; i < ctb->ctb_nslots; ++i) ctb->ctb_slots[i].slot_pending = 1;
  }
  ctb->ctb_flags |= CTB_LOCAL_AGAIN | (c.kind == 1 ? CTB_PRESTEP : 0u);
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  e->next = nullptr;
  ++ctb->ctb_routing_pending;
  routing_queue_append(e);
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  tavd_trace(TRC_RCV, 0, 43, "rcv: command of kind %u, class %u, %u commands from node %u as block %u\n", c.kind,
             c.class_id, c.commands, node, ctb->ctb_index);
}

void rcv_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion) {
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  ByteOrder o = conversion ? tpeer::order_of_code(conversion) : kHostOrder;
  tpeer::ResponseReader r(m, conversion);
  tpeer::Bytes rec;
  int rc;
  while ((rc = r.next(&rec)) == 1) parse_response(s, std::move(rec), o, node);
  if (rc < 0) drop(s, "response frames that run past the message");
  mcp_complete_response_queue();
}

void rcv_sami_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  tpeer::SamiMessage sm;
  if (tpeer::read_sami(m, &sm) != tpeer::kOk) return drop(s, "a select-and-monitor answer that does not fit");
  if (sm.rsp.type == 7) {
    send_msg_blk* b = smb_lookup(sm.rsp.id1, sm.rsp.id2);
    if (!b || !b->ctb) return drop(s, "a select-and-monitor acknowledgement for nothing");
    // Only the node the request went to, once it went, acknowledges it.
    int domain;
    std::uint16_t node;
    if (!peer_session_node(s, &domain, &node) || b->node != node || b->domain != domain || b->queued)
      return drop(s, "a select-and-monitor acknowledgement from a node the request was not sent to", node);
    if (b->flags & SMB_DONE) return drop(s, "a select-and-monitor acknowledgement of a block already answered");
    b->flags |= SMB_DONE;
    --b->ctb->ctb_rsp_pending;
    --b->ctb->ctb_peer_outstanding;
    peer_block_done(b->ctb);
    return;
  }
  // The registration of this node that the sender keeps a match set for.
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node)) return;
  cmd_trkng_blk* reg = ctb_lookup(sm.rsp.id1, sm.rsp.id2);
  // Kind 8 unlinks resources gone at the sender from any registration of it.
  const bool unlink = sm.rsp.type == 8 && sm.rsp.result == 0;
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED) || (!unlink && !(reg->ctb_flags & CTB_SAMI_SENT)) ||
      !reg->ctb_session || reg->ctb_session->lccb_fd < 0)
    return drop(s, "a select-and-monitor answer for a registration that is gone", sm.rsp.id1, sm.rsp.id2);
  // A globalized registration's match set is kept by the one node it was
  // moved to; a subdivided one's by every node of its target.
  const bool global = (reg->ctb_flags & CTB_GLOBALIZED) != 0;
  const ctb_exec* rx = exec_if(reg);
  std::vector<std::uint16_t> targets = cmd_target_nodes(reg);
  bool keeper = global && rx && rx->sami_node == node;
  if (global && domain == DOMAIN_MGMT && reg->ctb_ptb)
    for (const ptb_entry& e : reg->ctb_ptb->entries) keeper = keeper || e.pref_node == node;
  // A registration's resource served by the node (it was last sent there).
  const event_reg* er = reg_of(reg);
  auto served_by = [&](const kz_resource_handle_t& h) {
    if (!unlink || !er) return false;
    auto it = er->index.find(h);
    return it != er->index.end() && it->second->node == node;
  };
  if (!keeper && !unlink && std::find(targets.begin(), targets.end(), node) == targets.end())
    return drop(s, "a select-and-monitor answer from a node the registration does not target", node);
  if (sm.rsp.result == 4 && global && sm.rsp.value) {
    // Not kept there: the node it names does.
    const dcfg_entry* sender_entry = get_entry_from_number(&cluster_domain_info[domain], node);
    if (!sender_entry || sm.rsp.value != sender_entry->node_id) {
      if (sami_redirect_rsp(reg, sm.rsp.value, sm.rsp.type) == 0) {
        mcp_complete_response_queue();
        return;
      }
    }
  }
  if (sm.rsp.result != 0) {
    static const struct {
      std::uint32_t code;
      int message;
    } errors[] = {{0x4000D, 129}, {0x4000E, 130}, {0x40010, 135}, {0x40014, 156}};
    if (sm.rsp.result > 4) return drop(s, "a select-and-monitor error of no known kind", sm.rsp.result);
    const char* name = get_node_name_from_number(domain, node);
    const auto& e = errors[sm.rsp.result - 1];
    const char* l = kz_pmsg_locale_name_1(reg->ctb_locale);
    bool named = e.message == 156;
    std::vector<std::uint8_t> ced = named ? mcp_make_ced(l && *l ? l : "C", e.message, "s", name ? name : "")
                                          : mcp_make_ced(l && *l ? l : "C", e.message, "");
    evgen_err_event_notify(reg, nullptr, e.code, e.message, &ced, 0, name);
    mcp_complete_response_queue();
    return;
  }
  if (sm.rsp.type < 1 || sm.rsp.type > 10) return drop(s, "a select-and-monitor answer of no known kind", sm.rsp.type);
  // The node keeping a globalized registration's match set answered with it:
  // the moves that brought it there ended, and later ones count anew.
  if (keeper && sm.rsp.type <= 4)
    if (ctb_exec* rxx = exec_if(reg)) rxx->redirects = 0;
  // Only resources of the class that the sending node itself has.
  const dcfg_entry* sender = get_entry_from_number(&cluster_domain_info[domain], node);
  const std::uint64_t sender_id = sender ? sender->node_id : 0;
  std::uint32_t kind = sm.rsp.type;
  std::size_t taken = 0;
  // Packet by packet: a relisting opens its refresh with the first and closes
  // it with the last, where the sender's elements it did not confirm leave.
  for (std::size_t p = 0; p < sm.handles.size(); ++p) {
    std::vector<kz_resource_handle_t> handles;
    for (const kz_resource_handle_t& h : sm.handles[p])
      if (handle_class_id(h) == reg->ctb_class &&
          (handle_has_node_id(h) ? sender && handle_node_id(h) == sender->node_id : keeper || served_by(h)))
        handles.push_back(h);
    taken += handles.size();
    if (kind == 5 || kind == 8 || kind == 10) {
      reg_remove_from_event_rsrc_list(reg, handles, kind == 5 ? 1 : kind == 8 ? 0 : 5);
      continue;
    }
    int flags = (p == 0 ? 1 : 0) | (p + 1 == sm.handles.size() ? 2 : 0);
    reg_add_refresh_event_rsrc_list(reg, handles, static_cast<int>(kind), flags, sender_id);
    if (!ctb_lookup(sm.rsp.id1, sm.rsp.id2)) break;
  }
  tavd_trace(TRC_RCV, 0, 44, "rcv: node %u: %zu resources of kind %u for registration block %u\n", node, taken, kind,
             sm.rsp.id1);
}

void rcv_reject_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t) {
  tpeer::Reject r;
  if (tpeer::read_reject(m, &r) != tpeer::kOk) return drop(s, "a reject that does not fit");
  if (r.kind == 6) {
    // A node asked to keep a registration's match set does not have the class:
    // the registering client hears so, naming the node.
    int domain;
    std::uint16_t node;
    if (!peer_session_node(s, &domain, &node)) return;
    cmd_trkng_blk* reg = ctb_lookup(r.id1, r.id2);
    if (!reg || reg->ctb_kind != 1 || !(reg->ctb_flags & CTB_REGISTERED) || !(reg->ctb_flags & CTB_SAMI_SENT) ||
        !reg->ctb_session || reg->ctb_session->lccb_fd < 0)
      return drop(s, "a reject of a select-and-monitor for a registration that is gone", r.id1, r.id2);
    const ctb_exec* rx = exec_if(reg);
    std::vector<std::uint16_t> targets = cmd_target_nodes(reg);
    bool asked = std::find(targets.begin(), targets.end(), node) != targets.end() || (rx && rx->sami_node == node);
    if (reg->ctb_flags & CTB_SCOPE_DM && reg->ctb_ptb)
      for (const ptb_entry& e : reg->ctb_ptb->entries) asked = asked || e.pref_node == node;
    if (!asked) return drop(s, "a reject of a select-and-monitor from a node not asked", node);
    const char* name = get_node_name_from_number(domain, node);
    const char* l = kz_pmsg_locale_name_1(reg->ctb_locale);
    std::vector<std::uint8_t> ced = mcp_make_ced(l && *l ? l : "C", kMsgClassNotInstalled, "s", name ? name : "");
    evgen_err_event_notify(reg, nullptr, kErrClassNotInstalled, kMsgClassNotInstalled, &ced, 0, name);
    mcp_complete_response_queue();
    return;
  }
  send_msg_blk* b = smb_lookup(r.id1, r.id2);
  if (!b || !b->ctb) return drop(s, "a reject for a send block that is gone", r.id1, r.id2);
  // Only the node a command went to can refuse it.
  int domain;
  std::uint16_t node;
  if (!peer_session_node(s, &domain, &node) || b->node != node || b->domain != domain || b->queued)
    return drop(s, "a reject of a command sent to another node", b->node);
  b->flags |= SMB_NOT_INSTALLED;
  if (pci_hooks.no_node_error) pci_hooks.no_node_error(b, 0);
  mcp_complete_response_queue();
}
