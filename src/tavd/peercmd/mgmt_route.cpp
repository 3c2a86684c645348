#include "tavd/peercmd/mgmt_route.h"

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/level_redrive.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"

bool (*mgmt_redirect_hook)(send_msg_blk* b, bool* freed) = mgmt_redirect_failed;

namespace {

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

std::vector<tpeer::HandleRecord> handle_records(const cmd_trkng_blk* ctb) {
  std::vector<tpeer::HandleRecord> out;
  if (const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb))
    for (std::size_t i = 0; i < hs->size(); ++i) out.push_back({(*hs)[i], static_cast<std::uint16_t>(i), 0});
  return out;
}

void count_answers(cmd_trkng_blk* ctb, int nodes) {
  if (ctb->ctb_kind == 1 || !nodes) return;
  ctb->ctb_rsp_pending += nodes * ctb->ctb_nslots;
  for (int i = 0; i < ctb->ctb_nslots; ++i) ctb->ctb_slots[i].slot_pending += nodes;
}

send_msg_blk* send_entry(cmd_trkng_blk* ctb, std::size_t i, std::uint16_t node) {
  ptb_entry& en = ctb->ctb_ptb->entries[i];
  // A registration whose client was told that the peer domain's part failed
  // asks the member it goes to now for the first evaluation that reports the
  // class's state again.
  int refresh = ctb->ctb_kind == 1 && (en.flags & kPtbRefresh) ? 1 : -1;
  send_msg_blk* b = cmd_enqueue_one(ctb, node, handle_records(ctb), refresh);
  b->pd_id = en.pd_index;
  b->ptb_entry = static_cast<std::int32_t>(i);
  // A class registration is served by the node it went to: the entry names it
  // (its suspension, a match set's answer and a rejoin go by it).
  if (ctb->ctb_kind == 1 && (ctb->ctb_flags & CTB_CLASS)) en.pref_node = node;
  tavd_trace(TRC_ROUTG, 0, 40, "routg: block %u through peer domain %u to node %u (%u hops left)\n", ctb->ctb_index,
             en.pd_index, node, en.count);
  return b;
}

}  // namespace

int cmd_enq_via_ptb(cmd_trkng_blk* ctb) {
  peer_domain_trkng_blk* p = ctb->ctb_ptb;
  if (!p) return 0;
  int n = 0;
  std::uint16_t self = node_number_DD;
  std::vector<std::uint16_t> spent;
  // A registration is not sent again to a node it covers already (an entry
  // keeps naming the node that serves it).
  const event_reg* reg = ctb->ctb_kind == 1 ? reg_of(ctb) : nullptr;
  auto covered = [&](std::uint16_t node) { return reg && check_node_in_reg_nlm(&reg->nodes, node, 1); };
  for (std::size_t i = 0; i < p->entries.size(); ++i) {
    ptb_entry& en = p->entries[i];
    if (en.flags & 0x1) continue;
    std::uint16_t node = en.pref_node;
    if (node == kNoNode || node == 0 || covered(node)) continue;
    en.pref_node = kNoNode;
    if (node == self) continue;
    if (en.count == 0) {
      // No try left for the peer domain: answered once every node's answers
      // are counted (so that only the block's very last answer is final).
      if (ctb->ctb_kind == 2 || ctb->ctb_kind == 4 || ctb->ctb_kind == 11) spent.push_back(node);
      continue;
    }
    send_entry(ctb, i, node);
    ++n;
  }
  if (p->nodes) {
    std::vector<tpeer::HandleRecord> handles = handle_records(ctb);
    for (const node_range& r : p->nodes->ranges)
      for (std::uint32_t node = r.first; node <= r.last && node < 0xFFFF; ++node) {
        if (node == self || !get_entry_from_number(&cluster_domain_info[DOMAIN_MGMT], node) ||
            covered(static_cast<std::uint16_t>(node)))
          continue;
        cmd_enqueue_one(ctb, static_cast<std::uint16_t>(node), handles);
        ++n;
      }
    if (ctb->ctb_kind != 1) p->nodes.reset();
  }
  count_answers(ctb, n + static_cast<int>(spent.size()));
  for (std::uint16_t node : spent) cmdu_DD_hop_count_exhausted(ctb, node, nullptr, 0);
  return n + static_cast<int>(spent.size());
}

namespace {

// The domain the block's node numbers are of.
int block_domain(const cmd_trkng_blk* ctb) { return (ctb->ctb_flags & CTB_SCOPE_DM) ? DOMAIN_MGMT : DOMAIN_PEER; }

// One record of command `slot`: the target (the resource, or the class) is not
// available on `node` of the block's domain.
void answer_not_available(cmd_trkng_blk* ctb, std::uint16_t node, const rsrc_handle_cb* rh, int slot, bool final) {
  ctb_slot& sl = ctb->ctb_slots[slot];
  if (!ctb->ctb_session || sl.slot_cmd_code >= kCommandRows) return;
  const char* name = get_node_name_from_number(block_domain(ctb), node);
  std::vector<std::uint8_t> ced = mcp_make_ced(locale_of(ctb), kMsgNotAvailableOnNode, "s", name ? name : kUnknownNodeName);
  const cmd_vgf_row& row = cmd_vgf_funcs[sl.slot_cmd_code];
  std::uint8_t* r = row.gce ? row.gce(ctb, slot, 1, rh ? &rh->handle : nullptr, kErrNotAvailableOnNode, ced, final)
                            : mcprsp_d_common(ctb, slot, 1, row.rsp_size, kErrNotAvailableOnNode, ced, row.code_word);
  if (r && final) store_u32(r + tavp::kOffRspFlags, load_u32(r + tavp::kOffRspFlags, kHostOrder) | tavp::kRspLast, kHostOrder);
  sl.slot_flags |= 0x4;
}

// A peer's validation of handles (it has no parent here): command `slot`
// answers the peer once for each handle, not available on `node` of
// `domain`, the last record final when `final`. The asking daemon
// hands them to its client as that command's answers.
void answer_peer_validation(cmd_trkng_blk* ctb, int domain, std::uint16_t node, int slot, bool final) {
  std::vector<kz_resource_handle_t> handles = validate_cmd_handles(ctb);
  if (handles.empty()) return answer_not_available(ctb, node, nullptr, slot, final);
  const char* name = get_node_name_from_number(domain, node);
  std::vector<std::uint8_t> ced =
      mcp_make_ced(locale_of(ctb), kMsgNotAvailableOnNode, "s", name ? name : kUnknownNodeName);
  for (std::size_t i = 0; i < handles.size(); ++i)
    answer_slot(ctb, slot, &handles[i], kErrNotAvailableOnNode, ced, final && i + 1 == handles.size());
}

// The daemon's validation of handles for a command: that command answers each
// handle, not available on `node` of `domain`, its last answer final, and is
// freed when it expects nothing more.
void answer_parent_validation(cmd_trkng_blk* ctb, int domain, std::uint16_t node) {
  cmd_trkng_blk* parent = parent_of(ctb);
  if (!parent) return;
  const char* name = get_node_name_from_number(domain, node);
  std::vector<std::uint8_t> ced = mcp_make_ced(locale_of(parent), kMsgNotAvailableOnNode, "s", name ? name : kUnknownNodeName);
  for (const kz_resource_handle_t& h : validate_cmd_handles(ctb)) {
    if (parent->ctb_rsp_pending <= 0) break;
    answer_slot(parent, 0, &h, kErrNotAvailableOnNode, ced, parent->ctb_rsp_pending == 1);
    --parent->ctb_rsp_pending;
    if (parent->ctb_slots[0].slot_pending > 0) --parent->ctb_slots[0].slot_pending;
  }
  free_ctb_check(parent, parent->ctb_session ? ctb_session_list(parent) : nullptr);
}

}  // namespace

void cmdu_DD_hop_count_exhausted(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot,
                                 std::vector<bool>* answered) {
  if (ctb->ctb_kind == 1) return;
  tavd_trace(TRC_ROUTG, 0, 41, "routg: block %u: no hops left for node %u\n", ctb->ctb_index, node);
  // The daemon's own blocks answer for their parent: an enumeration ends as
  // not available there, a validation answers each of its handles. A peer's
  // validation carries the validate flag without being ours and has no parent
  // here: it answers the peer, each handle (below). A peer's enumeration is a
  // plain command here (the enumeration flag never comes from a peer) and is
  // answered as any other block.
  bool peer_validation = (ctb->ctb_flags & CTB_VALIDATE) && !(ctb->ctb_flags & (CTB_INTERNAL | CTB_ENUM_CMD));
  bool for_parent = !peer_validation && (ctb->ctb_flags & (CTB_ENUM_CMD | CTB_VALIDATE)) != 0;
  if (ctb->ctb_flags & CTB_ENUM_CMD) {
    const char* name = get_node_name_from_number(DOMAIN_MGMT, node);
    cmd_enumerate_rsp(ctb, {}, 7, name ? name : kUnknownNodeName);
  } else if (!peer_validation && (ctb->ctb_flags & CTB_VALIDATE)) {
    answer_parent_validation(ctb, DOMAIN_MGMT, node);
  }
  for (int i = slot < 0 ? 0 : slot; i < ctb->ctb_nslots; ++i) {
    if (answered) {
      if (answered->size() != static_cast<std::size_t>(ctb->ctb_nslots))
        answered->assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
      if ((*answered)[static_cast<std::size_t>(i)]) continue;
      (*answered)[static_cast<std::size_t>(i)] = true;
    }
    ctb_slot& sl = ctb->ctb_slots[i];
    if (sl.slot_pending <= 0) continue;
    if (peer_validation) answer_peer_validation(ctb, DOMAIN_MGMT, node, i, sl.slot_pending == 1);
    else if (!for_parent) answer_not_available(ctb, node, rh, i, sl.slot_pending == 1);
    peer_slot_answered(ctb, i);
  }
}

void cmdu_DD_hop_answer(cmd_trkng_blk* ctb, std::uint16_t node, const rsrc_handle_cb* rh, int slot, bool final) {
  if (ctb->ctb_kind == 1 || slot < 0 || slot >= ctb->ctb_nslots) return;
  tavd_trace(TRC_ROUTG, 0, 43, "routg: block %u: no hops left to follow node %u's answer of command %d\n",
             ctb->ctb_index, node, slot);
  // The daemon's own enumeration and validation have no client: their command
  // hears it (a plain record here would reach no one and leave it waiting).
  if ((ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_ENUM_CMD)) {
    const char* name = get_node_name_from_number(block_domain(ctb), node);
    cmd_enumerate_rsp(ctb, {}, 7, name ? name : kUnknownNodeName);
    return;
  }
  if (ctb->ctb_flags & CTB_VALIDATE) {
    if (ctb->ctb_flags & CTB_INTERNAL) return answer_parent_validation(ctb, block_domain(ctb), node);
    return answer_peer_validation(ctb, block_domain(ctb), node, slot, final);
  }
  answer_not_available(ctb, node, rh, slot, final);
}

bool mgmt_redirect_failed(send_msg_blk* b, bool* freed) {
  *freed = false;
  cmd_trkng_blk* ctb = b->ctb;
  if (!ctb || b->ptb_entry < 0 || b->domain != DOMAIN_MGMT || !ctb->ctb_ptb) return false;
  if (ctb->ctb_kind != 2 && ctb->ctb_kind != 4 && ctb->ctb_kind != 11) return false;
  if (b->flags & (SMB_DONE | SMB_NOT_INSTALLED)) return false;
  peer_domain_trkng_blk* p = ctb->ctb_ptb;
  if (static_cast<std::size_t>(b->ptb_entry) >= p->entries.size()) return false;
  ptb_entry* en = &p->entries[static_cast<std::size_t>(b->ptb_entry)];
  if (en->pd_index >= mnpd_by_index.size() || !mnpd_by_index[en->pd_index]) return false;
  // This try is spent; the other members of the peer domain may serve.
  if (en->count) --en->count;
  std::uint16_t alt = en->count ? get_alt_node_in_mnpd(p, b->node, &en) : kNoNode;
  if (alt == b->node) alt = kNoNode;
  b->sent = false;
  b->flags |= SMB_DONE | SMB_REDIRECTED;
  --ctb->ctb_peer_outstanding;
  if (alt == kNoNode) {
    en->count = 0;
    cmdu_DD_hop_count_exhausted(ctb, b->node, nullptr, 0, &b->answered);
  } else {
    tavd_trace(TRC_ROUTG, 0, 42, "routg: block %u: node %u failed, redirected to node %u\n", ctb->ctb_index, b->node, alt);
    // Only the commands the failed node had not answered for good go on: the
    // others' counts were met already.
    send_entry(ctb, static_cast<std::size_t>(b->ptb_entry), alt)->answered = b->answered;
  }
  *freed = peer_block_done(ctb);
  return true;
}
