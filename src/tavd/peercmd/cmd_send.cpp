#include "tavd/peercmd/cmd_send.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "proto/tav_client/command_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/events/events.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/response/response.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/rsrc/rsrc.h"

int (*cmd_enqueue_via_ptb)(cmd_trkng_blk* ctb) = nullptr;

namespace {

std::unordered_map<const cmd_trkng_blk*, tpeer::Bytes> g_records;

// Registrations sent to peers, by the sequence of their send block: the events a
// peer reports name the send block that carried the registration.
struct reg_send {
  std::uint32_t smb_index, ctb_index, ctb_seq;
  std::uint16_t node;
};
std::unordered_map<std::uint32_t, reg_send> g_reg_sends;
std::unordered_map<const cmd_trkng_blk*, std::vector<std::uint32_t>> g_reg_sends_of;


constexpr std::uint32_t kErrNotAvailableHere = 0x40014;
constexpr int kMsgNotAvailableHere = 156;

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

// The argument section: a manager command group whole (its header made when
// missing, its first word carrying the message type), other kinds their one record.
tpeer::Bytes argument_section(cmd_trkng_blk* ctb) {
  tpeer::Bytes out;
  xmit_cb* x = ctb->ctb_xcb;
  if (!x || x->used < 2) return out;
  if (ctb->ctb_kind == 4) {
    if (!x->slots[0].addr || x->slots[0].length < 56) mcp_make_cmd_grp_pkt_hdr(ctb);
    for (std::uint32_t i = 0; i < x->used; ++i) out.insert(out.end(), x->slots[i].addr, x->slots[i].addr + x->slots[i].length);
    std::uint32_t w0 = 0x2000000u | (static_cast<std::uint32_t>(out.size()) & 0x00FFFFFFu);
    std::memcpy(out.data(), &w0, 4);
  } else {
    const xcb_slot& s = x->slots[1];
    out.assign(s.addr, s.addr + s.length);
    // Peers know a registration by the index of its block here (the record's
    // fifth word): a register command's own, the registration's that a query
    // of its event names.
    if ((ctb->ctb_kind == 1 || ctb->ctb_kind == 11) && out.size() >= 20) {
      std::uint32_t index = ctb->ctb_index;
      if (ctb->ctb_kind == 11) std::memcpy(&index, out.data() + 16, 4);
      std::memcpy(out.data() + 12, &index, 4);
    }
  }
  while (out.size() % 8) out.push_back(0);
  return out;
}

std::uint16_t pmc_flags(std::uint32_t f) {
  std::uint32_t keep = f & (0x4u | 0x8u | 0x2000u | 0x4000u);
  return static_cast<std::uint16_t>(keep | ((f >> 28) & 0xFu) << 8);
}

}  // namespace

const tpeer::Bytes& cmd_fmt_sm_command(cmd_trkng_blk* ctb) {
  auto it = g_records.find(ctb);
  if (it != g_records.end()) return it->second;
  tpeer::PeerCommandParts p;
  p.class_id = ctb->ctb_class;
  p.flags = pmc_flags(ctb->ctb_flags);
  p.kind = ctb->ctb_kind;
  p.version = ctb->ctb_version;
  p.commands = ctb->ctb_nslots;
  if (ctb->ctb_locale_info) p.locale.assign(ctb->ctb_locale_info, ctb->ctb_locale_info + ctb->ctb_locale_info_len);
  if (ctb->ctb_identity) p.identity.assign(ctb->ctb_identity, ctb->ctb_identity + ctb->ctb_identity_len);
  // Each command travels under its code toward peers (the older code of a
  // class command that may name peer domains); the receiver turns it back.
  for (int i = 0; i < ctb->ctb_nslots; ++i) {
    std::uint16_t code = ctb->ctb_slots[i].slot_cmd_code;
    if (code < kCommandRows && cmd_vgf_funcs[code].peer_code) code = static_cast<std::uint16_t>(cmd_vgf_funcs[code].peer_code);
    p.codes.push_back(code);
  }
  p.args = argument_section(ctb);
  return g_records[ctb] = tpeer::make_command_record(p);
}

void forget_peer_command(const cmd_trkng_blk* ctb) {
  g_records.erase(ctb);
  auto it = g_reg_sends_of.find(ctb);
  if (it == g_reg_sends_of.end()) return;
  for (std::uint32_t seq : it->second) g_reg_sends.erase(seq);
  g_reg_sends_of.erase(it);
}

int cmd_block_domain(const cmd_trkng_blk* ctb) { return (ctb->ctb_flags & CTB_SCOPE_DM) ? DOMAIN_MGMT : DOMAIN_PEER; }

std::uint16_t cmd_own_number(int domain) {
  return domain == DOMAIN_MGMT ? node_number_DD : static_cast<std::uint16_t>(node_number_SR);
}

std::vector<std::uint16_t> cmd_target_nodes(const cmd_trkng_blk* ctb) {
  std::vector<std::uint16_t> out;
  int domain = cmd_block_domain(ctb);
  auto self = cmd_own_number(domain);
  auto add = [&](std::uint16_t n) {
    if (n != self && n != 0 && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  if (ctb->ctb_flags & CTB_SINGLE_NODE) {
    add(ctb->ctb_node);
  } else if (ctb->ctb_nodes) {
    for (const node_range& r : ctb->ctb_nodes->ranges)
      for (std::uint32_t n = r.first; n <= r.last; ++n) add(static_cast<std::uint16_t>(n));
  } else if (const rsrc_class_ctrl* c = cdbi_class(ctb->ctb_class); c && c->nlm[domain == DOMAIN_MGMT ? 1 : 0]) {
    const node_map& m = *c->nlm[domain == DOMAIN_MGMT ? 1 : 0];
    for (std::uint32_t n = 0; n < 32 * m.words.size(); ++n)
      if (m.test(n)) add(static_cast<std::uint16_t>(n));
  }
  return out;
}

namespace {

// A class registration asks the node for a first evaluation that reports the
// class's state (its refresh flag) when the client was told the node's part
// failed: in the peer domain, for a class not subdivided, the whole
// registration's awaiting-refresh mark; otherwise the node's own error mark.
int class_refresh_flag(const cmd_trkng_blk* ctb, std::uint16_t node) {
  const event_reg* reg = reg_of(ctb);
  if (!reg || ctb->ctb_kind != 1 || !(ctb->ctb_flags & CTB_CLASS)) return 0;
  bool through_mnpd = (ctb->ctb_flags & CTB_SCOPE_DM) && (ctb->ctb_flags & CTB_GLOBALIZED) &&
                      get_mnpd_id_from_node(node) != kNoNode;
  if (!(ctb->ctb_flags & CTB_SUBDIVIDED) && !through_mnpd && (ctb->ctb_flags & CTB_SCOPE_SR))
    return (reg->class_state & 0x4) ? 1 : 0;
  return check_node_in_reg_nlm(&reg->nodes, node, 2) ? 1 : 0;
}

// A globalized class registration is served by the node it went to: in the
// peer domain its single node; sent to a member of a managed peer domain by the
// tracking block's node list (the node joined the domain since), the domain's
// entry names it, so that the member's loss is told and followed. An entry
// that names a member already keeps it: its own routing chose that member, and
// a lost member still listed must not take the class back from it. A
// registration over a list of nodes keeps its list.
void note_class_node(cmd_trkng_blk* ctb, std::uint16_t node) {
  if (!(ctb->ctb_flags & CTB_GLOBALIZED)) return;
  if (ctb->ctb_flags & CTB_SCOPE_DM) {
    if (!ctb->ctb_ptb || get_mnpd_id_from_node(node) == kNoNode) return;
    ptb_entry* e = get_ptb_info_from_node(ctb->ctb_ptb, node);
    if (e && (e->pref_node == 0 || e->pref_node == kNoNode)) e->pref_node = node;
  } else if ((ctb->ctb_flags & CTB_SCOPE_SR) && (ctb->ctb_flags & CTB_SINGLE_NODE)) {
    ctb->ctb_node = node;
  }
}

}  // namespace

send_msg_blk* cmd_enqueue_one(cmd_trkng_blk* ctb, std::uint16_t node, const std::vector<tpeer::HandleRecord>& handles,
                              int refresh) {
  const tpeer::Bytes& rec = cmd_fmt_sm_command(ctb);
  send_msg_blk* b = alloc_smb(ctb, cmd_block_domain(ctb), node, tpeer::kCommand, ctb->ctb_kind == 1 ? SMB_REGISTRATION : 0);
  if (refresh < 0) refresh = class_refresh_flag(ctb, node);
  b->frags = tpeer::make_command_message(rec, handles, smb_ids(b), static_cast<std::uint16_t>(refresh));
  b->handles = handles;
  ++ctb->ctb_peer_outstanding;
  if (ctb->ctb_kind == 1) {
    ++ctb->ctb_rsp_pending;
    g_reg_sends[b->seq] = reg_send{b->index, ctb->ctb_index, ctb->ctb_seq, node};
    g_reg_sends_of[ctb].push_back(b->seq);
    // The registration covers the node now (until the node is lost), and each
    // resource the node was sent is the node's.
    if (event_reg* reg = reg_of(ctb)) {
      add_node_to_reg_nlm(&reg->nodes, node, 1);
      for (const tpeer::HandleRecord& h : handles)
        if (auto it = reg->index.find(h.handle); it != reg->index.end()) it->second->node = node;
      if (ctb->ctb_flags & CTB_CLASS) note_class_node(ctb, node);
    }
  }
  pci_enqueue_smb(b);
  tavd_trace(TRC_ROUTG, 0, 30, "routg: block %u kind %u to node %u as send block %u (%zu fragments, %zu resources)\n",
             ctb->ctb_index, ctb->ctb_kind, node, b->index, b->frags.size(), handles.size());
  return b;
}

namespace {

// Resources that reached no node, by the node their entry names.
using unreached_t = std::map<std::uint16_t, std::vector<tpeer::HandleRecord>>;

void count_answers(cmd_trkng_blk* ctb, int nodes) {
  if (ctb->ctb_kind == 1 || !nodes) return;
  ctb->ctb_rsp_pending += nodes * ctb->ctb_nslots;
  for (int i = 0; i < ctb->ctb_nslots; ++i) ctb->ctb_slots[i].slot_pending += nodes;
}

// A node's share of a block of resources: a command of an ordered group acts
// on its own resource and on those of the commands before it, so the node
// answers each command from the first one it was sent a resource for, and owes
// nothing for the commands before that (their resources are all elsewhere).
// Counting it for every command, as for a block without resources, would leave
// those commands waiting for it.
void count_node_share(cmd_trkng_blk* ctb, send_msg_blk* b, const std::vector<tpeer::HandleRecord>& handles) {
  std::uint16_t first = handles.front().slot;
  for (const tpeer::HandleRecord& h : handles) first = std::min(first, h.slot);
  b->answered.assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    if (s < first) {
      b->answered[static_cast<std::size_t>(s)] = true;
      continue;
    }
    ++ctb->ctb_slots[s].slot_pending;
    ++ctb->ctb_rsp_pending;
  }
}

// The resources of the block that other nodes serve, each node sent its own;
// the number of nodes queued. Resources whose node is none, this node or no
// node of the domain's table reach no node: they are left in `unknown`, by
// node, for the caller to answer.
int enqueue_via_handles(cmd_trkng_blk* ctb, rhcl* l, unreached_t* unknown) {
  std::map<std::uint16_t, std::vector<tpeer::HandleRecord>> by_node;
  int domain = cmd_block_domain(ctb);
  auto self = cmd_own_number(domain);
  // One refresh flag for the pass: a subdivided registration's keeps any
  // resource's, another's follows its last resource.
  int refresh = 0;
  bool subdivided_reg = ctb->ctb_kind == 1 && (ctb->ctb_flags & CTB_SUBDIVIDED);
  for (std::uint32_t i = l->sent; i < l->e.size(); ++i) {
    const rhcl_entry& en = l->e[i];
    // First-evaluation flags 0x40, 0x80, 0x100 travel as 1, 2, 4.
    auto first = static_cast<std::uint16_t>((en.flags >> 6) & 0x7);
    if (en.node == 0xFFFF || en.node == self || !get_entry_from_number(&cluster_domain_info[domain], en.node)) {
      (*unknown)[en.node].push_back({en.rh->handle, en.slot, first});
      continue;
    }
    if (subdivided_reg) {
      // A resource whose error the client was told of is evaluated afresh there.
      int state = reg_set_refresh_state(ctb, &en.rh->handle, 2);
      if (state > 0 && (state & 0x4)) {
        first |= 0x4;
        refresh = 1;
      }
    } else if (ctb->ctb_kind == 1) {
      refresh = (en.flags & RE_EVAL3) ? 1 : 0;
    }
    by_node[en.node].push_back({en.rh->handle, en.slot, first});
  }
  l->sent = static_cast<std::uint32_t>(l->e.size());
  // The resources served here are counted first, as their processing after
  // this pass counts them: it sets the block's counts to its own, and would
  // drop the other nodes' share counted below (the group's command would end
  // with this node's answers).
  if ((ctb->ctb_kind == 2 || ctb->ctb_kind == 4) && !(ctb->ctb_flags & CTB_CLASS) && !by_node.empty())
    if (ctb_exec* x = exec_if(ctb); x && x->local && x->local->sent < x->local->e.size() && !x->counts_set)
      set_resource_counts(ctb, x->local);
  for (const auto& [node, handles] : by_node) {
    send_msg_blk* b = cmd_enqueue_one(ctb, node, handles, refresh);
    if (ctb->ctb_kind != 1) count_node_share(ctb, b, handles);
  }
  return static_cast<int>(by_node.size());
}

// The resources that reached no node (a handle naming a node the domain's
// table does not have, or a node taken out of it since the routing) are
// answered as the part of a node that is not in the cluster: each node's share
// fails as a send block to it would, so that the client is not left waiting
// for answers nobody will send. False when that ended the block.
bool fail_unreached(cmd_trkng_blk* ctb, const unreached_t& unknown) {
  if (unknown.empty()) return true;
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  // Every share is counted before the first is answered: the answers of one
  // must not find the block owing nothing more while the others are still due.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> shares;
  for (const auto& [node, handles] : unknown) {
    tavd_trace(TRC_ROUTG, 0, 33, "routg: block %u: %zu resources of node %u, which is not in the domain table\n",
               ctb->ctb_index, handles.size(), node);
    send_msg_blk* b = alloc_smb(ctb, cmd_block_domain(ctb), node, tpeer::kCommand,
                                static_cast<std::uint16_t>(SMB_RESOURCES | (ctb->ctb_kind == 1 ? SMB_REGISTRATION : 0)));
    b->handles = handles;
    ++ctb->ctb_peer_outstanding;
    if (ctb->ctb_kind == 1) ++ctb->ctb_rsp_pending;
    else if (!handles.empty()) count_node_share(ctb, b, handles);
    else count_answers(ctb, 1);
    shares.push_back({b->index, b->seq});
  }
  bool alive = true;
  for (const auto& [bi, bs] : shares) {
    send_msg_blk* b = smb_lookup(bi, bs);
    if (!b || b->ctb != ctb) continue;
    if (pci_no_node_error_subdivided(b) || ctb_lookup(index, seq) != ctb) {
      alive = false;
      break;
    }
  }
  mcp_complete_response_queue();
  return alive;
}

}  // namespace

bool registration_of_send(std::uint32_t smb_index, std::uint32_t smb_seq, std::uint16_t node, std::uint32_t* ctb_index,
                          std::uint32_t* ctb_seq) {
  auto it = g_reg_sends.find(smb_seq);
  if (it == g_reg_sends.end() || it->second.smb_index != smb_index || it->second.node != node) return false;
  *ctb_index = it->second.ctb_index;
  *ctb_seq = it->second.ctb_seq;
  return true;
}

void cmd_send_punreg(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources, std::uint32_t reason) {
  cmd_trkng_blk* c = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, 0, reg_ctb->ctb_flags & CTB_SCOPE_MASK);
  c->ctb_flags |= CTB_INTERNAL | (reg_ctb->ctb_flags & (CTB_SUBDIVIDED | CTB_GLOBALIZED));
  c->ctb_kind = 10;
  c->ctb_class = reg_ctb->ctb_class;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  // The peers know the registration by the index of its block here.
  std::uint8_t* b = mcp_get_next_cmd_buf(c, 24, 1);
  store_u32(b, 24, kHostOrder);
  store_u32(b + 4, 0, kHostOrder);
  store_u32(b + 8, reg_ctb->ctb_seq, kHostOrder);
  store_u32(b + 12, reg_ctb->ctb_index, kHostOrder);
  store_u32(b + 16, reason, kHostOrder);
  store_u32(b + 20, 0, kHostOrder);
  c->ctb_slots[0].slot_word = reason;
  ctb_exec* x = exec_of(c);
  // A node that cannot be reached has it finished here for the registration.
  x->parent_index = reg_ctb->ctb_index;
  x->parent_seq = reg_ctb->ctb_seq;
  x->remote = alloc_rhcl(c);
  for (const punreg_rsrc& r : resources) rhcl_add(x->remote, r.rh, 0)->node = r.node;
  unreached_t unknown;
  int n = enqueue_via_handles(c, x->remote, &unknown);
  tavd_trace(TRC_ROUTG, 0, 32, "routg: %zu resources of registration block %u unregistered on %d nodes\n",
             resources.size(), reg_ctb->ctb_index, n);
  if (!fail_unreached(c, unknown)) return;
  if (!n) c->ctb_rsp_pending = 0;
  free_ctb_check(c, nullptr);
}

void cmd_send_runreg(cmd_trkng_blk* reg_ctb) {
  // Only a local client's registration: a peer's is ended by its own node.
  if (!reg_ctb->ctb_session || reg_ctb->ctb_session->lccb_fd < 0) return;
  auto it = g_reg_sends_of.find(reg_ctb);
  if (it == g_reg_sends_of.end()) return;
  std::vector<std::uint16_t> nodes;
  for (std::uint32_t seq : it->second) {
    auto r = g_reg_sends.find(seq);
    if (r != g_reg_sends.end() && std::find(nodes.begin(), nodes.end(), r->second.node) == nodes.end())
      nodes.push_back(r->second.node);
  }
  if (nodes.empty()) return;
  cmd_trkng_blk* c = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, 0, reg_ctb->ctb_flags & CTB_SCOPE_MASK);
  c->ctb_flags |= CTB_INTERNAL | (reg_ctb->ctb_flags & (CTB_SUBDIVIDED | CTB_GLOBALIZED));
  c->ctb_kind = 8;
  c->ctb_class = reg_ctb->ctb_class;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  c->ctb_slots[0].slot_cmd_code = tavp::MC_PMSG_CMD_UNREG;
  // The peers know the registration by the index of its block here.
  std::uint8_t* b = mcp_get_next_cmd_buf(c, 24, 1);
  std::memset(b, 0, 24);
  store_u32(b, 24, kHostOrder);
  store_u32(b + 4, cmd_vgf_funcs[tavp::MC_PMSG_CMD_UNREG].code_word, kHostOrder);
  store_u32(b + 12, reg_ctb->ctb_index, kHostOrder);
  int n = cmd_enqueue_to_nodes(c, nodes);
  tavd_trace(TRC_ROUTG, 0, 31, "routg: registration block %u ended on %d nodes\n", reg_ctb->ctb_index, n);
  // Delivered blocks of this kind count themselves out; one that reached no node goes now.
  if (!n) c->ctb_rsp_pending = 0;
  free_ctb_check(c, nullptr);
}

int cmd_enqueue_to_nodes(cmd_trkng_blk* ctb, const std::vector<std::uint16_t>& nodes) {
  std::vector<tpeer::HandleRecord> handles;
  if (const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb))
    for (std::size_t i = 0; i < hs->size(); ++i) handles.push_back({(*hs)[i], static_cast<std::uint16_t>(i), 0});
  int n = 0;
  int domain = cmd_block_domain(ctb);
  for (std::uint16_t node : nodes) {
    if (node == cmd_own_number(domain)) continue;
    if (!get_entry_from_number(&cluster_domain_info[domain], node)) continue;
    cmd_enqueue_one(ctb, node, handles);
    ++n;
  }
  count_answers(ctb, n);
  return n;
}

namespace {

// The nodes a routing pass sends the block to: a registration by its class's
// node map leaves out the nodes it covers already. A node of a node list that
// the domain's table does not have goes to `unknown`: it is answered for as a
// node not in the cluster, as any part of the command that reaches no node.
std::vector<std::uint16_t> send_targets(const cmd_trkng_blk* ctb, unreached_t* unknown) {
  std::vector<std::uint16_t> nodes = cmd_target_nodes(ctb);
  const event_reg* reg = ctb->ctb_kind == 1 ? reg_of(ctb) : nullptr;
  if (reg && !(ctb->ctb_flags & CTB_SINGLE_NODE) && !ctb->ctb_nodes)
    std::erase_if(nodes, [&](std::uint16_t n) { return check_node_in_reg_nlm(&reg->nodes, n, 1); });
  const cluster_domain& d = cluster_domain_info[cmd_block_domain(ctb)];
  std::erase_if(nodes, [&](std::uint16_t n) {
    if (get_entry_from_number(&d, n)) return false;
    (*unknown)[n];
    return true;
  });
  return nodes;
}

}  // namespace

void cmd_send_cmds(routing_elem* list) {
  while (list) {
    routing_elem* e = list;
    list = e->next;
    cmd_trkng_blk* ctb = e->ctb;
    free_element(POOL_GQE, e);
    --ctb->ctb_routing_pending;
    ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
    ctb_exec* x = exec_if(ctb);
    int n;
    unreached_t unknown;
    if (x && x->remote && x->remote->sent < x->remote->e.size()) n = enqueue_via_handles(ctb, x->remote, &unknown);
    else if (ctb->ctb_ptb && (ctb->ctb_flags & CTB_SCOPE_DM) && cmd_enqueue_via_ptb) n = cmd_enqueue_via_ptb(ctb);
    else n = cmd_enqueue_to_nodes(ctb, send_targets(ctb, &unknown));
    if (!fail_unreached(ctb, unknown)) continue;
    if (n == 0 && unknown.empty() && ctb->ctb_rsp_pending <= 0 && ctb->ctb_kind != 1) {
      // No node of the target is in the domain table, and nothing to do here:
      // the block is answered as not available rather than freed unanswered,
      // which would leave its client waiting for a command group that never
      // ends.
      const char* node = ctb->ctb_session && ctb->ctb_session->lccb_node_name
                             ? ctb->ctb_session->lccb_node_name->c_str()
                             : kUnknownNodeName;
      answer_block_error(ctb, kErrNotAvailableHere, mcp_make_ced(locale_of(ctb), kMsgNotAvailableHere, "s", node));
      mcp_complete_response_queue();
    }
    free_ctb_check(ctb, ctb->ctb_session ? ctb_session_list(ctb) : nullptr);
  }
}
