/*
 * Compares the adapters of two machines lists by node number and leaves the verdict in the flag of
 * the entries. The initial pass settles what disappeared, appeared or was replaced and marks a
 * changed type on the same network as REFR_MAYBE_SLID. The slide pass builds on those flags and
 * looks for the network such an adapter came from. compute_from_in_group comes last, because it
 * follows the slid_from_offset that take_slide records.
 */
#include "pulsard/refresh/adapter_matching.h"

#include <cstring>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/refresh/refresh_text.h"

namespace {

bool same_text(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// The entry comes from the table under old offsets, so the offset is translated first and the mark
// is set on the entry under the new offset; n itself stays unchanged. A negative new offset counts
// as no entry and gives message 252 in place of the mark. Message 231 follows in both cases.
void adapter_matching::discard_unnamed(int old_offset, const refr_adapter& n) {
  const int nn = maps.new_offset_of_old_network(old_offset);
  refr_adapter* at_new = nn >= 0 ? new_by_new.by_node(nn, n.node_number) : nullptr;
  if (at_new == nullptr)
    print_error("fill_adapter_config_t_flag", 252, refresh_prog(), static_cast<long>(old_offset), "discard_unnamed",
                __LINE__, nn, static_cast<int>(n.node_number));
  else
    at_new->flag = REFR_NOT_FOUND;
  Hb_FFDC_Id fid{};
  print_errlog_fields(__FILE__, __LINE__, kRefreshVersion, TS_REFRESH_ER, 1, fid, nullptr, {});
  print_error("fill_adapter_config_t_flag", 231, refresh_prog(), static_cast<long>(old_offset),
              refresh_address_text(n.addr).c_str(), fid);
}

void adapter_matching::fill_adapter_config_t_flag_initially() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    const bool ip = old_is_ip[o];
    for (int i = 0; i < current.entries(o); ++i) {
      refr_adapter& e = *current.at(o, i);
      if (e.flag == REFR_NOT_FOUND) continue;
      const refr_adapter* n = new_by_old.by_node(o, e.node_number);
      if (n == nullptr || n->flag == REFR_NOT_FOUND) {
        e.flag = REFR_DELETED;
      } else if (migration && has_no_interface_name(e)) {
        e.flag = n->addr == e.addr ? REFR_SAME : REFR_REPLACED;
      } else if (has_no_interface_name(*n)) {
        e.flag = REFR_DELETED;
        discard_unnamed(o, *n);
      } else if (migration && ip && same_text(n->type, e.type) && n->addr != e.addr) {
        // With the type unchanged, a new address in a migration means a replacement, so
        // change_flag is cleared to keep it from also counting as an address change.
        e.flag = REFR_REPLACED;
        e.change_flag = false;
      } else {
        if (!same_text(n->type, e.type)) e.flag = REFR_MAYBE_SLID;
        if (n->addr != e.addr) e.change_flag = true;
      }
      if (!(e.flag == REFR_SAME && !e.change_flag)) any_refresh_topology_change = true;
    }
  }
  for (int o = 0; o < kMaxNetworks; ++o) {
    for (int i = 0; i < new_by_old.entries(o); ++i) {
      const refr_adapter& n = *new_by_old.at(o, i);
      // Entries flagged REFR_DELETED are still in the table, so a node whose unnamed adapter was
      // discarded above is found here and not reported a second time.
      if (n.flag == REFR_NOT_FOUND || current.by_node(o, n.node_number) != nullptr) continue;
      if (has_no_interface_name(n)) {
        discard_unnamed(o, n);
        continue;
      }
      refr_adapter added = n;
      added.flag = REFR_ADDED;
      if (current.insert(o, added) != nullptr) any_refresh_topology_change = true;
    }
  }
}

void adapter_matching::take_slide(refr_adapter& e, refr_adapter& s, int from, int to, const refr_adapter& n,
                                  bool to_new_network) {
  e.flag = REFR_SLID;
  e.slid_from_offset = static_cast<short>(from);
  s.slid_src_flag = true;
  s.slid_to_offset = static_cast<short>(to);
  if (to_new_network) s.slid_to_new_network = true;
  any_adapter_slide = true;
  const char* into = to_new_network ? new_names[to] : old_names[to];
  pulsar_imsg(766, refresh_prog(), static_cast<long>(to), n.type, static_cast<int>(n.node_number), into);
  if (migration && old_is_ip[from]) {
    Hb_FFDC_Id fid{};
    print_errlog_fields(__FILE__, __LINE__, kRefreshVersion, TS_MIGRATE_ER, 1, fid, nullptr, {});
    print_error("fill_adapter_config_t_flag_with_slides", 232, refresh_prog(), static_cast<long>(to),
                refresh_address_text(n.addr).c_str(), static_cast<int>(n.node_number), into, fid);
  }
  // The initial pass compared with the adapter formerly on this network; after a slide the address
  // to compare with is that of the source entry.
  e.change_flag = s.addr != n.addr;
}

void adapter_matching::fill_adapter_config_t_flag_with_slides() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    for (int i = 0; i < current.entries(o); ++i) {
      refr_adapter& e = *current.at(o, i);
      if (e.flag != REFR_MAYBE_SLID && e.flag != REFR_ADDED) continue;
      const refr_adapter* n = new_by_old.by_node(o, e.node_number);
      if (no_adapter_info_entry(n)) continue;
      for (int p = 0; p < kMaxNetworks; ++p) {
        if (p == o) continue;
        refr_adapter* s = current.by_node(p, e.node_number);
        if (no_adapter_info_entry(s) || !same_base_net_name(old_names[p], old_names[o])) continue;
        // Matched entries keep their old type, so a swap is found both ways. If node 3 had en0 at
        // offset 0 and en1 at offset 1, both networks share a base name and the new list exchanges
        // the two, offset 0 slides from 1 and offset 1 from 0.
        if (!same_text(s->type, n->type)) continue;
        if (e.flag == REFR_ADDED) e.slid_to_new_adapter = true;
        take_slide(e, *s, p, o, *n, false);
        break;
      }
    }
  }
  for (int o = 0; o < kMaxNetworks; ++o) {
    for (int i = 0; i < current.entries(o); ++i) {
      refr_adapter& e = *current.at(o, i);
      if (e.flag != REFR_MAYBE_SLID) continue;
      e.change_flag = false;
      // When the old interface of this entry slid elsewhere, nothing is left here to be replaced,
      // so the unmatched new one counts as added.
      if (e.slid_src_flag) {
        e.flag = REFR_ADDED;
        any_adapter_slide = true;
      } else {
        e.flag = REFR_REPLACED;
      }
    }
  }
  for (int n = 0; n < kMaxNetworks; ++n) {
    if (!is_new_network_added(maps, new_names, n)) continue;
    any_refresh_topology_change = true;
    for (int i = 0; i < new_by_new.entries(n); ++i) {
      refr_adapter& e = *new_by_new.at(n, i);
      if (e.flag == REFR_NOT_FOUND) continue;
      if (has_no_interface_name(e)) {
        e.flag = REFR_NOT_FOUND;
        Hb_FFDC_Id fid{};
        print_errlog_fields(__FILE__, __LINE__, kRefreshVersion, TS_REFRESH_ER, 1, fid, nullptr, {});
        print_error("fill_adapter_config_t_flag_with_slides", 231, refresh_prog(), static_cast<long>(n),
                    refresh_address_text(e.addr).c_str(), fid);
        continue;
      }
      for (int p = 0; p < kMaxNetworks; ++p) {
        refr_adapter* s = current.by_node(p, e.node_number);
        if (no_adapter_info_entry(s) || s->flag == REFR_SAME) continue;
        if (maps.is_old_network_deleted(p, old_in_use[p])) continue;
        if (!same_base_net_name(old_names[p], new_names[n]) || !same_text(s->type, e.type)) continue;
        // The old interface of this entry has moved to the added network, so what the new list has
        // in its old place is an addition.
        if (s->flag == REFR_REPLACED) s->flag = REFR_ADDED;
        take_slide(e, *s, p, n, e, true);
        break;
      }
    }
  }
}

void adapter_matching::compute_from_in_group() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    for (int i = 0; i < current.entries(o); ++i) {
      refr_adapter& e = *current.at(o, i);
      if (e.flag == REFR_SLID) {
        const refr_adapter* src = current.by_node(e.slid_from_offset, e.node_number);
        e.from_in_group = src != nullptr && is_adapter_in_group(*src);
        // An entry that was only added by this refresh had no adapter on the network before, so it
        // cannot have been in the group there.
        e.to_in_group = e.slid_to_new_adapter ? false : is_adapter_in_group(e);
      } else if ((e.flag == REFR_ADDED || e.flag == REFR_DELETED) && e.slid_src_flag) {
        e.to_in_group = is_adapter_in_group(e);
      }
    }
  }
  for (int n = 0; n < kMaxNetworks; ++n) {
    for (int i = 0; i < new_by_new.entries(n); ++i) {
      refr_adapter& e = *new_by_new.at(n, i);
      if (e.flag != REFR_SLID) continue;
      // slid_from_offset is an old offset even in the table by new offsets, so the source is
      // looked up in the list in force.
      const refr_adapter* src = current.by_node(e.slid_from_offset, e.node_number);
      e.from_in_group = src != nullptr && is_adapter_in_group(*src);
    }
  }
}
