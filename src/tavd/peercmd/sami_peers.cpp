/*
 * Carries select-and-monitor requests to other nodes and sends answers back. A request is a
 * command tracking block that cmd_enqueue_to_nodes hands to a list of nodes, or that is also
 * queued here when this node is among them. An answer is a response block built by send_sami, with
 * an index and sequence pair in id1 and id2 and a type that tells the receiver what it means. The
 * answering functions look the node up in its domain table first and send nothing when it has no
 * entry.
 */
#include "tavd/peercmd/sami_peers.h"

#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/mgmt_sami.h"

namespace {

// One select-and-monitor answer to a node, as a response block of its own.
void send_sami(int domain, std::uint16_t node, const tpeer::SamiResponse& r, const std::string& text,
               const std::vector<kz_resource_handle_t>& handles) {
  // The block is allocated first because the message is built with its ids, and the fragments must
  // be in place before it is enqueued.
  send_msg_blk* b = alloc_smb(nullptr, domain, node, tpeer::kSamiResponse, SMB_RESPONSE);
  b->frags = tpeer::make_sami_message(r, text, handles, smb_ids(b));
  pci_enqueue_smb(b);
}

}  // namespace

// Domain and targets both come from the registration, not from the select-and-monitor block, which
// is only what gets sent.
void sami_to_peers(cmd_trkng_blk* sami_ctb, cmd_trkng_blk* reg_ctb) {
  if (cmd_block_domain(reg_ctb) == DOMAIN_MGMT) return mgmt_sami_to_managed(sami_ctb, reg_ctb);
  int n = cmd_enqueue_to_nodes(sami_ctb, cmd_target_nodes(reg_ctb));
  tavd_trace(TRC_SAMI, 0, 20, "sami: block %u of registration block %u to %d nodes\n", sami_ctb->ctb_index,
             reg_ctb->ctb_index, n);
}

// The request's own index and sequence go back as id1 and id2. For example, kind 10 goes to a node
// at level 9 as type 5 and to one at level 10 as type 10; other kinds pass unchanged.
void peer_sami_answer(sami_record* rec, const std::vector<kz_resource_handle_t>& handles, std::uint32_t kind,
                      std::uint32_t error, std::uint64_t node_id) {
  std::uint16_t node = rec->req_node;
  int domain = rec->req_domain == DOMAIN_MANAGED ? DOMAIN_MANAGED : DOMAIN_PEER;
  const dcfg_entry* to = get_entry_from_number(&cluster_domain_info[domain], node);
  if (!to) return;
  tpeer::SamiResponse r;
  r.result = error;
  r.id1 = rec->req_index;
  r.id2 = rec->req_seq;
  // A daemon below level 10 knows no kind 10.
  r.type = kind == 10 && to->func_level < 10 ? 5 : kind;
  // The node that answers, or (a class served elsewhere) the one that serves it.
  r.value = node_id ? node_id : node_ID;
  // An error carries no handles and no text (a lone NUL): the requester has the selection.
  send_sami(domain, node, r, std::string(), error ? std::vector<kz_resource_handle_t>() : handles);
  tavd_trace(TRC_SAMI, 0, 21, "sami: record %u answers node %u: kind %u error %u, %zu resources\n", rec->index, node,
             r.type, error, error ? std::size_t{0} : handles.size());
}

// Walks a copy of the class pointer list, so changes to the global list during the loop do not
// disturb it. A record with neither SAMI_ACTIVE nor SAMI_ERROR is only marked, one in error is
// removed, and an active one has its monitoring stopped first.
void sami_forget_node(std::uint16_t node, int domain) {
  for (rsrc_class_ctrl* cls : std::vector<rsrc_class_ctrl*>(sorted_rsrc_class_ctrl_ptrs)) {
    if (!cls || !cls->parts[0]) continue;
    for (sami_record* r : sami_records(cls)) {
      if (r->req_node != node || r->req_domain != domain) continue;
      if (!(r->flags & (SAMI_ACTIVE | SAMI_ERROR))) {
        // Its start is not answered yet: the answer removes it.
        r->flags |= SAMI_REMOVE;
        continue;
      }
      // The hook is given the record, so it has to run before the record is removed.
      if ((r->flags & SAMI_ACTIVE) && events_hooks.stop_monitor_match_set) events_hooks.stop_monitor_match_set(cls, r);
      sami_remove_record(r);
    }
  }
}

// Node numbers 0 and 0xFFFF are dropped and this node counts once however often it is listed. With
// this node 3 and nodes {3, 5, 0}, one block is built, enqueued to 5 and queued here; if the
// enqueue reports 1, the result is 2.
int sami_to_nodes(cmd_trkng_blk* reg_ctb, const std::vector<std::uint16_t>& nodes, bool has_select, bool replace) {
  if (nodes.empty()) return 0;
  auto self = static_cast<std::uint16_t>(node_number_SR);
  bool here = false;
  std::vector<std::uint16_t> others;
  for (std::uint16_t n : nodes) {
    if (n == self) here = true;
    else if (n != 0 && n != 0xFFFF) others.push_back(n);
  }
  cmd_trkng_blk* s = cmdu_build_sami_block(reg_ctb, has_select, replace);
  if (!s) return 0;
  // The counts are cleared before the enqueue below; clearing them afterwards would lose the
  // deliveries still to be waited for.
  if (!here) {
    // Only the nodes' deliveries are waited for.
    s->ctb_rsp_pending = 0;
    s->ctb_slots[0].slot_pending = 0;
  }
  int n = others.empty() ? 0 : cmd_enqueue_to_nodes(s, others);
  tavd_trace(TRC_SAMI, 0, 22, "sami: %s of registration block %u to %d nodes%s\n", has_select ? "match set" : "its end",
             reg_ctb->ctb_index, n, here ? " and this one" : "");
  // The block is given up here, to local processing or to the free check, so n is taken earlier
  // and s is not used again.
  if (here) queue_local(s);
  else free_ctb_check(s, nullptr);
  return n + (here ? 1 : 0);
}

// id1 and id2 name the peer's send block here, not a registration as in the kind 8 answer.
void peer_sami_ack(cmd_trkng_blk* sami_ctb) {
  const peer_origin* o = get_peer_origin(sami_ctb);
  if (!o || !get_entry_from_number(&cluster_domain_info[o->domain], o->node)) return;
  tpeer::SamiResponse r;
  r.id1 = o->smb_index;
  r.id2 = o->smb_seq;
  r.type = 7;
  r.value = 0;
  send_sami(o->domain, o->node, r, std::string(), {});
  tavd_trace(TRC_SAMI, 1, 26, "sami: block %u of node %u acknowledged\n", sami_ctb->ctb_index, o->node);
}

// Does nothing for a registration that did not come from a peer. The parent index and sequence
// identify the registration on the registering node, which has its own numbering.
void cmdu_send_rh_to_unlink_from_erl(cmd_trkng_blk* reg_ctb, const std::vector<kz_resource_handle_t>& handles) {
  const peer_origin* o = get_peer_origin(reg_ctb);
  const ctb_exec* x = exec_if(reg_ctb);
  if (!o || !x || handles.empty() || !get_entry_from_number(&cluster_domain_info[o->domain], o->node)) return;
  tpeer::SamiResponse r;
  r.id1 = x->parent_index;
  r.id2 = x->parent_seq;
  r.type = 8;
  r.value = node_ID;
  send_sami(o->domain, o->node, r, std::string(), handles);
  tavd_trace(TRC_SAMI, 0, 25, "sami: %zu resources of node %u's registration block %u are gone here\n",
             handles.size(), o->node, x->parent_index);
}
