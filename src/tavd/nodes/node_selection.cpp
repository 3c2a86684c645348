/*
 * Builds node_map_ptr selections and turns them into node lists or peer-domain tracking blocks.
 * Node maps are sized from the domain's by_number table and peer maps from mnpd_by_index, so the
 * two kinds of bit must not be mixed without convert_pbm_to_nbm or convert_nbm_to_pbm. Most
 * builders end in none_if_empty, so a null result can mean no domain, no match or a rejected name;
 * the mcp_ functions that take names clear *failing first so the caller can tell a rejected name
 * apart.
 */
#include "tavd/nodes/node_selection.h"

#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/nodes/handle_ids.h"

namespace {

node_map_ptr none_if_empty(node_map_ptr m) {
  if (m && m->count == 0) return nullptr;
  return m;
}

// by_number is indexed by node number, so its last index is the highest number a map must hold.
// The empty case is separate because size() - 1 would wrap to a huge limit.
std::uint32_t domain_limit(const cluster_domain* d) { return d->by_number.empty() ? 0 : static_cast<std::uint32_t>(d->by_number.size() - 1); }

}  // namespace

node_map_ptr domain_node_map(const cluster_domain* d) {
  if (!d || !d->table) return nullptr;
  return new_node_map(domain_limit(d));
}

node_map_ptr make_node_bit_map_from_names(const cluster_domain* d, const std::vector<std::string>& names,
                                          bool from_select, std::string* failing) {
  node_map_ptr m = domain_node_map(d);
  if (!m) {
    // Without a domain table a command may still name the local node. Such a list returns null
    // with *failing untouched, while the first other name is reported through it.
    if (!from_select)
      for (const std::string& n : names)
        if (cmp_local_node_name(n.c_str()) != 0) {
          if (failing) *failing = n;
          return nullptr;
        }
    return nullptr;
  }
  for (const std::string& n : names) {
    // Groups are looked up before nodes, so a name that is both selects the group's members.
    if (node_group_rec* g = find_node_group(d, n.c_str())) {
      for (const auto& member : g->members)
        if (member.second && member.second->node_number <= m->highest) m->set(member.second->node_number);
      continue;
    }
    if (dcfg_entry* e = find_node_by_name(d, n.c_str())) {
      // A known node whose number lies beyond the map is dropped without failing the list; only a
      // name that is neither group nor node fails it.
      if (e->node_number <= m->highest) m->set(e->node_number);
      continue;
    }
    if (!from_select) {
      if (failing) *failing = n;
      return nullptr;
    }
  }
  return none_if_empty(std::move(m));
}

node_map_ptr make_node_bit_map_from_IDs(const cluster_domain* d, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  node_map_ptr m = domain_node_map(d);
  if (!m) return nullptr;
  for (const auto& [lo, hi] : ranges) {
    // Reversed ranges are skipped before the subtraction, which is unsigned and would wrap. Range
    // 7 to 8 is used, 7 to 9 is ignored as a whole.
    if (hi < lo || hi - lo > 1) continue;
    for (std::uint64_t id = lo;; ++id) {
      std::uint16_t n = get_node_num_from_ID(d, id);
      if (n != kNoNode && n <= m->highest) m->set(n);
      // The loop ends on equality, not on id <= hi, which would stay true forever when hi is the
      // largest 64-bit value.
      if (id == hi) break;
    }
  }
  return none_if_empty(std::move(m));
}

node_map_ptr make_node_bit_map_from_node_numbers(const cluster_domain* d,
                                                 const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
  node_map_ptr m = domain_node_map(d);
  if (!m) return nullptr;
  for (const auto& [lo, hi] : ranges) {
    // Clamping keeps the loop short and the casts below in range: with a highest node of 40, -5 to
    // 200 becomes 1 to 40, and 50 to 60 becomes 50 to 40, which runs no pass.
    std::int64_t a = lo < 1 ? 1 : lo, b = hi > static_cast<std::int64_t>(m->highest) ? m->highest : hi;
    for (std::int64_t n = a; n <= b; ++n)
      if (get_entry_from_number(d, static_cast<std::uint32_t>(n))) m->set(static_cast<std::uint32_t>(n));
  }
  return none_if_empty(std::move(m));
}

// A null map counts as an empty selection, so its inverse is every configured node. Numbers
// without an entry in the domain stay out of the result.
node_map_ptr invert_node_bit_map(const cluster_domain* d, node_map_ptr map) {
  node_map_ptr out = domain_node_map(d);
  if (!out) return nullptr;
  std::uint32_t highest = domain_highest_node(d);
  for (std::uint32_t n = 1; n <= highest; ++n)
    if ((!map || !map->test(n)) && get_entry_from_number(d, n)) out->set(n);
  return none_if_empty(std::move(out));
}

node_map_ptr make_peer_bit_map_from_names(const std::vector<std::string>& names, bool from_select, std::string* failing) {
  if (mnpd_by_index.empty()) return nullptr;
  node_map_ptr m = new_node_map(static_cast<std::uint32_t>(mnpd_by_index.size() - 1));
  for (const std::string& n : names) {
    mnpd_record* r = find_mnpd_by_name(n);
    if (r) {
      m->set(r->index);
    } else if (!from_select) {
      if (failing) *failing = n;
      return nullptr;
    }
  }
  return none_if_empty(std::move(m));
}

node_map_ptr invert_peer_bit_map(node_map_ptr map) {
  if (mnpd_by_index.empty()) return nullptr;
  node_map_ptr out = new_node_map(static_cast<std::uint32_t>(mnpd_by_index.size() - 1));
  // Peer-domain indexes start at 0, unlike node numbers, and free indexes hold null and are never
  // selected.
  for (std::size_t i = 0; i < mnpd_by_index.size(); ++i)
    if (mnpd_by_index[i] && (!map || !map->test(static_cast<std::uint32_t>(i)))) out->set(static_cast<std::uint32_t>(i));
  return none_if_empty(std::move(out));
}

node_map_ptr convert_pbm_to_nbm(const cluster_domain* d, node_map_ptr pbm) {
  node_map_ptr out = domain_node_map(d);
  if (!out || !pbm) return nullptr;
  for (std::size_t i = 0; i < mnpd_by_index.size(); ++i) {
    if (!mnpd_by_index[i] || !pbm->test(static_cast<std::uint32_t>(i))) continue;
    for (std::uint16_t n : mnpd_by_index[i]->members)
      if (n <= out->highest) out->set(n);
  }
  return none_if_empty(std::move(out));
}

// Splits a node selection in two. If nodes 2, 5 and 9 are selected and 2 and 5 belong to the peer
// domain with index 1, the result holds 1 and *nbm keeps only 9.
node_map_ptr convert_nbm_to_pbm(node_map_ptr* nbm) {
  if (!*nbm || mnpd_by_index.empty()) return nullptr;
  node_map_ptr out = new_node_map(static_cast<std::uint32_t>(mnpd_by_index.size() - 1));
  for (std::uint32_t n = 1; n <= (*nbm)->highest; ++n) {
    if (!(*nbm)->test(n) || n >= mn_peer_entry_array.size() || !mn_peer_entry_array[n].pd) continue;
    out->set(mn_peer_entry_array[n].pd->index);
    (*nbm)->clear(n);
  }
  *nbm = none_if_empty(std::move(*nbm));
  return none_if_empty(std::move(out));
}

node_list_ptr mcp_make_node_list_from_names(const cluster_domain* d, const std::vector<std::string>& names,
                                            std::string* failing) {
  // Cleared first, so that after a null result an empty string means no name was rejected.
  failing->clear();
  node_map_ptr m = make_node_bit_map_from_names(d, names, false, failing);
  if (!m) return nullptr;
  return make_node_list_from_bit_map(*m);
}

std::uint16_t ptb_entry_count(std::size_t members) {
  // Three members give 4. From 65535 members on, adding one would wrap the 16-bit value to 0, so
  // it stays at 0xFFFF.
  return members >= 0xFFFF ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(members + 1);
}

peer_domain_trkng_blk* make_ptb_from_maps(std::uint16_t class_id, const node_map* pbm, const node_map* nbm) {
  peer_domain_trkng_blk* p = new_ptb();
  if (pbm)
    for (std::size_t i = 0; i < mnpd_by_index.size(); ++i) {
      if (!mnpd_by_index[i] || !pbm->test(static_cast<std::uint32_t>(i))) continue;
      const mnpd_record* r = mnpd_by_index[i];
      p->entries.push_back({r->index, get_mnpd_pn(class_id, r), ptb_entry_count(r->members.size()), 0});
    }
  if (nbm && nbm->count) p->nodes = make_node_list_from_bit_map(*nbm);
  return p;
}

peer_domain_trkng_blk* alloc_ptb(std::uint16_t class_id) {
  // The limit is the table size itself, one more than the last index, so an empty table needs no
  // special case here.
  node_map_ptr pds = new_node_map(static_cast<std::uint32_t>(mnpd_by_index.size()));
  for (std::size_t i = 0; i < mnpd_by_index.size(); ++i)
    if (mnpd_by_index[i]) pds->set(static_cast<std::uint32_t>(i));
  node_map_ptr free_nodes;
  const rsrc_class_ctrl* cls = cdbi_class(class_id);
  const cluster_domain& dm = cluster_domain_info[DOMAIN_MGMT];
  if (cls && cls->nodeids_attr_id >= 0 && dm.table) {
    free_nodes = new_node_map(static_cast<std::uint32_t>(dm.by_number.size()));
    for (std::size_t n = 1; n < dm.by_number.size(); ++n)
      if (dm.by_number[n] && get_mnpd_id_from_node(static_cast<std::uint16_t>(n)) == kNoNode)
        free_nodes->set(static_cast<std::uint32_t>(n));
  }
  // The maps are only read during this call, so they can be released on return. The block is made
  // even when both are null.
  return make_ptb_from_maps(class_id, pds->count ? pds.get() : nullptr, free_nodes.get());
}

peer_domain_trkng_blk* mcp_make_ptb_from_names(std::uint16_t class_id, const std::vector<std::string>& names,
                                               std::string* failing) {
  failing->clear();
  node_map_ptr pbm = make_peer_bit_map_from_names(names, false, failing);
  if (!pbm) return nullptr;
  return make_ptb_from_maps(class_id, pbm.get(), nullptr);
}

peer_domain_trkng_blk* mcp_make_ptb_from_rh(const kz_resource_handle_t& h) {
  mnpd_record* pd = nullptr;
  // Mode 0 with filter 0xFFFF accepts any peer domain. A valid node with pd still null is a
  // managed node outside every peer domain.
  std::uint16_t node = get_preferred_node_in_pd(&h, 0, 0xFFFF, nullptr, &pd);
  if (node == kNoNode) return nullptr;
  peer_domain_trkng_blk* p = new_ptb();
  if (pd) {
    p->entries.push_back({pd->index, node, ptb_entry_count(pd->members.size()), 0});
  } else {
    p->nodes = std::make_unique<node_list>();
    p->nodes->ranges.push_back({node, node});
  }
  return p;
}
