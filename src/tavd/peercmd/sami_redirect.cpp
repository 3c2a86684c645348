/*
 * Moves a registration's match set request from one node to another. In the peer domain the holder
 * is the single number sami_node, where 0 means this node; in the management domain each tracking
 * block entry has its own pref_node. An answer naming another node enters through
 * sami_redirect_rsp, a failed delivery through sami_redirect_err and a lost node through
 * sami_redirect_alternate. The last two choose the next holder themselves. Each path records the
 * new holder before it sends the new request.
 */
#include "tavd/peercmd/sami_redirect.h"

#include <cstring>
#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/mgmt_sami.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"

namespace {

// Compared with the count before each move: entries with redirects at 0 to 7 may move, so eight
// moves pass and a ninth is refused. Only sami_move_to counts; management-domain moves do not.
constexpr std::uint16_t kMaxSamiMoves = 8;

// This node has a separate number in each domain, so the registration's scope decides which one
// may be compared with its other node numbers.
std::uint16_t self_of(const cmd_trkng_blk* reg) {
  return static_cast<std::uint16_t>((reg->ctb_flags & CTB_SCOPE_DM) ? node_number_DD : node_number_SR);
}

}  // namespace

bool sami_block_relists(const cmd_trkng_blk* sami_ctb) {
  // The record is the block's first command buffer (slot 0 is the group header's).
  const xmit_cb* x = sami_ctb->ctb_xcb;
  // The flag word occupies bytes 12 to 15, hence the minimum length of 16. A block without that
  // record counts as not asking for a relisting.
  if (!x || x->used < 2 || x->slots[1].length < 16) return false;
  std::uint32_t flags = 0;
  std::memcpy(&flags, x->slots[1].addr + 12, 4);
  return (flags & 0x2) != 0;
}

namespace {

// The block refers to its registration by index and sequence, not by pointer, so one that has
// ended or is no longer registered gives null here.
cmd_trkng_blk* registration_of(const cmd_trkng_blk* sami_ctb) {
  const ctb_exec* x = exec_if(sami_ctb);
  cmd_trkng_blk* reg = x ? ctb_lookup(x->parent_index, x->parent_seq) : nullptr;
  return reg && reg->ctb_kind == 1 && (reg->ctb_flags & CTB_REGISTERED) ? reg : nullptr;
}

// A management-domain registration's request for the peer domain of entry
// `te` goes to `node` (the entry's node from now on).
void send_to_entry(cmd_trkng_blk* reg, ptb_entry* te, std::uint16_t node, bool relist) {
  // Set before the entry is copied, so that both the registration and the request carry the new
  // node. The temporary tracking block holds this entry alone, which keeps the domain's other
  // entries out of the request, and is freed here.
  te->pref_node = node;
  peer_domain_trkng_blk* one = new_ptb();
  one->entries.push_back(*te);
  mgmt_sami_to(reg, one, true, relist);
  free_ptb(one);
}

// The result points into the registration's own tracking block, so a caller that writes pref_node
// changes the registration. Entries with flag 0x1 are passed over.
ptb_entry* entry_of_node(cmd_trkng_blk* reg, std::uint16_t node) {
  if (!reg->ctb_ptb) return nullptr;
  for (ptb_entry& e : reg->ctb_ptb->entries)
    if (!(e.flags & 0x1) && e.pref_node == node) return &e;
  return nullptr;
}

}  // namespace

// With this node 2 and sami_node 0, a move to 5 ends the request on 2, stores 5 and asks 5. A
// later move back to 2 ends it on 5 and stores 0.
bool sami_move_to(cmd_trkng_blk* reg, std::uint16_t node, bool relist) {
  ctb_exec* x = exec_of(reg);
  const std::uint16_t self = self_of(reg);
  std::uint16_t old = x->sami_node ? x->sami_node : self;
  if (node == 0 || node == kNoNode) node = self;
  if (node == old) return false;
  // Managers that name each other, or a node that is not there: no endless
  // moves. The count is of moves since the match set was last answered by the
  // node keeping it; an answer starts it anew.
  const dcfg_entry* e = node == self ? nullptr : peer_entry(DOMAIN_PEER, node);
  // This node needs no entry or up status, but a move back to it is still subject to the move
  // limit.
  if ((node != self && (!e || !(e->status & PN_UP))) || x->redirects >= kMaxSamiMoves) {
    tavd_trace(TRC_SAMI, 0, 36, "sami: registration block %u: its match set is not moved to node %u (%s)\n",
               reg->ctb_index, node, x->redirects >= kMaxSamiMoves ? "moved too often" : "not up");
    return false;
  }
  ++x->redirects;
  tavd_trace(TRC_SAMI, 0, 30, "sami: registration block %u: its match set moves from node %u to node %u\n",
             reg->ctb_index, old, node);
  // The old node's record ends first; the new one lists the match set anew.
  const std::uint16_t index = reg->ctb_index;
  // Ending the old request may release the registration, so its identity is copied first and
  // looked up again before reg is used.
  const std::uint32_t seq = reg->ctb_seq;
  sami_to_nodes(reg, {old}, false, false);
  if (ctb_lookup(index, seq) != reg) return true;
  x = exec_of(reg);
  x->sami_node = node == self ? 0 : node;
  sami_to_nodes(reg, {node}, true, relist);
  return true;
}

// Kind 4 asks the new node for a full listing. A result of 1 also covers the case where the named
// node already holds the match set, and then nothing is sent.
int sami_redirect_rsp(cmd_trkng_blk* reg, std::uint64_t node_id, std::uint32_t kind) {
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED) || !(reg->ctb_flags & CTB_GLOBALIZED)) return 1;
  const bool dm = (reg->ctb_flags & CTB_SCOPE_DM) != 0;
  std::uint16_t node = node_id == node_ID ? self_of(reg)
                                           : get_node_num_from_ID(&cluster_domain_info[dm ? DOMAIN_MGMT : DOMAIN_PEER],
                                                                  node_id);
  if (node == kNoNode) {
    tavd_trace(TRC_SAMI, 0, 31, "sami: registration block %u: node 0x%016llx named for its match set is not known\n",
               reg->ctb_index, static_cast<unsigned long long>(node_id));
    return 1;
  }
  if (dm) {
    // The member of the managed peer domain that answers is its domain's entry's
    // node now, and the class's preferred node there.
    std::uint16_t pd = get_mnpd_id_from_node(node);
    ptb_entry* te = reg->ctb_ptb && pd != kNoNode ? get_ptb_info_from_mnpd_id(reg->ctb_ptb, pd) : nullptr;
    if (!te || te->pref_node == node) return 1;
    std::uint16_t old = te->pref_node;
    update_mnpd_pnc(reg->ctb_class, pd, node);
    te->pref_node = node;
    // One single-entry block serves both requests. If the entry named 4 and node 7 answers, the
    // copy is set back to 4 to end the match set there, then to 7 to start it.
    peer_domain_trkng_blk* one = new_ptb();
    one->entries.push_back(*te);
    one->entries.back().pref_node = old;
    mgmt_sami_to(reg, one, false, false);
    one->entries.back().pref_node = node;
    mgmt_sami_to(reg, one, true, kind == 4);
    free_ptb(one);
    return 0;
  }
  return sami_move_to(reg, node, kind == 4) ? 0 : 1;
}

// The new request keeps the relisting choice of the undelivered block, so a full listing asked for
// is not lost on the way.
int sami_redirect_err(cmd_trkng_blk* sami_ctb, send_msg_blk* b) {
  cmd_trkng_blk* reg = registration_of(sami_ctb);
  if (!reg) return 1;
  const bool relist = sami_block_relists(sami_ctb);
  if (reg->ctb_flags & CTB_SCOPE_SR) {
    // Served here from now on.
    ctb_exec* x = exec_of(reg);
    if (x->sami_node && x->sami_node != b->node) return 0;  // it moved on meanwhile
    x->sami_node = 0;
    tavd_trace(TRC_SAMI, 0, 32, "sami: registration block %u: match set undelivered to node %u, kept here\n",
               reg->ctb_index, b->node);
    sami_to_nodes(reg, {self_of(reg)}, true, relist);
    return 0;
  }
  if (!(reg->ctb_flags & CTB_SCOPE_DM) || get_mnpd_id_from_node(b->node) == kNoNode) return 1;
  ptb_entry* te = nullptr;
  std::uint16_t alt = reg->ctb_ptb ? get_alt_node_in_mnpd(reg->ctb_ptb, b->node, &te) : kNoNode;
  if (!te || alt == kNoNode || alt == b->node) {
    // Cleared before the scan, or the failed entry would itself count as a holder. With entries on
    // nodes 4 and 9 and a failure at 4, node 9 keeps CTB_SAMI_SENT set; with no other holder the
    // flag goes, and sami_redirect_alternate then ignores the registration.
    if (te) te->pref_node = 0;
    bool kept = false;
    if (reg->ctb_ptb)
      for (const ptb_entry& e : reg->ctb_ptb->entries) kept = kept || (e.pref_node && e.pref_node != kNoNode);
    if (!kept) reg->ctb_flags &= ~CTB_SAMI_SENT;
    return 1;
  }
  tavd_trace(TRC_SAMI, 0, 33, "sami: registration block %u: match set undelivered to node %u, sent to node %u\n",
             reg->ctb_index, b->node, alt);
  send_to_entry(reg, te, alt, relist);
  return 0;
}

// Acts only if the lost node is the recorded holder. The new holder is asked for a full listing in
// both scopes.
void sami_redirect_alternate(cmd_trkng_blk* reg, std::uint16_t node) {
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED) || !(reg->ctb_flags & CTB_SAMI_SENT)) return;
  if (reg->ctb_flags & CTB_SCOPE_SR) {
    ctb_exec* x = exec_of(reg);
    if (x->sami_node != node) return;
    x->sami_node = 0;
    tavd_trace(TRC_SAMI, 0, 34, "sami: registration block %u: node %u lost, its match set is kept here\n",
               reg->ctb_index, node);
    sami_to_nodes(reg, {self_of(reg)}, true, true);
    return;
  }
  ptb_entry* te = entry_of_node(reg, node);
  if (!te) return;
  ptb_entry* found = nullptr;
  std::uint16_t alt = get_alt_node_in_mnpd(reg->ctb_ptb, node, &found);
  if (alt == kNoNode || alt == node) {
    // No other member can take over: the entry is left without a node and no request is sent.
    te->pref_node = 0;
    return;
  }
  tavd_trace(TRC_SAMI, 0, 35, "sami: registration block %u: node %u lost, its match set goes to node %u\n",
             reg->ctb_index, node, alt);
  send_to_entry(reg, te, alt, true);
}
