/*
 * Keeps the table of peer domains, the map from managed node to peer domain, and the per-class
 * cache of preferred nodes, and picks the node a command goes to. mnpd_by_index owns the records;
 * mn_peer_entry_array only points at them. get_preferred_node_in_pd resolves a handle to a peer
 * domain and get_mnpd_pn then picks a member, using the cached node while it is up. Picking never
 * writes the cache: update_mnpd_pnc stores a node and reset_mnpd_pn forgets it. The tracking-block
 * functions look up, replace and compare entries by peer-domain index.
 */
#include "tavd/nodes/peer_domains.h"

#include <algorithm>

#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"

std::vector<mn_peer_entry> mn_peer_entry_array;
std::vector<mnpd_record*> mnpd_by_index;
// The pn_row pointers of the Globalized classes point into this cache's rows, so it can't be
// replaced or freed without updating them.
mnpd_pn_cache* mnpd_preferred_node_cache = nullptr;
void (*rpn_func)(void* entry, std::uint16_t node) = nullptr;
void (*rcn_func)(void* entry, std::uint16_t node) = nullptr;
void (*reset_class_redirect)(rsrc_class_ctrl* cls, std::uint16_t node) = nullptr;

namespace {
constexpr daemon_counter kPtbMade = static_cast<daemon_counter>(26);
constexpr daemon_counter kPtbFreed = static_cast<daemon_counter>(27);
constexpr daemon_counter kMnpdMade = static_cast<daemon_counter>(24);
constexpr daemon_counter kMnpdFreed = static_cast<daemon_counter>(25);

std::vector<rsrc_class_ctrl*> global_classes() {
  std::vector<rsrc_class_ctrl*> out;
  for (rsrc_class_ctrl* c : sorted_rsrc_class_ctrl_ptrs)
    if (c->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) out.push_back(c);
  return out;
}
}  // namespace

bool mn_node_up(std::uint16_t node) {
  // A number with no entry in the management domain counts as down.
  const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[DOMAIN_MGMT], node);
  return e && (e->status & 0x1);
}

mnpd_record* add_mnpd(const std::string& name, std::uint64_t icluster_id, const std::vector<std::uint16_t>& members) {
  auto* r = new mnpd_record;
  r->name = name;
  r->icluster_id = icluster_id;
  r->members = members;
  std::size_t i = 0;
  while (i < mnpd_by_index.size() && mnpd_by_index[i]) ++i;
  // The table grows only when no slot is free: with slots A, null, C the new record takes index 1.
  if (i == mnpd_by_index.size()) mnpd_by_index.push_back(nullptr);
  mnpd_by_index[i] = r;
  r->index = static_cast<std::uint16_t>(i);
  for (std::uint16_t m : members) {
    if (m >= mn_peer_entry_array.size()) mn_peer_entry_array.resize(m + 1u);
    mn_peer_entry_array[m].pd = r;
    mn_peer_entry_array[m].node_number = m;
  }
  count(kMnpdMade);
  // Needs r->index, so it comes after the slot is chosen.
  update_mnpd_pnc_with_new_pd(r->index);
  return r;
}

void free_mnpd(mnpd_record* pd) {
  TAVD_ASSERT(pd->index < mnpd_by_index.size() && mnpd_by_index[pd->index] == pd, pd->index, 0, "peer-domain index");
  // The slot is emptied, not erased, because records, tracking entries and cache rows refer to
  // peer domains by index and erasing would shift the later ones.
  mnpd_by_index[pd->index] = nullptr;
  count(kMnpdFreed);
  delete pd;
}

mnpd_record* find_mnpd_by_name(const std::string& name) {
  for (mnpd_record* r : mnpd_by_index)
    if (r && r->name == name) return r;
  return nullptr;
}

void reset_peer_domains_for_testing() {
  for (mnpd_record*& r : mnpd_by_index) {
    if (r) count(kMnpdFreed);
    delete r;
  }
  mnpd_by_index.clear();
  mn_peer_entry_array.clear();
  // The row pointers are cleared before the cache that holds the rows is deleted.
  for (rsrc_class_ctrl* c : sorted_rsrc_class_ctrl_ptrs) c->pn_row = nullptr;
  delete mnpd_preferred_node_cache;
  mnpd_preferred_node_cache = nullptr;
}

peer_domain_trkng_blk* new_ptb() {
  count(kPtbMade);
  return new peer_domain_trkng_blk;
}

void free_ptb(peer_domain_trkng_blk* ptb) {
  if (!ptb) return;
  ptb->eye = 0;
  delete ptb;
  count(kPtbFreed);
}

// Only the low 32 bits of the cluster id are compared with id1; if two peer domains share them,
// the one with the lower index is returned.
mnpd_record* get_mnpd_from_rh(const kz_resource_handle_t* h) {
  for (mnpd_record* r : mnpd_by_index)
    if (r && static_cast<std::uint32_t>(r->icluster_id) == h->id1) return r;
  return nullptr;
}

// With members 4, 7 and 9, cached node 7 and only 9 up, the cached node is rejected and the scan
// returns 9 after examining three. The cache keeps 7.
std::uint16_t get_mnpd_pn(std::uint16_t class_id, const mnpd_record* pd) {
  TAVD_ASSERT(pd->index < mnpd_by_index.size(), pd->index, static_cast<long>(mnpd_by_index.size()), "peer-domain index");
  const rsrc_class_ctrl* c = class_id < rsrc_class_ctrl_ptrs.size() ? rsrc_class_ctrl_ptrs[class_id] : nullptr;
  std::uint16_t cached = c && c->pn_row && mnpd_preferred_node_cache && pd->index < mnpd_preferred_node_cache->slots
                             ? c->pn_row[pd->index]
                             : 0;
  std::uint16_t chosen = 0;
  int examined = 0;
  if (cached && mn_node_up(cached)) {
    chosen = cached;
  } else {
    for (std::uint16_t m : pd->members) {
      ++examined;
      if (mn_node_up(m)) {
        chosen = m;
        break;
      }
    }
    // With every member down the last one is still returned, so a command has a target. An empty
    // member list ends as kNoNode.
    if (!chosen && !pd->members.empty()) chosen = pd->members.back();
  }
  tavd_trace(TRC_PCI, 1, 60, "pd: preferred node %u of class %u in %s (%d of %zu examined)\n", chosen, class_id,
             pd->name.c_str(), examined, pd->members.size());
  return chosen ? chosen : kNoNode;
}

std::uint16_t get_preferred_node_in_pd(const kz_resource_handle_t* h, int mode, std::uint16_t filter, std::uint16_t* hops,
                                       mnpd_record** pd_out) {
  // Both outputs are set before any return, so a caller that gets kNoNode early never reads stale
  // values.
  if (hops) *hops = kNoNode;
  if (pd_out) *pd_out = nullptr;
  mnpd_record* pd = nullptr;
  if (handle_has_node_id(*h)) {
    // A handle with a node id: that node's peer domain, or the node itself.
    std::uint64_t id = handle_node_id(*h);
    std::uint16_t n = get_node_num_from_ID(&cluster_domain_info[DOMAIN_MGMT], id);
    if (n == kNoNode) return kNoNode;
    if (n < mn_peer_entry_array.size()) pd = mn_peer_entry_array[n].pd;
    // A node in no peer domain is its own target, but only in mode 0; *pd_out stays null, which is
    // how mcp_make_ptb_from_rh recognises it.
    if (!pd) return mode == 0 ? n : kNoNode;
  } else if (handle_names_peer_domain(*h)) {
    pd = get_mnpd_from_rh(h);
  }
  // The filter is a peer-domain index, with 0xFFFF accepting any.
  if (!pd || (filter != 0xFFFF && filter != pd->index)) return kNoNode;
  if (pd_out) *pd_out = pd;
  if (hops) *hops = pd->members.size() >= 0xFFFF ? kNoNode : static_cast<std::uint16_t>(pd->members.size() + 1);
  // Mode 2 wants only the peer domain and hop count; the 0 returned is not a chosen node.
  if (mode == 2) return 0;
  // The class id is the low 13 bits of the header: 0x2005 gives class 5.
  return get_mnpd_pn(static_cast<std::uint16_t>(h->header & 0x1FFF), pd);
}

void update_mnpd_pnc(std::uint16_t class_id, std::uint16_t pd_index, std::uint16_t node) {
  TAVD_ASSERT(pd_index < mnpd_by_index.size(), pd_index, static_cast<long>(mnpd_by_index.size()), "peer-domain index");
  rsrc_class_ctrl* c = class_id < rsrc_class_ctrl_ptrs.size() ? rsrc_class_ctrl_ptrs[class_id] : nullptr;
  // A class without a row, or an index beyond the row, is ignored, so nothing is remembered for
  // it.
  if (!c || !c->pn_row || !mnpd_preferred_node_cache || pd_index >= mnpd_preferred_node_cache->slots) return;
  c->pn_row[pd_index] = node;
}

// Makes sure each Globalized class has a row that covers pd_index. 0xFFFF means no particular peer
// domain: the rows are rebuilt at their present width, for instance after the set of classes
// changed.
void update_mnpd_pnc_with_new_pd(std::uint16_t pd_index) {
  std::vector<rsrc_class_ctrl*> globals = global_classes();
  if (globals.empty()) return;
  mnpd_pn_cache* old = mnpd_preferred_node_cache;
  // Nothing to do while the index fits and the number of classes is unchanged.
  if (old && pd_index != 0xFFFF && pd_index < old->slots && old->classes == globals.size()) return;
  auto* n = new mnpd_pn_cache;
  n->classes = static_cast<std::uint32_t>(globals.size());
  // With 16 old slots, index 16 gives 32 slots; index 40 starts at 32 and the loop below takes it
  // to 48.
  n->slots = old ? (pd_index == 0xFFFF ? old->slots : old->slots + 16) : 16;
  // As many steps of 16 as the new index needs (one step would leave an index
  // of 32 or more outside its row), and a row for every globalized class when
  // their number changed (a class loaded since would have none).
  while (pd_index != 0xFFFF && pd_index >= n->slots) n->slots += 16;
  // New slots start at 0, meaning no preferred node is remembered.
  n->rows.assign(static_cast<std::size_t>(n->classes) * n->slots, 0);
  for (std::size_t i = 0; i < globals.size(); ++i) {
    std::uint16_t* row = n->rows.data() + i * n->slots;
    // Old rows are read through the classes' own pointers, so a class keeps its values even if its
    // position in the list changed. The old cache must live until this loop has finished.
    if (old && globals[i]->pn_row)
      std::copy(globals[i]->pn_row, globals[i]->pn_row + std::min(old->slots, n->slots), row);
    globals[i]->pn_row = row;
  }
  if (old) old->eye = 0;
  delete old;
  mnpd_preferred_node_cache = n;
}

void reset_mnpd_pn(const mnpd_record* pd, std::uint16_t node) {
  if (!mnpd_preferred_node_cache) return;
  for (rsrc_class_ctrl* c : global_classes()) {
    if (!c->pn_row || pd->index >= mnpd_preferred_node_cache->slots) continue;
    std::uint16_t& v = c->pn_row[pd->index];
    // 0xFFFF forgets the peer domain's node for every class; any other value clears only the slots
    // that hold that node.
    if (node == 0xFFFF || v == node) v = 0;
  }
}

int get_pd_hop_count(std::uint16_t pd_index) {
  TAVD_ASSERT(pd_index < mnpd_by_index.size() && mnpd_by_index[pd_index], pd_index, 0, "peer-domain index");
  std::size_t n = mnpd_by_index[pd_index]->members.size();
  // Returns -1 where the 16-bit hop count in get_preferred_node_in_pd gives kNoNode.
  return n >= 0xFFFF ? -1 : static_cast<int>(n + 1);
}

std::uint16_t get_mnpd_id_from_node(std::uint16_t node) {
  if (node >= mn_peer_entry_array.size() || !mn_peer_entry_array[node].pd) return kNoNode;
  return mn_peer_entry_array[node].pd->index;
}

ptb_entry* get_ptb_info_from_mnpd_id(peer_domain_trkng_blk* ptb, std::uint16_t index) {
  // Finished entries are passed over, so null means either no entry or one already finished.
  for (ptb_entry& e : ptb->entries)
    if (e.pd_index == index && !(e.flags & 0x1)) return &e;
  return nullptr;
}

ptb_entry* get_ptb_info_from_node(peer_domain_trkng_blk* ptb, std::uint16_t node) {
  std::uint16_t index = get_mnpd_id_from_node(node);
  return index == kNoNode ? nullptr : get_ptb_info_from_mnpd_id(ptb, index);
}

// Picks a member to retry on after a failure. The peer domain comes from *entry if set, otherwise
// from the failed node.
std::uint16_t get_alt_node_in_mnpd(peer_domain_trkng_blk* ptb, std::uint16_t failed, ptb_entry** entry) {
  std::uint16_t index = entry && *entry ? (*entry)->pd_index : get_mnpd_id_from_node(failed);
  TAVD_ASSERT(index < mnpd_by_index.size() && mnpd_by_index[index], index, failed, "peer domain of the failed node");
  const mnpd_record* pd = mnpd_by_index[index];
  if (ptb && entry && !*entry) {
    *entry = get_ptb_info_from_mnpd_id(ptb, index);
    // The peer domain has no unfinished entry in this block, so there is nothing to retry.
    if (!*entry) return kNoNode;
  }
  std::uint16_t last_other = kNoNode;
  for (std::uint16_t m : pd->members) {
    if (m == failed) continue;
    if (mn_node_up(m)) return m;
    last_other = m;
  }
  // With members 3, 4, 5 all down and 3 failed, the result is 5; if 3 is the only member it is
  // returned again.
  return last_other != kNoNode ? last_other : failed;
}

// Merges two entry lists that must both be in ascending pd_index order. Old 1, 3 against new 2, 3
// puts 1 in only_old and 2 in only_new; 3 is added to only_new only with carry and a nonzero
// count.
void get_diff_ptbs(peer_domain_trkng_blk* o, peer_domain_trkng_blk* n, peer_domain_trkng_blk** only_old,
                   peer_domain_trkng_blk** only_new, bool want_new, bool carry) {
  peer_domain_trkng_blk* a = new_ptb();
  peer_domain_trkng_blk* b = want_new ? new_ptb() : nullptr;
  std::size_t i = 0, j = 0;
  while (i < o->entries.size() || j < n->entries.size()) {
    ptb_entry* x = i < o->entries.size() ? &o->entries[i] : nullptr;
    ptb_entry* y = j < n->entries.size() ? &n->entries[j] : nullptr;
    if (x && (!y || x->pd_index < y->pd_index)) {
      // Entries already finished are left out of the old side.
      if (!(x->flags & 0x1)) a->entries.push_back({x->pd_index, 0, x->count, 0});
      ++i;
    } else if (y && (!x || y->pd_index < x->pd_index)) {
      if (b) b->entries.push_back({y->pd_index, y->pref_node, 0, 0});
      ++j;
    } else {
      // Changes the new block in place: a peer domain in both takes over the count it had in the
      // old one.
      y->count = x->count;
      if (carry && b && x->count) b->entries.push_back({y->pd_index, y->pref_node, x->count, 0});
      ++i;
      ++j;
    }
  }
  node_list_ptr first, second;
  get_diff_node_lists(o->nodes.get(), n->nodes.get(), &first, &second, want_new);
  a->nodes = std::move(first);
  if (b) b->nodes = std::move(second);
  auto done = [](peer_domain_trkng_blk* p) -> peer_domain_trkng_blk* {
    if (p && p->entries.empty() && !p->nodes) {
      // Empty results are released here through free_ptb, which keeps the made and freed counters
      // in step.
      free_ptb(p);
      return nullptr;
    }
    return p;
  };
  *only_old = done(a);
  if (only_new) *only_new = done(b);
}

void reset_prf_node(std::uint16_t node) {
  if (!rpn_func) return;
  // The visitor captures nothing, so the node reaches it through this static. A callback that
  // started another reset with a different node would change it for the rest of the walk.
  static std::uint16_t current;
  current = node;
  for (rsrc_class_ctrl* c : global_classes())
    rst_visit(&c->rh_tree, [](void* e, void*) {
      rpn_func(e, current);
      return 0;
    }, nullptr);
}

void reset_cached_node(std::uint16_t node) {
  if (!rcn_func) return;
  static std::uint16_t current;
  current = node;
  for (rsrc_class_ctrl* c : global_classes()) {
    // The class's own entry is no element of its tree.
    if (c->parts[0] && reset_class_redirect) reset_class_redirect(c, node);
    rst_visit(&c->rh_tree, [](void* e, void*) {
      rcn_func(e, current);
      return 0;
    }, nullptr);
  }
}
