#include "tavd/peercmd/peer_recovery.h"

#include <vector>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_table.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/punreg_unreachable.h"
#include "tavd/peercmd/redirect.h"
#include "tavd/peercmd/sami_redirect.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"

namespace {

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

// The node's share of every command of the block, answered by error. Each
// resource the node was sent (its per-node handle records) is answered for
// every command from the one it was sent for, through that command's error
// routine; a command the node had no resource of is answered once (the
// commands before the first one the node was sent a resource for owe nothing
// from it, and were marked answered when sent). The node's last answer of a
// command is final when no other node still owes one.
void answer_node_error(cmd_trkng_blk* ctb, send_msg_blk* b) {
  bool not_installed = (b->flags & SMB_NOT_INSTALLED) != 0;
  std::uint32_t error = not_installed ? kErrClassNotInstalled : kErrNodeNotInCluster;
  const char* name = get_node_name_from_number(b->domain, b->node);
  std::vector<std::uint8_t> ced = mcp_make_ced(locale_of(ctb), not_installed ? kMsgClassNotInstalled : kMsgNodeNotInCluster,
                                               "s", name ? name : kUnknownNodeName);
  if (b->answered.size() != static_cast<std::size_t>(ctb->ctb_nslots))
    b->answered.assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
  // A peer's validation of handles: the asking daemon counts one answer per
  // handle for its client, so each handle is answered, the last one final
  // (a single answer would leave that client waiting for the others).
  std::vector<kz_resource_handle_t> validated;
  if ((ctb->ctb_flags & CTB_VALIDATE) && !(ctb->ctb_flags & CTB_INTERNAL)) validated = validate_cmd_handles(ctb);
  for (int i = 0; i < ctb->ctb_nslots; ++i) {
    if (b->answered[static_cast<std::size_t>(i)]) continue;
    b->answered[static_cast<std::size_t>(i)] = true;
    ctb_slot& sl = ctb->ctb_slots[i];
    std::vector<const kz_resource_handle_t*> handles;
    if (!validated.empty()) {
      for (const kz_resource_handle_t& h : validated) handles.push_back(&h);
    } else {
      for (const tpeer::HandleRecord& e : b->handles)
        if (e.slot <= i) handles.push_back(&e.handle);
    }
    if (handles.empty()) handles.push_back(nullptr);  // the command's own target
    bool last_node = sl.slot_pending == 1;
    if (ctb->ctb_session && sl.slot_cmd_code < kCommandRows) {
      // The error is this node's share, not the command's: the manager here
      // and the other nodes still answer theirs (a manager's class answer for
      // a command marked failed is refused, and its whole stream with it).
      const std::uint16_t failed = sl.slot_flags & SLOT_ERROR;
      for (std::size_t h = 0; h < handles.size(); ++h)
        answer_slot(ctb, i, handles[h], error, ced, last_node && h + 1 == handles.size());
      sl.slot_flags = static_cast<std::uint16_t>((sl.slot_flags & ~SLOT_ERROR) | failed);
    }
    peer_slot_answered(ctb, i);
  }
  // Every command of the node's resources is answered.
  for (tpeer::HandleRecord& e : b->handles) e.slot = ctb->ctb_nslots;
}

// The blocks queued to the node for the next send pass fail now: failing them
// can free their commands, and with them blocks the pass would still reach.
void fail_queued(int domain, std::uint16_t node, int unconfigured) {
  peer_link* link = find_peer_link(domain, node);
  if (!link || link->queue.empty()) return;
  struct ref {
    std::uint16_t index;
    std::uint32_t seq;
  };
  std::vector<ref> refs;
  for (send_msg_blk* b : link->queue) {
    b->queued = false;
    refs.push_back({b->index, b->seq});
  }
  link->queue.clear();
  for (const ref& r : refs) {
    send_msg_blk* b = smb_lookup(r.index, r.seq);
    if (!b) continue;
    if (b->flags & SMB_RESPONSE) {
      free_smb(b);
      continue;
    }
    b->failed = static_cast<std::uint16_t>(b->frags.size());
    if (b->at_library) continue;  // fails through the library when its fragments settle
    if (!b->ctb) {
      free_smb(b);
      continue;
    }
    int (*fail)(send_msg_blk*, int) = pci_hooks.no_node_error ? pci_hooks.no_node_error : pci_no_node_error;
    fail(b, unconfigured);
  }
}

// A globalized registration of a lost node is moved elsewhere and its client told
// of the suspension there, not here.
bool moves_with_node(const cmd_trkng_blk* ctb, std::uint16_t node) {
  if (!(ctb->ctb_flags & CTB_GLOBALIZED)) return false;
  return (ctb->ctb_flags & CTB_SCOPE_SR) || ((ctb->ctb_flags & CTB_SCOPE_DM) && get_mnpd_id_from_node(node) != kNoNode);
}

// A registration of this node's own client that the lost node took part in
// (a class registration held by one node only names that node); a peer's
// registration is reported by the peer.
bool reports_loss(const cmd_trkng_blk* ctb, std::uint16_t node) {
  if (ctb->ctb_kind != 1 || !(ctb->ctb_flags & CTB_REGISTERED) || !ctb->ctb_session || ctb->ctb_session->lccb_fd < 0)
    return false;
  if ((ctb->ctb_flags & CTB_CLASS) && (ctb->ctb_flags & CTB_SINGLE_NODE) && ctb->ctb_node != node) return false;
  return !moves_with_node(ctb, node);
}

void registration_node_error(cmd_trkng_blk* ctb, std::uint16_t node, std::uint32_t code, int mode) {
  std::uint16_t index = ctb->ctb_index;
  std::uint32_t seq = ctb->ctb_seq;
  reg_node_error(ctb, node, code, mode);
  if ((ctb = ctb_lookup(index, seq)))
    if (event_reg* reg = reg_of(ctb)) remove_node_from_reg_nlm(&reg->nodes, node, 1);
}

// A registration held back from the node for its function level: what it
// would have covered there is reported as not monitored at that level (the
// node's, or for a globalized class the domain's), and it waits for the level.
int registration_held_for_level(send_msg_blk* b, bool globalized) {
  cmd_trkng_blk* ctb = b->ctb;
  if (ctb->ctb_flags & CTB_REGISTERED) {
    std::vector<kz_resource_handle_t> handles;
    for (const tpeer::HandleRecord& h : b->handles) handles.push_back(h.handle);
    const std::uint16_t index = ctb->ctb_index;
    const std::uint32_t seq = ctb->ctb_seq;
    reg_node_dfl_error(ctb, b->node, globalized ? kErrDomainLevel : kErrNodeLevel, handles);
    if (ctb_lookup(index, seq) != ctb) return 1;  // its client went while being told
    if (event_reg* reg = reg_of(ctb)) remove_node_from_reg_nlm(&reg->nodes, b->node, 1);
  }
  --ctb->ctb_rsp_pending;
  b->flags |= SMB_DONE;
  --ctb->ctb_peer_outstanding;
  return peer_block_done(ctb) ? 1 : 0;
}

// The daemon's own enumeration for a command could not be done on the node:
// the command hears it, naming the node (status 4 the class is not installed
// there, 5 the node is not in the cluster), and its fetch ends with this block.
int fetch_cmd_failed(cmd_trkng_blk* ctb, send_msg_blk* b) {
  const char* name = get_node_name_from_number(b->domain, b->node);
  cmd_enumerate_rsp(ctb, {}, (b->flags & SMB_NOT_INSTALLED) ? 4 : 5, name ? name : kUnknownNodeName);
  if (b->answered.size() != static_cast<std::size_t>(ctb->ctb_nslots))
    b->answered.assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
  for (int i = 0; i < ctb->ctb_nslots; ++i)
    if (!b->answered[static_cast<std::size_t>(i)]) {
      b->answered[static_cast<std::size_t>(i)] = true;
      peer_slot_answered(ctb, i);
    }
  b->flags |= SMB_DONE;
  --ctb->ctb_peer_outstanding;
  const ctb_exec* x = exec_if(ctb);
  std::uint32_t pi = x ? x->parent_index : 0xFFFFFFFF, ps = x ? x->parent_seq : 0;
  if (!peer_block_done(ctb)) return 0;
  cmd_fetch_handles_complete(pi, ps);
  return 1;
}

// The daemon's validation of handles for a command could not be done on the
// node: every handle it carried is answered with the node's error, the last
// answer of the command marked last.
int valrh_cmd_failed(cmd_trkng_blk* ctb, send_msg_blk* b) {
  bool not_installed = (b->flags & SMB_NOT_INSTALLED) != 0;
  const char* name = get_node_name_from_number(b->domain, b->node);
  if (cmd_trkng_blk* parent = parent_of(ctb)) {
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(parent), not_installed ? kMsgClassNotInstalled : kMsgNodeNotInCluster,
                                                 "s", name ? name : kUnknownNodeName);
    std::uint32_t error = not_installed ? kErrClassNotInstalled : kErrNodeNotInCluster;
    for (const kz_resource_handle_t& h : validate_cmd_handles(ctb)) {
      if (parent->ctb_rsp_pending <= 0) break;
      bool final = count_answer(parent, 0);
      answer_slot(parent, 0, &h, error, ced, final);
    }
    free_block(parent);
  }
  if (b->answered.size() != static_cast<std::size_t>(ctb->ctb_nslots))
    b->answered.assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
  for (int i = 0; i < ctb->ctb_nslots; ++i)
    if (!b->answered[static_cast<std::size_t>(i)]) {
      b->answered[static_cast<std::size_t>(i)] = true;
      peer_slot_answered(ctb, i);
    }
  b->flags |= SMB_DONE;
  --ctb->ctb_peer_outstanding;
  return peer_block_done(ctb) ? 1 : 0;
}

}  // namespace

int pci_no_node_error(send_msg_blk* b, int unconfigured) {
  if (!b->sent) return 0;
  b->sent = false;
  cmd_trkng_blk* ctb = b->ctb;
  if (!ctb) {
    free_smb(b);
    return 0;
  }
  tavd_trace(TRC_PCI, 0, 30, "pci: block %u (kind %u) fails for node %u\n", ctb->ctb_index, ctb->ctb_kind, b->node);
  if (b->flags & SMB_DONE) return 0;
  // A globalized class is served by some node of the domain: what this node had
  // goes to another (a command held back for a function level or rejected for a
  // class the node does not have fails as for any class).
  bool global_scope = (ctb->ctb_flags & CTB_SCOPE_SR) ||
                      ((ctb->ctb_flags & CTB_SCOPE_DM) && get_mnpd_id_from_node(b->node) != kNoNode);
  if (ctb->ctb_kind == 1 && (b->flags & SMB_HELD_LEVEL))
    return registration_held_for_level(b, (ctb->ctb_flags & CTB_GLOBALIZED) && global_scope);
  if ((ctb->ctb_flags & CTB_GLOBALIZED) && global_scope && !(b->flags & (SMB_HELD_LEVEL | SMB_NOT_INSTALLED))) {
    int rc = pci_no_node_error_globalized(b, unconfigured);
    if (rc >= 0) return rc;
  }
  // A command of neither routing style fails as a subdivided one: its client
  // waits for the node's part, which nothing else would answer.
  return pci_no_node_error_subdivided(b);
}

int pci_no_node_error_subdivided(send_msg_blk* b) {
  cmd_trkng_blk* ctb = b->ctb;
  b->sent = false;
  if (!ctb || (b->flags & SMB_DONE)) return 0;
  switch (ctb->ctb_kind) {
    case 2:
    case 4:
    case 11:
      if ((ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_ENUM_CMD)) return fetch_cmd_failed(ctb, b);
      if ((ctb->ctb_flags & CTB_INTERNAL) && (ctb->ctb_flags & CTB_VALIDATE)) return valrh_cmd_failed(ctb, b);
      answer_node_error(ctb, b);
      break;
    case 10:
      punreg_for_unreachable_node(ctb, b);
      --ctb->ctb_rsp_pending;
      break;
    case 6: {
      // A globalized class's match set is kept elsewhere; else the client hears.
      bool global = (ctb->ctb_flags & CTB_GLOBALIZED) &&
                    ((ctb->ctb_flags & CTB_SCOPE_SR) ||
                     ((ctb->ctb_flags & CTB_SCOPE_DM) && get_mnpd_id_from_node(b->node) != kNoNode));
      if (!global || sami_redirect_err(ctb, b) != 0) sami_send_error(ctb, b->domain, b->node);
      --ctb->ctb_rsp_pending;
      break;
    }
    case 1:
      // A registration in force learns that the node no longer serves it; one
      // held back for the node's function level was never sent there.
      if (ctb->ctb_flags & CTB_REGISTERED) {
        std::uint16_t index = ctb->ctb_index;
        std::uint32_t seq = ctb->ctb_seq;
        registration_node_error(ctb, b->node, (b->flags & SMB_NOT_INSTALLED) ? kErrClassNotInstalled : kErrNodeLeft,
                                0);
        if (ctb_lookup(index, seq) != ctb) return 1;  // its client went while being told
      }
      --ctb->ctb_rsp_pending;
      break;
    case 7:
    case 8: --ctb->ctb_rsp_pending; break;
    default: break;
  }
  b->flags |= SMB_DONE;
  --ctb->ctb_peer_outstanding;
  return peer_block_done(ctb) ? 1 : 0;
}

void pci_block_delivered(send_msg_blk* b) {
  cmd_trkng_blk* ctb = b->ctb;
  if (!ctb || (b->flags & SMB_DONE)) return;
  if (ctb->ctb_kind != 6 && ctb->ctb_kind != 7 && ctb->ctb_kind != 8 && ctb->ctb_kind != 10) return;
  b->flags |= SMB_DONE;
  --ctb->ctb_rsp_pending;
  --ctb->ctb_peer_outstanding;
  peer_block_done(ctb);
}

void pci_peer_recovery(int domain, std::uint16_t node, int unconfigured) {
  std::uint32_t scope = domain == DOMAIN_PEER ? std::uint32_t{CTB_SCOPE_SR} : domain == DOMAIN_MGMT ? std::uint32_t{CTB_SCOPE_DM} : 0u;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  tavd_trace(TRC_PCI, 0, 31, "pci: recovery for node %u of domain %d\n", node, domain);
  fail_queued(domain, node, unconfigured);
  std::vector<std::pair<std::uint16_t, std::uint32_t>> alternates;
  for (std::uint32_t i = 0; t && i <= t->highest && idxctrl_cmd_trkng_blk; ++i) {
    auto* ctb = static_cast<cmd_trkng_blk*>(get_ptr_for_index(idxctrl_cmd_trkng_blk, static_cast<std::uint16_t>(i)));
    if (!ctb || ctb->eye != kEyeCtb || (ctb->ctb_flags & CTB_SCOPE_MASK) != scope) continue;
    struct ref {
      std::uint16_t index;
      std::uint32_t seq;
    };
    std::vector<ref> refs;
    if (ctb_has_smbs(ctb))
      for (send_msg_blk* b : ctb_smbs(ctb))
        if (b->node == node && b->domain == domain && !(b->flags & SMB_REDIRECTED)) refs.push_back({b->index, b->seq});
    const std::uint16_t index = ctb->ctb_index;
    const std::uint32_t seq = ctb->ctb_seq;
    bool failed = false, freed = false;
    for (const ref& r : refs) {
      send_msg_blk* b = smb_lookup(r.index, r.seq);
      if (!b || b->at_library) continue;  // fragments still at the library fail through it
      // A block failing now reports the registration's node error itself.
      if (b->sent && !(b->flags & SMB_DONE)) failed = true;
      int (*fail)(send_msg_blk*, int) = pci_hooks.no_node_error ? pci_hooks.no_node_error : pci_no_node_error;
      if (fail(b, unconfigured)) {  // the block went
        freed = true;
        break;
      }
    }
    // A globalized registration whose match set the node kept moves it, when
    // nothing it sent the node failed here (a failed send block moved or
    // answered its part already).
    if (!freed && !failed && (ctb = ctb_lookup(index, seq)) && ctb->ctb_kind == 1 &&
        (ctb->ctb_flags & (CTB_REGISTERED | CTB_GLOBALIZED | CTB_SAMI_SENT)) ==
            (CTB_REGISTERED | CTB_GLOBALIZED | CTB_SAMI_SENT) &&
        moves_with_node(ctb, node))
      alternates.push_back({index, seq});
    // Nothing was outstanding at the node: the registration in force still
    // loses what the node served.
    if (freed || failed || !(ctb = ctb_lookup(index, seq)) || !reports_loss(ctb, node)) continue;
    registration_node_error(ctb, node, kErrNodeLeft, unconfigured ? 2 : 1);
  }
  for (const auto& [index, seq] : alternates)
    if (cmd_trkng_blk* c = ctb_lookup(index, seq)) sami_redirect_alternate(c, node);
  cmdu_redirect_regs_of_lost_node(domain, node);
  // What was remembered of the node: served here again (peer domain), or no
  // resource's preferred node any more (management domain).
  if (domain == DOMAIN_PEER) reset_cached_node(node);
  else if (domain == DOMAIN_MGMT) reset_prf_node(node);
}
