/*
 * Brings the registrations of local clients in line with changed node tables. Both walking entry
 * points take a snapshot of the active blocks, look each one up again and validate the client's
 * own select string (slot 3) anew. The resulting string goes into slot 2, and the new target, a
 * node list or a tracking block, is compared with the one the block holds. What left the target
 * loses its resources, and what joined is sent the match set where the mode allows. CTB_SAMI_SENT
 * follows whether a match set is out.
 */
#include "tavd/peercmd/reg_redo.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "proto/cdef/cdef_model.h"
#include "proto/tav_client/command_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/xmit.h"
#include "tavd/alloc/memory.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/commands/validate_common.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/node_selection.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/rsrc/rsrc.h"

reg_redo_hooks_t reg_redo_hooks;

namespace {

constexpr int kMsgInternal = 137;
// The registration's buffers: the select string for the managers, then the client's own.
constexpr std::uint32_t kRmSelectSlot = 2, kClientSelectSlot = 3;

// Names a block by index and sequence number instead of by pointer, so that ctb_lookup can tell
// when the block was freed or its index reused while earlier ones were handled.
struct block_ref {
  std::uint16_t index;
  std::uint32_t seq;
};

// Any other domain gives 0, for which local_registrations returns an empty list.
std::uint32_t scope_of(int domain) {
  return domain == DOMAIN_PEER ? std::uint32_t{CTB_SCOPE_SR} : domain == DOMAIN_MGMT ? std::uint32_t{CTB_SCOPE_DM} : 0u;
}

// The active registrations of the domain's local clients (not peers' registrations).
std::vector<block_ref> local_registrations(int domain) {
  std::vector<block_ref> out;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  std::uint32_t scope = scope_of(domain);
  if (!t || !scope) return out;
  // The counter is wider than the 16-bit index: with `<=`, a 16-bit one would never get past a
  // highest index of 0xFFFF.
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || (c->ctb_flags & CTB_SCOPE_MASK) != scope) continue;
    if (!c->ctb_session || c->ctb_session->lccb_fd < 0 || !reg_of(c)) continue;
    out.push_back({c->ctb_index, c->ctb_seq});
  }
  return out;
}

bool by_select(const cmd_trkng_blk* c) {
  const event_reg* reg = reg_of(c);
  // Only the low 24 bits of the code word are compared; the top byte may differ.
  return reg && (reg->rec.code_word & 0xFFFFFF) == tavp::MC_PMSG_CMD_REG_SELECT;
}

// Replaces the text in slot 2 and keeps the buffer's total right; a buffer without that slot is
// left alone. The size counts the ending NUL: with a total of 100 and an old length of 20, a text
// of 29 characters takes 30 bytes and the total becomes 110.
void set_rm_select(cmd_trkng_blk* c, const std::string& text) {
  xmit_cb* x = c->ctb_xcb;
  if (!x || x->used <= kRmSelectSlot) return;
  xcb_slot& s = x->slots[kRmSelectSlot];
  auto size = static_cast<std::uint32_t>(text.size() + 1);
  auto* fresh = static_cast<std::uint8_t*>(tavd_malloc_clear(size));
  std::memcpy(fresh, text.c_str(), size);
  if (s.size && s.addr) tavd_free(s.addr);
  // Has to come before s.length is overwritten, as the old length is what leaves the total.
  x->total = x->total - s.length + size;
  s.addr = fresh;
  s.size = s.length = size;
}

void log_internal(int a, int b, const std::string& text) {
  log_err(LOG_DEST_FILE, TAVD_HERE, kMsgInternal, a, b, text.c_str());
}

// The client's select string validated again against the class, as the register
// command was; false (logged) when it no longer validates.
bool revalidate(cmd_trkng_blk* c, const std::string& client, select_result* sel) {
  session_view v = view_of(c->ctb_session);
  val_out out;
  out.class_id = c->ctb_class;
  ced_t ced;
  if (!cdbi_class(c->ctb_class)) {
    log_internal(c->ctb_index, c->ctb_class, client);
    return false;
  }
  // Runs ahead of the select validation, which is handed the routing and the `ced` filled in here.
  if (int rc = mcp_get_routing_type(v, c->ctb_class, &out.routing, &ced)) {
    log_internal(rc, c->ctb_class, client);
    return false;
  }
  if (int rc = mcp_validate_select(v, client.c_str(), &out, true, sel, &ced)) {
    log_internal(rc, c->ctb_class, client);
    return false;
  }
  return true;
}

// The block's node target as a list (none without one).
node_list_ptr target_list(const cmd_trkng_blk* c) {
  // A single node becomes a range of one, so the caller can compare either form of target with a
  // new list. The result is a copy, and the block keeps its own list.
  if (c->ctb_flags & CTB_SINGLE_NODE) {
    auto l = std::make_unique<node_list>();
    l->ranges.push_back({c->ctb_node, c->ctb_node});
    return l;
  }
  if (c->ctb_nodes) return std::make_unique<node_list>(*c->ctb_nodes);
  return nullptr;
}

std::vector<std::uint16_t> nodes_of(const node_list* l) {
  std::vector<std::uint16_t> out;
  if (!l) return out;
  // The counter is 32 bits wide so that a range ending at 0xFFFF terminates; 0xFFFF itself is
  // never put out. A range 3 to 5 gives 3, 4, 5.
  for (const node_range& r : l->ranges)
    for (std::uint32_t n = r.first; n <= r.last && n < 0xFFFF; ++n) out.push_back(static_cast<std::uint16_t>(n));
  return out;
}

// Takes over the list and frees the old one. A block holds either CTB_SINGLE_NODE with ctb_node or
// a list in ctb_nodes, not both: a lone range 7 to 7 becomes single node 7. An empty list is kept
// as a list, so the registration still counts as one with a target at the next redo; a null one
// leaves it without.
void set_target(cmd_trkng_blk* c, node_list_ptr l) {
  delete c->ctb_nodes;
  c->ctb_nodes = nullptr;
  c->ctb_flags &= ~std::uint32_t{CTB_SINGLE_NODE};
  if (l && l->ranges.size() == 1 && l->ranges[0].first == l->ranges[0].last) {
    c->ctb_node = l->ranges[0].first;
    c->ctb_flags |= CTB_SINGLE_NODE;
  } else {
    c->ctb_nodes = l.release();
  }
}

// The node of the peer domain that serves a resource (this node for a handle
// without a node id), kNoNode when its node is not in the domain's table.
std::uint16_t serving_node(int domain, const kz_resource_handle_t& h) {
  if (!handle_has_node_id(h)) return domain == DOMAIN_PEER ? static_cast<std::uint16_t>(node_number_SR) : kNoNode;
  return get_node_num_from_ID(&cluster_domain_info[domain], handle_node_id(h));
}

// The registration's resources that `leaves` picks leave it (a partial
// unregistration for `reason` goes to their nodes).
template <typename Pred>
std::size_t drop_resources(cmd_trkng_blk* c, std::uint32_t reason, Pred leaves) {
  // The resources form a ring, hence the do-while that stops on returning to the head. Handles are
  // gathered first and removed afterwards, because removing while walking would change the ring
  // under the loop. Returns how many were picked.
  event_reg* reg = reg_of(c);
  if (!reg || !reg->head) return 0;
  std::vector<kz_resource_handle_t> gone;
  event_rsrc_cb* e = reg->head;
  do {
    if (e->rh && leaves(e->rh->handle)) gone.push_back(e->rh->handle);
    e = e->next;
  } while (e != reg->head);
  if (!gone.empty()) reg_remove_from_event_rsrc_list(c, gone, reason);
  return gone.size();
}

// The match set of a registration without node scope, sent again with its new
// select string wherever the class is served.
void resend_everywhere(cmd_trkng_blk* c, int domain) {
  if (domain == DOMAIN_MGMT) {
    const rsrc_class_ctrl* cls = cdbi_class(c->ctb_class);
    // Without nlm[1] for the class nothing is sent, and the cleared flag records that no match set
    // is out.
    if (!cls || !cls->nlm[1]) {
      c->ctb_flags &= ~CTB_SAMI_SENT;
      return;
    }
    if (reg_redo_hooks.mgmt_sami) {
      // A tracking block with neither entries nor nodes asks the hook for every node of the class.
      peer_domain_trkng_blk* none = new_ptb();
      reg_redo_hooks.mgmt_sami(c, none, true);
      free_ptb(none);
    }
    c->ctb_flags |= CTB_SAMI_SENT;
    return;
  }
  std::vector<std::uint16_t> nodes = cmd_target_nodes(c);
  nodes.push_back(static_cast<std::uint16_t>(node_number_SR));
  sami_to_nodes(c, nodes, true, true);
  c->ctb_flags |= CTB_SAMI_SENT;
}

// A match set (or its end) of a management-domain registration to plain nodes.
void mgmt_sami_to(cmd_trkng_blk* c, const node_list* nodes, bool has_select) {
  // An empty list must stop here: passed on, it would look like the block without targets that
  // means every node of the class.
  if (!reg_redo_hooks.mgmt_sami || !nodes || nodes->ranges.empty()) return;
  peer_domain_trkng_blk* to = new_ptb();
  to->nodes = std::make_unique<node_list>(*nodes);
  reg_redo_hooks.mgmt_sami(c, to, has_select);
  // The target block lives only for the call, so the hook must not keep a pointer to it.
  free_ptb(to);
}

void redo_select(int domain, cmd_trkng_blk* c) {
  std::string client = last_buffer_text(c, kClientSelectSlot);
  if (client.empty()) return;
  select_result sel;
  if (!revalidate(c, client, &sel)) return;
  std::string fresh = sel.has_buffer ? sel.buffer : std::string();
  bool changed = fresh != last_buffer_text(c, kRmSelectSlot);
  node_list_ptr list = std::move(sel.scope.list);
  // The nodes keep the match set of an unchanged string (a node that joins
  // gets it then).
  if (!changed) return;
  // Without CTB_SUBDIVIDED the nodes the selection named are no target of this registration, and
  // it is treated as one without node scope.
  if (!(c->ctb_flags & CTB_SUBDIVIDED)) list.reset();
  // Tests the pointer, not the contents: a list that became empty earlier is still a target, and
  // nodes that come back are added to it below.
  bool has_target = (c->ctb_flags & CTB_SINGLE_NODE) || c->ctb_nodes;
  if (!list && !has_target) {
    set_rm_select(c, fresh);
    resend_everywhere(c, domain);
    tavd_trace(TRC_PCI, 0, 36, "pci: registration block %u selects again everywhere\n", c->ctb_index);
    return;
  }
  if (!list || !has_target) {
    // A selection that names nodes now and did not, or the reverse: the client
    // registers again for that.
    log_internal(list ? 1 : 2, c->ctb_index, fresh);
    // Slot 2 and the target stay as they were, so the next redo compares against the old string
    // again.
    return;
  }
  // Stored before anything is sent, since the sending calls are given the block and not the text.
  set_rm_select(c, fresh);
  node_list_ptr old = target_list(c);
  node_list_ptr removed, added;
  // With old nodes 1 to 4 and new nodes 3 to 6, nodes 1 and 2 are gone and 5 and 6 come.
  get_diff_node_lists(old.get(), list.get(), &removed, &added, true);
  std::vector<std::uint16_t> gone = nodes_of(removed.get()), come = nodes_of(added.get());
  // Noted now because the list is moved into the block before the flag is settled at the end.
  bool empty = list->ranges.empty();
  if (!gone.empty()) {
    std::size_t n = drop_resources(c, 5, [&](const kz_resource_handle_t& h) {
      // A resource whose node left the table goes too: nothing serves it any more.
      std::uint16_t node = serving_node(domain, h);
      // A management-domain handle without a node id also yields kNoNode; it names no node that
      // could have left, so it stays.
      if (node == kNoNode) return handle_has_node_id(h);
      return std::find(gone.begin(), gone.end(), node) != gone.end();
    });
    if (domain == DOMAIN_PEER) sami_to_nodes(c, gone, false, false);
    else mgmt_sami_to(c, removed.get(), false);
    tavd_trace(TRC_PCI, 0, 36, "pci: registration block %u leaves %zu nodes (%zu resources)\n", c->ctb_index,
               gone.size(), n);
  }
  set_target(c, std::move(list));
  if (!come.empty()) {
    if (domain == DOMAIN_PEER) sami_to_nodes(c, come, true, true);
    else mgmt_sami_to(c, added.get(), true);
    c->ctb_flags |= CTB_SAMI_SENT;
    tavd_trace(TRC_PCI, 0, 36, "pci: registration block %u reaches %zu more nodes\n", c->ctb_index, come.size());
  }
  // The selection names no node now, so no match set is out; the flag is set again once nodes are
  // added.
  if (empty) c->ctb_flags &= ~CTB_SAMI_SENT;
}

bool ptb_empty(const peer_domain_trkng_blk* p) {
  return p->entries.empty() && (!p->nodes || p->nodes->ranges.empty());
}

// A resource belongs to the tracking block when its peer domain is among the entries or, failing
// that, when the node in its handle is in the plain node list.
bool in_ptb(const peer_domain_trkng_blk* p, const kz_resource_handle_t& h) {
  if (!p) return false;
  mnpd_record* pd = nullptr;
  // Called for the peer domain record it finds; the node it returns is not used.
  get_preferred_node_in_pd(&h, 2, 0xFFFF, nullptr, &pd);
  if (pd)
    for (const ptb_entry& e : p->entries)
      if (e.pd_index == pd->index) return true;
  if (p->nodes && handle_has_node_id(h)) {
    std::uint16_t node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_MGMT], handle_node_id(h));
    if (node != kNoNode && node_in_list(*p->nodes, node)) return true;
  }
  return false;
}

}  // namespace

int redo_reg_ptb(int domain, cmd_trkng_blk* c, int mode) {
  std::string client = last_buffer_text(c, kClientSelectSlot);
  select_result sel;
  if (!client.empty() && !revalidate(c, client, &sel)) return -1;
  // With an empty client string nothing was validated, and the target is a tracking block
  // allocated for the class. The block is taken out of `sel`, leaving `fresh` its one owner until
  // the registration gets it.
  peer_domain_trkng_blk* fresh = sel.scope.ptb ? sel.scope.ptb : alloc_ptb(c->ctb_class);
  sel.scope.ptb = nullptr;
  if (sel.has_buffer && sel.buffer != last_buffer_text(c, kRmSelectSlot)) set_rm_select(c, sel.buffer);
  // A registration without a tracking block is compared with an empty one, so all its targets
  // count as added.
  peer_domain_trkng_blk* old = c->ctb_ptb ? c->ctb_ptb : new_ptb();
  peer_domain_trkng_blk *removed = nullptr, *added = nullptr;
  get_diff_ptbs(old, fresh, &removed, &added, true, false);
  if (removed) {
    drop_resources(c, mode < 1 ? 9 : 5, [&](const kz_resource_handle_t& h) { return in_ptb(removed, h); });
    if (mode > 0 && reg_redo_hooks.mgmt_sami) reg_redo_hooks.mgmt_sami(c, removed, false);
  }
  if (added && mode != 0) {
    if (mode < 0) added->nodes.reset();
    // Tested after the plain nodes were taken out for mode -1: an empty block given to the hook
    // would reach every node of the class.
    if (!ptb_empty(added) && reg_redo_hooks.mgmt_sami) {
      reg_redo_hooks.mgmt_sami(c, added, true);
      for (const ptb_entry& a : added->entries) {
        auto it = std::find_if(fresh->entries.begin(), fresh->entries.end(),
                               [&](const ptb_entry& e) { return e.pd_index == a.pd_index; });
        TAVD_ASSERT(it != fresh->entries.end(), a.pd_index, c->ctb_index, "redo_reg_ptb: an added peer domain");
        // The hook wrote the chosen node into `added`, which is freed below; the choice has to be
        // copied into the block that is kept.
        it->pref_node = a.pref_node;
      }
      c->ctb_flags |= CTB_SAMI_SENT;
    }
  }
  free_ptb(removed);
  free_ptb(added);
  free_ptb(old);
  fresh->ctb = c;
  c->ctb_ptb = fresh;
  if (ptb_empty(fresh)) c->ctb_flags &= ~CTB_SAMI_SENT;
  tavd_trace(TRC_PCI, 0, 37, "pci: registration block %u has %zu peer domains (mode %d, domain %d)\n", c->ctb_index,
             fresh->entries.size(), mode, domain);
  return 0;
}

void cmdu_redo_reg_ptb(int domain, int flag) {
  for (const block_ref& r : local_registrations(domain)) {
    // Handling an earlier registration may have ended this one, so the block and its flags are
    // checked again.
    cmd_trkng_blk* c = ctb_lookup(r.index, r.seq);
    if (!c || !(c->ctb_flags & CTB_REGISTERED) || !(c->ctb_flags & CTB_GLOBALIZED) || !c->ctb_ptb) continue;
    // The blocks of a peer-domain call have the other scope and are skipped here, so such a call
    // changes nothing.
    if ((c->ctb_flags & CTB_SCOPE_MASK) != CTB_SCOPE_DM) continue;
    redo_reg_ptb(domain, c, flag ? -1 : 0);
  }
}

void cmdu_redo_reg_select(int domain, int redo) {
  for (const block_ref& r : local_registrations(domain)) {
    cmd_trkng_blk* c = ctb_lookup(r.index, r.seq);
    if (!c || !(c->ctb_flags & CTB_REGISTERED)) continue;
    // Comes before the by_select test, so a registration with a tracking block does not reach
    // redo_select, which works on node lists; without `redo` it is left as it is.
    if (domain == DOMAIN_MGMT && (c->ctb_flags & CTB_GLOBALIZED) && c->ctb_ptb) {
      if (redo) redo_reg_ptb(domain, c, 1);
      continue;
    }
    if (by_select(c)) {
      redo_select(domain, c);
      continue;
    }
    if (domain == DOMAIN_MGMT) {
      const rsrc_class_ctrl* cls = cdbi_class(c->ctb_class);
      if (!cls || !cls->nlm[1]) c->ctb_flags &= ~CTB_SAMI_SENT;
    }
  }
}
