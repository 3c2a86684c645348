// The adapter-by-adapter part of a refresh: group membership of the adapters, the
// client events that slides and removals cause, and the rewriting of the working
// copies (deleted networks and adapters, slides, address changes, adapter numbers,
// added adapters) and of the live state of moved and added networks.
//
// The tables come from the daemon's own lists; where one of them lacks what the other
// says must be there, the daemon stops through its assertion report: going on would
// build the new groups, node records and client table on tables it knows are wrong
// and publish them.
#include <cstring>

#include "hb_common/util/fatal.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/refresh/refresh_text.h"
#include "pulsard/refresh/removed_flag.h"
#include "pulsard/refresh/working_copy.h"
#include "hb_common/util/hash_table.h"

namespace {

// The node is cut to 16 bits before widening, so a negative int cannot spread its sign into the
// product. For offsets from 0 to kMaxNetworks - 1, the number modulo kMaxNetworks gives the offset
// back, and the number changes further down rely on that. Were kMaxNetworks 16, node 3 at offset 2
// would give 3 * 16 + 2 = 50, and 50 % 16 = 2.
std::uint32_t natural_number(int node, int offset) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(node)) * kMaxNetworks + static_cast<std::uint32_t>(offset);
}

// The name of the check that failed stands for the expression in the report.
#define inconsistent(what, offset, value1, value2) \
  ((void)(offset), (void)(value1), (void)(value2), ::pulsar_fatal(what, __FILE__, __LINE__, "do_refresh"))

// A copy of id for a client death list, the flag bit cleared.
GSid_t unflagged(const GSid_t& id) {
  GSid_t c = id;
  c.w[1] &= ~kDiedBecauseRemovedFlag;
  return c;
}

// Keeps the members `keep` says yes to, in order; once it sets `stop` (a member the
// tables do not know), that member and every later one are kept unexamined.
template <typename Keep>
void keep_members(GSid_array& group, Keep keep) {
  // The result is built in a separate array and copied back at the end, so the group does not
  // change while it is being walked. copy_GSid_array takes the source first and the destination
  // second.
  GSid_array kept;
  clear_GSid_array(kept);
  const int n = GSid_array_count(group);
  bool stop = false;
  for (int i = 0; i < n; ++i) {
    // stop is tested first, so keep is not called again once it is set. The member that sets it
    // survives because keep answers true for it in the same call.
    if (stop || keep(group.id[i], stop)) add_id_to_GSid_array(kept, group.id[i]);
  }
  copy_GSid_array(kept, group);
}

}  // namespace

// ---- Look-ups ------------------------------------------------------------------------

ccst_node* ConfigurationRefresh::lookup_node_t_by_node(int offset, int node) {
  // Searches the live table of the offset, not the working copy, so it still gives the record from
  // before the slides and address changes made to the working copies. Null means an invalid or
  // unused offset, no table, or an unknown node.
  if (!offset_maps::valid(offset)) return nullptr;
  server_state& s = engine_.state_for_update(offset);
  if (!s.in_use || s.adapterByNode == nullptr) return nullptr;
  return static_cast<ccst_node*>(Hash_search(static_cast<unsigned long>(static_cast<std::uint16_t>(node)), s.adapterByNode));
}

// Goes from address to live record to node number, then to that node's entry in the current
// configuration. Null can therefore mean that the address is unknown or that its node has no
// entry. The group filters below treat both alike and stop examining members.
refr_adapter* ConfigurationRefresh::address_to_adapter_config_t(int offset, std::uint32_t address) {
  if (!offset_maps::valid(offset)) return nullptr;
  server_state& s = engine_.state_for_update(offset);
  if (!s.in_use || s.adapterByAddr == nullptr) return nullptr;
  auto* r = static_cast<ccst_node*>(Hash_search(address, s.adapterByAddr));
  return r != nullptr ? current_configuration.by_node(offset, r->number) : nullptr;
}

// The counterpart of lookup_node_t_by_node for the working copy. The own adapter is kept in myself
// and not in all_nodes, hence the separate case. The result points into the working copy, so
// writing through it changes the copy, and it has to be fetched anew after all_nodes has grown or
// shrunk.
ccst_node* ConfigurationRefresh::get_saved_node_t(int offset, int node) {
  if (!offset_maps::valid(offset) || !work_[offset]) return nullptr;
  working_copy& w = *work_[offset];
  if (is_local(node)) return &w.myself;
  return node_array_search_by_node(w.all_nodes, node);
}

// Tells whether this node still has a group in the old network once the refresh is through. The
// slides and address changes edit a working group only if it does. A slid own adapter counts only
// if both it and the adapter it displaces were in a group, because otherwise the own adapter
// starts over and its group is cleared or rebuilt.
bool ConfigurationRefresh::is_there_local_enabled_adapter_after_refresh(int offset) {
  const refr_adapter* e = current_configuration.by_node(offset, my_node_);
  if (e == nullptr) return false;
  switch (e->flag) {
    case REFR_SAME: return is_adapter_in_group(*e);
    case REFR_DELETED:
    case REFR_REPLACED: return false;
    case REFR_ADDED: return true;
    case REFR_SLID: return e->to_in_group && e->from_in_group;
    default:
      inconsistent("is_there_local_enabled_adapter_after_refresh", offset, e->flag, e->node_number);
      return false;
  }
}

ccst_node ConfigurationRefresh::node_of(const refr_adapter& a) const {
  ccst_node r;
  // An empty device name is passed as null, so a record without a device is told apart from one
  // that has a name.
  fill_new_node_t(r, a.node_number, a.addr, a.type, a.name, a.devName[0] != '\0' ? a.devName : nullptr);
  return r;
}

// Notes in the current configuration which adapters are in a live group, and under which of their
// two addresses. It has to run before the address changes, since implement_address_change decides
// by this mark whether a group id must change. Entries of adapters outside the group are left as
// they were.
void ConfigurationRefresh::fill_adapter_in_grp() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  for (int o = 0; o < kMaxNetworks; ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use || !v.adapter_enabled[o]) continue;
    for (int i = 0; i < GSid_array_count(s.my_group); ++i) {
      // The first word of a group id is the member's address. The configuration is searched by
      // node, so the live record is needed in between to supply the node number.
      const std::uint32_t addr = s.my_group.id[i].w[0];
      auto* r = s.adapterByAddr != nullptr ? static_cast<ccst_node*>(Hash_search(addr, s.adapterByAddr)) : nullptr;
      refr_adapter* e = r != nullptr ? current_configuration.by_node(o, r->number) : nullptr;
      if (e == nullptr) {
        inconsistent("fill_adapter_in_grp", o, i, r != nullptr ? r->number : -1);
        continue;
      }
      // If the defined address equals the one in use, the group member carries the defined address
      // and has to follow a change of it. Otherwise the member carries another address, which such
      // a change does not touch.
      e->adapter_in_grp = r->defined == r->address ? DEFINED_IN_GROUP : CONFIG_IN_GROUP;
    }
  }
}

// ---- Group lists for client notices ------------------------------------------------------

void ConfigurationRefresh::remove_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array& group,
                                                                          bool remote_only) {
  // Leaves the members that stay in the network after the refresh. slid_src_flag is tested besides
  // the flag because an adapter that slid away leaves an entry that may be marked added or
  // deleted. With remote_only the own adapter stays in the list even if it goes, so that the
  // caller can mark it itself.
  keep_members(group, [&](const GSid_t& id, bool& stop) {
    const refr_adapter* e = address_to_adapter_config_t(offset, id.w[0]);
    if (e == nullptr) {
      stop = true;
      return true;
    }
    const bool gone = e->slid_src_flag || e->flag == REFR_SLID || e->flag == REFR_DELETED || e->flag == REFR_REPLACED;
    return !gone || (remote_only && is_local(e->node_number));
  });
}

void ConfigurationRefresh::remove_slid_adapters_in_GSid_array(int offset, GSid_array& group) {
  // Narrower than the filter above: deleted and replaced adapters stay in the list, and only those
  // taking part in a slide go. It serves the notice for a leaving own adapter.
  keep_members(group, [&](const GSid_t& id, bool& stop) {
    const refr_adapter* e = address_to_adapter_config_t(offset, id.w[0]);
    if (e == nullptr) {
      stop = true;
      return true;
    }
    return !(e->slid_src_flag || e->flag == REFR_SLID);
  });
}

// Adds the node's adapter to the list only if the working group of the offset contains it, so an
// adapter that was not a member causes no notice. The address comes from the live record and the
// membership from the working copy. The list is appended to, not cleared, and nothing is sent yet.
void ConfigurationRefresh::death_on(int offset, int node, GSid_array& dead) {
  ccst_node* r = lookup_node_t_by_node(offset, node);
  if (r == nullptr || !work_[offset]) {
    inconsistent("death_on", offset, node, 0);
    return;
  }
  GSid_t member{{r->address, 0}};
  if (locate_adapter_in_GSid_array(work_[offset]->my_group, member)) add_id_to_GSid_array(dead, unflagged(member));
}

// An empty list sends nothing, so callers may flush without checking. The removed mark applies to
// the whole list, which is why removed and merely lost adapters have to be collected in separate
// lists. The caller's list is neither changed nor cleared.
void ConfigurationRefresh::send_death(int offset, const GSid_array& dead, bool removed) {
  if (GSid_array_is_empty(dead)) return;
  auto copy = std::make_unique<GSid_array>();
  death_notice_copy(dead, removed, *copy);
  services_.adapter_event(offset, Hb_Death, *copy);
}

// Works like death_on but on a group supplied by the caller, and also yields that group without
// the member. If the adapter is not in the group, both dead and new_group stay as they were, so
// the caller must not read new_group as a result in that case.
void ConfigurationRefresh::prepare_death_notification_for_adapter(int offset, int node, const GSid_array& group,
                                                                  GSid_array& dead, GSid_array& new_group) {
  ccst_node* r = lookup_node_t_by_node(offset, node);
  if (r == nullptr) {
    inconsistent("prepare_death_notification_for_adapter", offset, node, 0);
    return;
  }
  GSid_t member{{r->address, 0}};
  if (!locate_adapter_in_GSid_array(group, member)) return;
  add_id_to_GSid_array(dead, unflagged(member));
  copy_GSid_array(group, new_group);
  remove_id_from_GSid_array(new_group, member);
}

// ---- Slide events ------------------------------------------------------------------------

void ConfigurationRefresh::issue_adapter_slide_events() { issue_adapter_slide_death_events(); }

// Tells clients about members lost through slides, in two passes: entries of kept old networks,
// then slides into new networks. from_in_group speaks of the sliding adapter in its source network
// f, to_in_group of the adapter it displaces in o. The working groups are only read here;
// handle_adapter_slides changes them. For the own adapter some branches also set the start flags
// in the live state.
void ConfigurationRefresh::issue_adapter_slide_death_events() {
  auto dead = std::make_unique<GSid_array>();
  auto flush = [&](int offset, bool removed) {
    send_death(offset, *dead, removed);
    clear_GSid_array(*dead);
  };
  // The own adapter's working group of o without the own id and without the adapters
  // that leave it: every partner this node loses there.
  auto partners_lost = [&](int o) {
    // Without a working copy the list stays empty, and the flush that follows sends nothing.
    if (!work_[o]) return;
    copy_GSid_array(work_[o]->my_group, *dead);
    remove_id_from_GSid_array(*dead, work_[o]->my_id);
    remove_deleted_and_slid_adapters_in_GSid_array(o, *dead, false);
    clear_died_because_removed_flag(*dead);
  };
  for (int o = 0; o < kMaxNetworks; ++o) {
    // Deleted networks are left out because handle_deleted_networks reports their members itself.
    if (!was_old_network_defined(old_netname_, o) || maps_.is_old_network_deleted(o, old_in_use_[o])) continue;
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      refr_adapter& e = *current_configuration.at(o, i);
      // This offset has a meaning only for a slid entry, and it is used only in the branches that
      // test for REFR_SLID.
      const int f = e.slid_from_offset;
      const bool own = is_local(e.node_number);
      clear_GSid_array(*dead);
      if (e.flag == REFR_SLID && e.slid_to_new_adapter) {
        // The node had no adapter in o before, so nothing is lost there; the only loss is in the
        // source network. The start of the own adapter in this case is set up by
        // handle_adapter_slides.
        if (e.from_in_group && !own) {
          death_on(f, e.node_number, *dead);
          flush(f, false);
        }
      } else if (e.flag == REFR_SLID && !e.slid_src_flag) {
        // The adapter that stood in o is not the source of another slide, so it leaves the
        // configuration. It is logged with the same message as a deleted adapter.
        pulsar_imsg(720, refresh_prog(), static_cast<long>(o), refresh_address_text(e.addr).c_str(),
                    static_cast<long>(e.node_number));
        // The displaced adapter was not in a group, so o loses no member. The sliding one was up
        // in f and is lost there. If it is the own adapter, it has to start in o from the
        // beginning.
        if (!e.to_in_group && e.from_in_group) {
          if (own) {
            engine_.state_for_update(o).must_initialize = 1;
          } else {
            death_on(f, e.node_number, *dead);
            flush(f, false);
          }
        } else if (e.to_in_group && !e.from_in_group) {
          if (own) {
            if (work_[o]) {
              // The own adapter in o was in a group, and an adapter that was not takes its place,
              // so this node loses the whole group. Leaving remote adapters are filtered out,
              // while the own id is kept so that it can be marked as removed.
              copy_GSid_array(work_[o]->my_group, *dead);
              remove_deleted_and_slid_adapters_in_GSid_array(o, *dead, true);
              clear_died_because_removed_flag(*dead);
              for (int k = 0; k < GSid_array_count(*dead); ++k)
                if (dead->id[k].w[0] == work_[o]->my_id.w[0]) set_died_because_removed_flag(dead->id[k]);
              // The flags are written member by member here: the own adapter reads as
              // removed, its partners as lost. send_death would write one for all.
              if (!GSid_array_is_empty(*dead)) services_.adapter_event(o, Hb_Death, *dead);
              clear_GSid_array(*dead);
            }
            engine_.state_for_update(o).must_init_self_up = 1;
          } else {
            // A remote member of o disappears and its successor is not in a group. This is a
            // removal in o, and there is no loss in f to report.
            death_on(o, e.node_number, *dead);
            flush(o, true);
          }
        } else if (e.to_in_group && e.from_in_group) {
          // With both adapters in a group, the slide normally just puts one id in the place of the
          // other and no death is sent. If the own adapter in o is deleted or replaced, that
          // exchange does not happen, so the loss in f and the removal in o are reported
          // separately.
          const refr_adapter* mine = current_configuration.by_node(o, my_node_);
          if (mine != nullptr && (mine->flag == REFR_DELETED || mine->flag == REFR_REPLACED)) {
            death_on(f, e.node_number, *dead);
            flush(f, false);
            death_on(o, e.node_number, *dead);
            flush(o, true);
          }
        }
      } else if (e.flag == REFR_SLID && e.slid_src_flag) {
        // Here the adapter that stood in o slides on elsewhere, so only the loss in f is reported
        // and its own destination entry covers o. If node 5 swaps its adapters between offsets 1
        // and 2, the entry at 1 speaks for offset 2 and the entry at 2 for offset 1, so no loss is
        // reported twice.
        if (e.from_in_group && e.to_in_group) {
          const refr_adapter* mine = current_configuration.by_node(o, my_node_);
          if (mine != nullptr && (mine->flag == REFR_DELETED || mine->flag == REFR_REPLACED)) {
            death_on(f, e.node_number, *dead);
            flush(f, false);
          }
        } else if (e.from_in_group && !e.to_in_group) {
          if (own) {
            engine_.state_for_update(o).must_initialize = 1;
          } else {
            death_on(f, e.node_number, *dead);
            flush(f, false);
          }
        } else if (!e.from_in_group && e.to_in_group && own) {
          partners_lost(o);
          flush(o, false);
          engine_.state_for_update(o).must_init_self_up = 1;
        }
      } else if (e.flag == REFR_DELETED && e.slid_src_flag && e.to_in_group && own) {
        // The own adapter slid away from o and no other takes its place. The partners are lost as
        // above, but no start flag is set because no own adapter remains in o.
        partners_lost(o);
        flush(o, false);
      }
    }
  }
  // Slides into new networks have their entries in the new configuration only, so the first pass
  // does not see them. slid_from_offset is an old offset, and that is where the loss is reported.
  // The own adapter is left out.
  for (int n = 0; n < kMaxNetworks; ++n) {
    for (int i = 0; i < new_configuration.entries(n); ++i) {
      const refr_adapter& e = *new_configuration.at(n, i);
      if (e.flag != REFR_SLID || !e.from_in_group || is_local(e.node_number)) continue;
      clear_GSid_array(*dead);
      death_on(e.slid_from_offset, e.node_number, *dead);
      flush(e.slid_from_offset, false);
    }
  }
}

// ---- Deleted networks and adapters -------------------------------------------------------

void ConfigurationRefresh::handle_deleted_networks() {
  // Works directly on the live state, since a deleted network has no future for which a working
  // copy would be needed. The notice is built from the live group before the group and the enabled
  // flag are cleared; clearing first would leave clients without it.
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  auto dead = std::make_unique<GSid_array>();
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!maps_.is_old_network_deleted(o, old_in_use_[o])) continue;
    any_refresh_topology_change = true;
    server_state& s = engine_.state_for_update(o);
    pulsar_imsg(719, refresh_prog(), static_cast<long>(o), old_netname_[o], static_cast<long>(o));
    clear_GSid_array(*dead);
    if (v.adapter_enabled[o]) {
      for (int i = 0; i < GSid_array_count(s.my_group); ++i) {
        const refr_adapter* e = address_to_adapter_config_t(o, s.my_group.id[i].w[0]);
        if (e == nullptr) {
          inconsistent("handle_deleted_networks", o, i, 0);
          continue;
        }
        // An adapter that slid elsewhere is not removed, and its loss is a matter for the slide
        // events.
        if (e->slid_src_flag) continue;
        if (e->flag != REFR_DELETED) inconsistent("handle_deleted_networks", o, e->flag, e->node_number);
        add_id_to_GSid_array(*dead, unflagged(s.my_group.id[i]));
      }
      send_death(o, *dead, true);
    }
    v.adapter_enabled[o] = v.adapter_control[o] = 0;
    s.in_use = 0;
    // slide_networks later releases the offsets marked here, before any surviving network moves
    // into them.
    maps_.is_original_network_deleted[o] = true;
    s.nonIpFlag = 0;
    clear_GSid_array(s.my_group);
    clear_GSid_array(s.last_group);
  }
}

// Takes deleted and replaced adapters out of the working copies. A replaced adapter is treated as
// a deletion here and as an addition in handle_added_adapters. That method has to run afterwards,
// because the end of this one would wipe the addresses and flags of a new own adapter.
void ConfigurationRefresh::handle_deleted_adapters() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  auto dead = std::make_unique<GSid_array>();
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!old_in_use_[o] || maps_.is_old_network_deleted(o, true) || !work_[o]) continue;
    server_state& s = engine_.state_for_update(o);
    working_copy& w = *work_[o];
    clear_GSid_array(*dead);
    bool own_gone = false;
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      const refr_adapter& e = *current_configuration.at(o, i);
      // A deleted entry whose adapter slid away is left to handle_adapter_slides, which clears it
      // without sending a notice.
      if (!((e.flag == REFR_DELETED && !e.slid_src_flag) || e.flag == REFR_REPLACED)) continue;
      pulsar_imsg(720, refresh_prog(), static_cast<long>(o), refresh_address_text(e.addr).c_str(),
                  static_cast<long>(e.node_number));
      // The own adapter is only noted, so that all deleted partners have left the working group
      // before its own notice is built.
      if (is_local(e.node_number)) {
        own_gone = true;
        continue;
      }
      ccst_node* r = lookup_node_t_by_node(o, e.node_number);
      if (r == nullptr) {
        inconsistent("handle_deleted_adapters", o, e.node_number, 0);
        continue;
      }
      GSid_t member{{r->address, 0}};
      // Only an adapter that was in the group is reported and taken out of the group and its
      // configuration array. One that was down just loses its record in all_nodes below.
      if (is_adapter_in_group(e) && locate_adapter_in_GSid_array(w.my_group, member)) {
        add_id_to_GSid_array(*dead, unflagged(member));
        remove_id_from_GSid_array(w.my_group, member);
        s.must_resort = 1;
        config_array_remove_defined(w.my_config, r->defined);
      }
      node_array_search_and_remove(w.all_nodes, r->defined);
    }
    // Deleted partners go out in one notice, marked as removed. They are no longer in the working
    // group by now, so the own adapter's notice further down does not name them again.
    send_death(o, *dead, true);
    if (!own_gone) continue;
    if (v.adapter_enabled[o]) {
      // The own adapter leaves: every partner is lost with it.
      copy_GSid_array(w.my_group, *dead);
      // Slid partners are left out because the slide events account for them. The rest are cleared
      // of the removed mark, and then only the own id gets it back. As the marks differ within one
      // list, it is sent directly and not through send_death.
      remove_slid_adapters_in_GSid_array(o, *dead);
      clear_died_because_removed_flag(*dead);
      for (int k = 0; k < GSid_array_count(*dead); ++k)
        if (dead->id[k].w[0] == w.my_id.w[0]) set_died_because_removed_flag(dead->id[k]);
      if (!GSid_array_is_empty(*dead)) services_.adapter_event(o, Hb_Death, *dead);
      clear_GSid_array(w.my_group);
      s.saved_adapter_enabled = 0;
      // The group was just emptied, so a re-sort asked for by the loop above has nothing left to
      // work on.
      s.must_resort = 0;
    }
    // This also applies to an own adapter that was not enabled. The unknown address is the sign
    // that the working copy has no own adapter.
    s.saved_adapter_control = 0;
    w.myself.address = w.myself.defined = UNKNOWN_IP_ADDR;
    s.saved_send_receive_enabled = 1;
  }
}

// ---- Slides ------------------------------------------------------------------------------

void ConfigurationRefresh::handle_adapter_slides() {
  // Applies the slides to the working copies. Source records and ids are read from the live
  // tables, so the order of entries does not matter for them: if a node swaps its adapters between
  // offsets 1 and 2, rewriting the copy of 1 leaves the live record of 1 intact for the entry at
  // 2.
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!was_old_network_defined(old_netname_, o) || !work_[o]) continue;
    server_state& s = engine_.state_for_update(o);
    working_copy& w = *work_[o];
    const bool ip = old_is_ip_[o];
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      refr_adapter& e = *current_configuration.at(o, i);
      const int node = e.node_number;
      const bool own = is_local(node);
      const int f = e.slid_from_offset;
      if (e.flag == REFR_SLID) {
        ccst_node* src = lookup_node_t_by_node(f, node);
        if (src == nullptr) {
          inconsistent("handle_adapter_slides", o, f, node);
          continue;
        }
        const server_state& from = engine_.state(f);
        // For the own adapter only: it goes on in o with the id and the send and receive setting
        // it had in f.
        auto take_from_f = [&] {
          s.saved_send_receive_enabled = from.saved_send_receive_enabled;
          w.my_id = from.my_id;
        };
        // The node had no adapter in o, so there is no record to overwrite and one is added. An
        // own adapter that was up in f starts normally; one that was down stays disabled and has
        // to bring itself up first. The same choice by from_in_group recurs in the branches below.
        if (e.slid_to_new_adapter) {
          if (own) {
            w.myself = *src;
            take_from_f();
            s.saved_adapter_control = 1;
            if (e.from_in_group) {
              s.saved_adapter_enabled = 1;
              s.must_initialize = 1;
            } else {
              s.saved_adapter_enabled = 0;
              s.must_init_self_up = 1;
            }
            // The own adapter has just arrived in o, so no earlier member of this group is its
            // partner yet.
            clear_GSid_array(w.my_group);
          } else if (static_cast<int>(w.all_nodes.size()) < max_entries_) {
            w.all_nodes.push_back(*src);
          } else {
            inconsistent("all_nodes.last_node < max_entries", o, node, static_cast<int>(w.all_nodes.size()));
          }
          continue;
        }
        ccst_node* saved = get_saved_node_t(o, node);
        if (saved == nullptr) {
          inconsistent("handle_adapter_slides", o, node, 1);
          continue;
        }
        // The entry for the same node in the source network supplies the address under which the
        // sliding adapter was configured there.
        const refr_adapter* src_entry = current_configuration.by_node(f, node);
        if (e.from_in_group && e.to_in_group) {
          // Both adapters were in a group, so the member can be exchanged in place without a
          // death. This makes sense only while this node keeps its own place in the group;
          // otherwise just the record changes.
          if (is_there_local_enabled_adapter_after_refresh(o) && src_entry != nullptr) {
            // The adapter goes on with the id it has in f's group (the one its daemon
            // keeps sending with), so the member takes that whole id.
            GSid_t find{{saved->address, 0}}, by{{src_entry->addr, 0}};
            GSid_t source_id{{src_entry->addr, 0}};
            // If the live group of f contains the adapter, its complete id from there is used. If
            // not, only the address of the old member is replaced. find keeps the bare address for
            // that second case, while old_member is the copy used for the search.
            const bool known = locate_adapter_in_GSid_array(from.my_group, source_id);
            GSid_t old_member = find;
            const bool in_group = locate_adapter_in_GSid_array(w.my_group, old_member) &&
                                  (known ? replace_id_in_GSid_array(w.my_group, old_member, source_id)
                                         : replace_adapter_in_GSid_array(w.my_group, find, by));
            if (in_group) s.must_resort = 1;
            // Both lookups in the configuration arrays need the old record, so they have to come
            // before saved is overwritten with the source record.
            config_entry* mine = config_array_find_defined(w.my_config, saved->defined);
            const config_array& fcfg = work_[f] ? work_[f]->my_config : from.my_config;
            const config_entry* theirs = nullptr;
            // An adapter may be in use under an address other than its defined one, so either
            // match counts. If several entries match, the last one is taken.
            for (int k = 0; k < config_array_count(fcfg); ++k)
              if (fcfg.node[k].address == src_entry->addr || fcfg.node[k].defined == src_entry->addr)
                theirs = &fcfg.node[k];
            if (mine != nullptr && theirs != nullptr) *mine = *theirs;
            if (!in_group) inconsistent("handle_adapter_slides", o, node, 4);
            // On an IP network both adapters must have a configuration entry or neither may. Other
            // networks are exempt from this check.
            if (ip && (mine != nullptr) != (theirs != nullptr))
              inconsistent("handle_adapter_slides", o, mine != nullptr ? 1 : 0, theirs != nullptr ? 1 : 0);
          }
          *saved = *src;
          if (own) take_from_f();
        } else if (!e.from_in_group && e.to_in_group) {
          // The addresses are kept before the record is overwritten, because the old member and
          // its configuration entry can only be found by them.
          const std::uint32_t old_address = saved->address, old_defined = saved->defined;
          *saved = *src;
          if (own) {
            take_from_f();
            s.saved_adapter_enabled = 0;
            s.must_init_self_up = 1;
            clear_GSid_array(w.my_group);
          } else {
            // Having no own adapter in f counts the same as having one outside the group. If a
            // list exists for o, the sliding adapter is noted there by its source address, with
            // all bits of the second word set instead of an id taken from a group.
            const refr_adapter* mine_f = current_configuration.by_node(f, my_node_);
            if ((mine_f == nullptr || !is_adapter_in_group(*mine_f)) && slide_dissolve_group_[o] && src_entry)
              add_id_to_GSid_array(*slide_dissolve_group_[o], GSid_t{{src_entry->addr, 0xFFFFFFFFu}});
            // The adapter that slides in is not in a group, so the displaced member leaves without
            // a successor.
            remove_id_from_GSid_array(w.my_group, GSid_t{{old_address, 0}});
            config_array_remove_defined(w.my_config, old_defined);
            s.must_resort = 1;
          }
        } else if (e.from_in_group && !e.to_in_group) {
          *saved = *src;
          // Only the own adapter needs a start here. For a remote one the record changes and the
          // group of o stays as it is, as its predecessor was not a member.
          if (own) {
            take_from_f();
            s.saved_adapter_enabled = 1;
            s.must_initialize = 1;
          }
        } else {
          *saved = *src;
          // Neither adapter was in a group, so the own adapter remains disabled and first has to
          // bring itself up, with no partners carried over.
          if (own) {
            take_from_f();
            s.saved_adapter_enabled = 0;
            s.must_init_self_up = 1;
            clear_GSid_array(w.my_group);
          }
        }
      } else if (e.flag == REFR_ADDED && e.slid_src_flag) {
        // The adapter of o slid away and a newly configured one takes its place. Its data come
        // from the new configuration, looked up by old offset, because the working copies are
        // still arranged by old offsets at this point.
        const refr_adapter* n = new_config_old_offset.by_node(o, node);
        if (n == nullptr) {
          inconsistent("handle_adapter_slides", o, node, 2);
          continue;
        }
        // The new offset is needed only for numbers and messages that will hold after the refresh.
        // The indexes here remain old offsets until slide_networks moves the state.
        const int new_o = maps_.new_offset_of_old_network(o);
        pulsar_imsg(721, refresh_prog(), static_cast<long>(o), refresh_address_text(n->addr).c_str(),
                    static_cast<long>(node), static_cast<long>(new_o));
        ccst_node* saved = get_saved_node_t(o, node);
        // Remembered before the record is replaced below, since the group and the configuration
        // array still know the adapter by these addresses. Without a record the configured address
        // serves for both.
        const std::uint32_t old_address = saved != nullptr ? saved->address : e.addr;
        const std::uint32_t old_defined = saved != nullptr ? saved->defined : e.addr;
        GSid_t new_id{{n->addr, 0}};
        if (is_there_local_enabled_adapter_after_refresh(o)) {
          // On an IP network, or for the own adapter, the new address takes over the old member's
          // place in the group. Failing to find the old member is an inconsistency only if it was
          // supposed to be in the group. On other networks a remote member is simply taken out.
          if (ip || own) {
            GSid_t find{{old_address, 0}};
            if (replace_adapter_in_GSid_array(w.my_group, find, new_id))
              s.must_resort = 1;
            else if (e.to_in_group)
              inconsistent("handle_adapter_slides", o, node, 3);
            if (config_entry* c = config_array_find_defined(w.my_config, old_defined))
              fill_config_entry_from_adapter_config_t(*n, new_o, *c);
          } else {
            remove_id_from_GSid_array(w.my_group, GSid_t{{old_address, 0}});
          }
        }
        if (saved != nullptr) *saved = node_of(*n);
        add_client_entry(*n, natural_number(node, new_o));
        if (own) {
          s.saved_send_receive_enabled = 1;
          // Only the address word is set; the second word of the own id stays as it was.
          w.my_id.w[0] = n->addr;
          // If the old own adapter was not in a group, the new one starts from the beginning and a
          // local join is due. If it was, the new one has already taken its place in the group and
          // is only listed among the joins.
          if (!e.to_in_group) {
            s.saved_adapter_enabled = 1;
            s.must_initialize = 1;
            s.must_issue_local_join = 1;
          } else {
            add_id_to_GSid_array(w.added_slide_join_group, w.my_id);
          }
        } else if (e.to_in_group && ip) {
          add_id_to_GSid_array(w.added_slide_join_group, new_id);
        }
      } else if (e.flag == REFR_DELETED && e.slid_src_flag) {
        // The adapter left o and nothing follows it. For the own adapter this means no address, no
        // group and both saved flags off. The client notices are sent by
        // issue_adapter_slide_death_events, not here.
        if (own) {
          w.myself.address = w.myself.defined = UNKNOWN_IP_ADDR;
          s.saved_adapter_enabled = s.saved_adapter_control = 0;
          clear_GSid_array(w.my_group);
          s.saved_send_receive_enabled = 1;
        } else if (ccst_node* saved = get_saved_node_t(o, node)) {
          if (e.to_in_group) {
            remove_id_from_GSid_array(w.my_group, GSid_t{{saved->address, 0}});
            s.must_resort = 1;
          }
          // Copied out first, because removing the node also removes the record that saved points
          // into.
          const std::uint32_t defined = saved->defined;
          config_array_remove_defined(w.my_config, defined);
          node_array_search_and_remove(w.all_nodes, defined);
        }
      }
    }
  }
}

// ---- Address changes -----------------------------------------------------------------------

void ConfigurationRefresh::implement_address_change(int node, int offset, adapter_config_t_adapter_in_grp in_grp,
                                                    std::uint32_t new_address) {
  // A record has a defined address and the one in use. If they are equal, a change moves both:
  // defined A, in use A, new B gives B and B. If they differ, only the defined one moves: defined
  // A, in use S, new B gives B and S, and the adapter goes on under S.
  ccst_node* r = get_saved_node_t(offset, node);
  if (r == nullptr || !work_[offset]) {
    inconsistent("implement_address_change", offset, node, 0);
    return;
  }
  working_copy& w = *work_[offset];
  server_state& s = engine_.state_for_update(offset);
  const std::uint32_t old = r->defined;
  pulsar_imsg(715, refresh_prog(), static_cast<long>(offset), refresh_address_text(old).c_str(),
              refresh_address_text(new_address).c_str());
  // Determined before r->defined is overwritten, as the comparison would no longer tell whether
  // the address in use has to follow.
  const bool configured_is_defined = r->defined == r->address;
  // The mark comes from fill_adapter_in_grp. Only a member listed under its defined address has to
  // be renamed in the group, and only if this node still has its place there.
  if (in_grp == DEFINED_IN_GROUP) {
    if (!configured_is_defined) inconsistent("implement_address_change", offset, node, 1);
    if (is_there_local_enabled_adapter_after_refresh(offset)) {
      GSid_t find{{old, 0}}, by{{new_address, 0}};
      replace_adapter_in_GSid_array(w.my_group, find, by);
      if (is_local(node)) w.my_id.w[0] = new_address;
    }
  }
  if (in_grp == DEFINED_IN_GROUP || in_grp == CONFIG_IN_GROUP) s.must_resort = 1;
  r->defined = new_address;
  if (configured_is_defined) {
    r->address = new_address;
    if (is_local(node)) w.my_id.w[0] = new_address;
  }
  // The array still lists the entry under the old defined address, so the search uses the value
  // saved above.
  if (config_entry* c = config_array_find_defined(w.my_config, old)) {
    c->defined = new_address;
    if (configured_is_defined) c->address = new_address;
  }
}

void ConfigurationRefresh::implement_address_change_in_new_networks(int node, int offset, std::uint32_t new_address) {
  // An added network is installed straight into the live state, so its records are changed there
  // and not in a working copy. The rule for the two addresses is the same as above, but there is
  // no group to adjust yet.
  server_state& s = engine_.state_for_update(offset);
  ccst_node* r = nullptr;
  if (is_local(node)) {
    r = &s.myself;
  } else {
    // last_node is the index of the last record and not a count, hence the inclusive bound.
    for (int i = 0; i <= s.all_nodes.last_node; ++i)
      if (s.all_nodes.node[i].number == node) r = &s.all_nodes.node[i];
  }
  if (r == nullptr) {
    inconsistent("implement_address_change_in_new_networks", offset, node, 0);
    return;
  }
  pulsar_imsg(715, refresh_prog(), static_cast<long>(offset), refresh_address_text(r->defined).c_str(),
              refresh_address_text(new_address).c_str());
  const bool configured_is_defined = r->defined == r->address;
  r->defined = new_address;
  if (configured_is_defined) {
    r->address = new_address;
    if (is_local(node)) s.my_id.w[0] = new_address;
  }
}

// Must come after handle_adapter_slides: a slide overwrites the working record with the source
// record, which still has the old address and would undo a change made earlier.
void ConfigurationRefresh::handle_address_changes() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!old_in_use_[o] || maps_.is_old_network_deleted(o, true)) continue;
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      const refr_adapter& e = *current_configuration.at(o, i);
      // Added and replaced adapters are left out because they receive their new address when their
      // record is created.
      if (!((e.flag == REFR_SAME || e.flag == REFR_SLID) && e.change_flag)) continue;
      const refr_adapter* n = new_config_old_offset.by_node(o, e.node_number);
      if (n == nullptr) {
        inconsistent("handle_address_changes", o, e.node_number, 0);
        continue;
      }
      implement_address_change(e.node_number, o, e.adapter_in_grp, n->addr);
    }
  }
}

// ---- Client adapter numbers -----------------------------------------------------------------

std::uint32_t ConfigurationRefresh::real_adapter_number(int offset_of_record, int node, bool& found) {
  // Finds the number under which clients currently know the adapter, by the address in use in the
  // live record. It can differ from the number computed from node and offset. found tells whether
  // the value was really read from the client table; otherwise the computed number is returned and
  // callers make no correction.
  found = false;
  ccst_node* r = lookup_node_t_by_node(offset_of_record, node);
  AdapterTable* table = services_.client_adapters();
  // Without a client table there is nothing to compare with, so this is tested before a missing
  // record is treated as an inconsistency.
  if (table == nullptr) return natural_number(node, offset_of_record);
  if (r == nullptr) {
    inconsistent("lookup_node_t_by_node(offset, node) != NULL", offset_of_record, node, 0);
    return natural_number(node, offset_of_record);
  }
  const std::uint32_t idx = table->index_by_address(r->address);
  adapter_table_entry te{};
  if (idx == kNoAdapterIndex || !table->entry(idx, te)) {
    inconsistent("client adapter entry of the record's address", offset_of_record, node, 0);
    return natural_number(node, offset_of_record);
  }
  found = true;
  return te.adapter_number;
}

void ConfigurationRefresh::carry_client_entry(std::uint32_t real, std::uint32_t new_number, std::uint32_t new_address,
                                              bool readdress) {
  // Builds the entry for the new client table from the old one found under real. from_index links
  // it to that old entry. The old address is kept unless readdress is set. Without an old entry
  // only the number and address are filled in and no link is set.
  client_adapter_record rec;
  rec.adapter_number = new_number;
  AdapterTable* table = services_.client_adapters();
  adapter_table_entry te{};
  const std::uint32_t idx = table != nullptr ? table->index_by_adap_no(real) : kNoAdapterIndex;
  if (idx != kNoAdapterIndex && table->entry(idx, te)) {
    rec.address = readdress ? new_address : te.address;
    copy_node_text(rec.type, te.type, sizeof rec.type);
    rec.from_index = idx;
  } else {
    rec.address = new_address;
  }
  // A number beyond the set is mapped to its size, which fails both tests below, so such a record
  // is appended without a check for duplicates.
  const std::size_t slot = new_number < new_mon_set_.size() ? new_number : new_mon_set_.size();
  // Each number within the set appears once in the list: a second record for it overwrites the
  // first.
  if (slot < new_mon_set_.size() && new_mon_set_[slot]) {
    for (client_adapter_record& r : new_mon_adapters_)
      if (r.adapter_number == new_number) r = rec;
    return;
  }
  if (slot < new_mon_set_.size()) new_mon_set_[slot] = true;
  new_mon_adapters_.push_back(rec);
}

void ConfigurationRefresh::add_client_entry(const refr_adapter& a, std::uint32_t number) {
  // For an adapter that is new to clients: number, address and type come from the configuration,
  // and no link to an old entry is set. Duplicate numbers are handled as in carry_client_entry.
  client_adapter_record rec;
  rec.adapter_number = number;
  rec.address = a.addr;
  copy_node_text(rec.type, a.type, sizeof rec.type);
  if (number < new_mon_set_.size() && new_mon_set_[number]) {
    for (client_adapter_record& r : new_mon_adapters_)
      if (r.adapter_number == number) r = rec;
    return;
  }
  if (number < new_mon_set_.size()) new_mon_set_[number] = true;
  new_mon_adapters_.push_back(rec);
}

// Gives every adapter that stays in a kept network its client number for the new offsets. Deleted
// adapters get no entry, and added or replaced ones are entered through add_client_entry. It has
// to follow handle_address_changes, because the configuration entries at the end are searched by
// the new address.
void ConfigurationRefresh::implement_adapter_number_changes() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!was_old_network_defined(old_netname_, o)) continue;
    const int new_o = maps_.new_offset_of_old_network(o);
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      const refr_adapter& e = *current_configuration.at(o, i);
      if (e.flag == REFR_DELETED || e.flag == REFR_ADDED || e.flag == REFR_REPLACED) continue;
      if (e.flag == REFR_NOT_FOUND || new_o < 0) {
        if (e.flag == REFR_NOT_FOUND) inconsistent("implement_adapter_number_changes", o, e.node_number, 0);
        continue;
      }
      const int node = e.node_number;
      // The live tables still hold a slid adapter under its source offset, so the lookups have to
      // start there.
      const int src = e.flag == REFR_SLID ? e.slid_from_offset : o;
      const std::uint32_t natural = natural_number(node, src);
      bool found = false;
      const std::uint32_t real = real_adapter_number(src, node, found);
      std::uint32_t number = natural_number(node, new_o);
      // A number that differs from the computed one belongs to offset w, and the new number
      // follows w instead of o. Were kMaxNetworks 16, node 3 at offset 1 would compute 49. If
      // clients know it as 50, then w = 2, and if network 2 moves to offset 4, the new number is 3
      // * 16 + 4 = 52.
      if (found && real != natural) {
        int w = static_cast<int>(real % kMaxNetworks);
        const refr_adapter* we = current_configuration.by_node(w, node);
        if (we == nullptr) {
          inconsistent("implement_adapter_number_changes", o, node, w);
        } else if (adapter_config_t_is_adapter_deleted(*we)) {
          // The adapter whose number was borrowed is gone, so there is nothing to follow and the
          // number computed for o's new offset stands.
          pulsar_imsg(723, refresh_prog(), static_cast<long>(o), static_cast<long>(natural), static_cast<long>(real),
                      static_cast<long>(number));
        } else {
          bool new_network = false;
          // The adapter at w slid itself, so its number goes along to its destination.
          if (we->slid_src_flag) {
            new_network = we->slid_to_new_network;
            w = we->slid_to_offset;
          }
          // For a new network the destination is already a new offset and must not be mapped
          // again. The other destinations are old offsets. With no valid target the default number
          // remains.
          const int target = new_network ? w : maps_.new_offset_of_old_network(w);
          if (target >= 0) number = natural_number(node, target);
        }
      }
      const refr_adapter* n = new_config_old_offset.by_node(o, node);
      ccst_node* r = lookup_node_t_by_node(src, node);
      // The record here is the live one, so it still shows the addresses from before the change.
      // Clients get the new address only if the adapter was in use under its defined one.
      const bool readdress = e.change_flag && n != nullptr && r != nullptr && r->address == r->defined;
      carry_client_entry(real, number, readdress ? n->addr : (r != nullptr ? r->address : e.addr), readdress);
      if (work_[o]) {
        const std::uint32_t addr = n != nullptr ? n->addr : e.addr;
        // Entries with a changed address are already listed under the new one, so the address from
        // the new configuration is preferred for the match.
        for (int k = 0; k < config_array_count(work_[o]->my_config); ++k) {
          config_entry& c = work_[o]->my_config.node[k];
          if (c.address == addr || c.defined == addr) c.adapter = number;
        }
      }
    }
  }
}

// ---- Added adapters and networks ---------------------------------------------------------------

void ConfigurationRefresh::handle_added_adapters() {
  // Puts new and replacement adapters into the working copies. A remote adapter gets only a record
  // and a client entry, without being placed in the group. The own adapter is set to start with an
  // empty group and to issue a local join.
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!old_in_use_[o] || maps_.is_old_network_deleted(o, true) || !work_[o]) continue;
    server_state& s = engine_.state_for_update(o);
    working_copy& w = *work_[o];
    const int new_o = maps_.new_offset_of_old_network(o);
    for (int i = 0; i < current_configuration.entries(o); ++i) {
      const refr_adapter& e = *current_configuration.at(o, i);
      // An added entry whose predecessor slid away was already dealt with in
      // handle_adapter_slides.
      if (!((e.flag == REFR_ADDED || e.flag == REFR_REPLACED) && !e.slid_src_flag)) continue;
      const refr_adapter* n = new_config_old_offset.by_node(o, e.node_number);
      if (n == nullptr) {
        inconsistent("handle_added_adapters", o, e.node_number, 0);
        continue;
      }
      pulsar_imsg(721, refresh_prog(), static_cast<long>(o), refresh_address_text(n->addr).c_str(),
                  static_cast<long>(n->node_number), static_cast<long>(new_o));
      add_client_entry(*n, natural_number(n->node_number, new_o));
      if (is_local(n->node_number)) {
        w.myself = node_of(*n);
        s.must_initialize = 1;
        s.must_issue_local_join = 1;
        s.saved_adapter_control = s.saved_adapter_enabled = s.saved_send_receive_enabled = 1;
        clear_GSid_array(w.my_group);
        w.my_id.w[0] = n->addr;
      } else if (static_cast<int>(w.all_nodes.size()) < max_entries_) {
        w.all_nodes.push_back(node_of(*n));
      } else {
        inconsistent("all_nodes.last_node < max_entries", o, n->node_number, static_cast<int>(w.all_nodes.size()));
      }
    }
  }
}

void ConfigurationRefresh::slide_networks() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  // Offsets of deleted networks are released before the moves, since a surviving network may be
  // headed for one of them. This relies on the marks that handle_deleted_networks sets.
  for (int o = 0; o < kMaxNetworks; ++o)
    if (maps_.is_original_network_deleted[o] && v.table->is_entry_allocated(o)) engine_.deallocate_offset(o);
  // One slot more than there can be moves leaves room for the closing pair of -1. The moves are
  // handed over together in one call, so a network whose target is still occupied by another
  // moving one can be described in the same list.
  server_state_offset_pair pairs[kMaxNetworks + 1];
  int count = 0;
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!old_in_use_[o] || maps_.is_old_network_deleted(o, true)) continue;
    const int n = maps_.new_offset_of_old_network(o);
    if (n < 0 || n == o) continue;
    pulsar_imsg(722, refresh_prog(), static_cast<long>(o), old_netname_[o], static_cast<long>(o),
                static_cast<long>(n));
    pairs[count++] = server_state_offset_pair{o, n};
  }
  pairs[count] = server_state_offset_pair{-1, -1};
  if (count > 0) engine_.move_offsets(pairs);
}

void ConfigurationRefresh::handle_added_networks() {
  // Has to run after slide_networks: the offset for the new network must be free, and the records
  // of adapters that slid in are looked up where their source network now lives. The first loop
  // gathers the records for the installation, the second sets flags and client numbers on the
  // installed state.
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  for (int n = 0; n < kMaxNetworks; ++n) {
    if (!is_new_network_added(maps_, pending_->netname, n)) continue;
    pulsar_imsg(718, refresh_prog(), static_cast<long>(n), pending_->netname[n], static_cast<long>(n));
    any_refresh_topology_change = true;

    // The records first: the network's own adapters and those that slid into it.
    NetworkConfig cfg;
    cfg.offset = n;
    cfg.netname = pending_->netname[n];
    cfg.nettype = pending_->nettype[n];
    cfg.myself.number = my_node_;
    // The unknown address stands for no own adapter in this network. It is overwritten if one of
    // the entries is the own node; otherwise no subnet mask is asked for.
    cfg.myself.defined = cfg.myself.address = UNKNOWN_IP_ADDR;
    const refr_adapter* first = new_configuration.at(n, 0);
    // The network is taken as non-IP if its first adapter has a device name. Without entries it
    // counts as IP.
    cfg.non_ip = first != nullptr && first->devName[0] != '\0';
    cfg.enable_config = pending_->tunables.enable_ipat == 1 && !cfg.non_ip;
    cfg.broadcast_enabled = true;
    const ts_tunables& t = pending_->tunables;
    // A positive frequency from the command line takes precedence over the general one from the
    // tunables. The value for this offset is passed alongside it.
    cfg.tunables = offset_tunables{t.per_offset_frequency[n],
                                   command_line_frequency_ > 0 ? command_line_frequency_ : t.frequency,
                                   t.per_offset_sensitivity[n], t.sensitivity};
    for (int i = 0; i < GSid_array_count(pending_->service_list[n]); ++i)
      cfg.service_addresses.push_back(pending_->service_list[n].id[i].w[0]);
    for (int i = 0; i < new_configuration.entries(n); ++i) {
      const refr_adapter& e = *new_configuration.at(n, i);
      ccst_node rec{};
      if (e.flag == REFR_SAME) {
        rec = node_of(e);
      } else if (e.flag == REFR_SLID) {
        // slid_from_offset is an old offset, but the live state has already been moved, so it has
        // to be mapped first. The record is copied whole and still has the old address if that
        // changes.
        const int moved = maps_.new_offset_of_old_network(e.slid_from_offset);
        ccst_node* src = moved >= 0 ? lookup_node_t_by_node(moved, e.node_number) : nullptr;
        if (src == nullptr) {
          inconsistent("handle_added_networks", n, e.node_number, e.slid_from_offset);
          continue;
        }
        rec = *src;
      } else {
        continue;
      }
      if (is_local(e.node_number))
        cfg.myself = rec;
      else
        cfg.others.push_back(rec);
    }
    if (cfg.myself.address != UNKNOWN_IP_ADDR) cfg.subnet_mask = services_.local_subnet_mask(cfg.myself.address);
    if (!engine_.install_network(cfg)) {
      inconsistent("handle_added_networks", n, 0, 0);
      continue;
    }
    ccst_printf("handle_added_networks", cfg.enable_config ? "IPAT enabled on offset %d\n" : "IPAT disabled on offset %d\n",
                n);
    server_state& s = engine_.state_for_update(n);
    // Everything starts switched off, and the entries below switch on what the own adapter needs.
    // A network without an own adapter therefore stays disabled.
    v.adapter_force_disable[n] = v.adapter_control[n] = v.adapter_enabled[n] = 0;
    v.broadcast_enabled[n] = 1;
    s.saved_send_receive_enabled = 1;

    // Then what each entry means for the state and the client adapter table.
    for (int i = 0; i < new_configuration.entries(n); ++i) {
      const refr_adapter& e = *new_configuration.at(n, i);
      const bool own = is_local(e.node_number);
      if (e.flag == REFR_SAME) {
        // The own adapter belongs to the new network from the outset, so it starts normally and
        // reports its join.
        if (own) {
          s.must_initialize = s.must_issue_local_join = 1;
          v.adapter_control[n] = v.adapter_enabled[n] = 1;
        }
        add_client_entry(e, natural_number(e.node_number, n));
      } else if (e.flag == REFR_SLID) {
        const int f = e.slid_from_offset;
        const int moved = maps_.new_offset_of_old_network(f);
        if (moved < 0) continue;
        if (own) {
          v.adapter_control[n] = 1;
          s.saved_send_receive_enabled = engine_.state(moved).saved_send_receive_enabled;
          // If the own adapter was up in its source network, it starts here normally. Otherwise it
          // takes its own address as its id, stays disabled and has to bring itself up.
          if (e.from_in_group) {
            s.must_initialize = 1;
            v.adapter_enabled[n] = 1;
          } else {
            s.my_id.w[0] = s.myself.address;
            v.adapter_enabled[n] = 0;
            s.must_init_self_up = 1;
          }
        }
        // The adapter number: as for kept networks, with the slid-from offset.
        const std::uint32_t natural = natural_number(e.node_number, f);
        bool found = false;
        // The record is found at the moved offset, but the comparison uses the old offset f,
        // because the numbers clients hold were given out by the old offsets.
        const std::uint32_t real = real_adapter_number(moved, e.node_number, found);
        std::uint32_t number = natural_number(e.node_number, n);
        if (found && real != natural) {
          int w = static_cast<int>(real % kMaxNetworks);
          const refr_adapter* we = current_configuration.by_node(w, e.node_number);
          // If the adapter at w is deleted or has no entry, the number computed for this network
          // stays in force.
          if (we != nullptr && adapter_config_t_is_adapter_deleted(*we)) {
            pulsar_imsg(723, refresh_prog(), static_cast<long>(n), static_cast<long>(natural), static_cast<long>(real),
                        static_cast<long>(number));
          } else if (we != nullptr) {
            bool new_network = false;
            if (we->slid_src_flag) {
              new_network = we->slid_to_new_network;
              w = we->slid_to_offset;
            }
            const int target = new_network ? w : maps_.new_offset_of_old_network(w);
            if (target >= 0) number = natural_number(e.node_number, target);
          }
        }
        ccst_node* r = lookup_node_t_by_node(n, e.node_number);
        // The installed record was copied from the source and still shows the old addresses, so it
        // can be tested as in the kept networks.
        const bool readdress = e.change_flag && r != nullptr && r->address == r->defined;
        carry_client_entry(real, number, readdress ? e.addr : (r != nullptr ? r->address : e.addr), readdress);
        // The record came over with its old address. Only now is it given the new one, together
        // with the own id if it is this node's adapter.
        if (e.change_flag) implement_address_change_in_new_networks(e.node_number, n, e.addr);
      }
    }
  }
}
