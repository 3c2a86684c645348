// Applying a new machines list: the pass that rebuilds the per-network state, its
// working copies, the group changes and the wrap-up, and the end of the grace period.
#include <cstring>
#include <vector>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/group_ring.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/protocol_version.h"
#include "pulsard/refresh/adapter_matching.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/refresh/refresh_lock.h"
#include "pulsard/refresh/refresh_text.h"
#include "pulsard/refresh/working_copy.h"

// Loads both lists under their own offsets and clears the results of the previous refresh. The
// table of the new list under old offsets is only emptied here, since it cannot be filled before
// the offset maps are known. The use and IP marks are copied from the engine because later steps
// still ask about the old offsets when the states may already stand for new ones.
void ConfigurationRefresh::prepare_tables() {
  maps_.reset();
  any_refresh_topology_change = any_network_added_deleted = any_adapter_slide = false;
  current_configuration.load(in_force_->configuration, kMaxNetworks);
  new_configuration.load(pending_->configuration, kMaxNetworks);
  new_config_old_offset.init();
  std::memcpy(old_netname_, in_force_->netname, sizeof old_netname_);
  for (int o = 0; o < kMaxNetworks; ++o) {
    const server_state& s = engine_.state(o);
    old_in_use_[o] = s.in_use != 0;
    old_is_ip_[o] = s.nonIpFlag == 0;
  }
}

// Must run after maps_.fill_old_offsets, as prepare_tables leaves the maps reset. A new network
// without an old offset is skipped and stays only in new_configuration.
void ConfigurationRefresh::fill_new_config_old_offsets() {
  for (int n = 0; n < kMaxNetworks; ++n) {
    const int o = maps_.old_offset_of_new_network(n);
    if (o >= 0) new_config_old_offset.copy_offset(new_configuration, n, o);
  }
}

// The range test comes first because o indexes the array.
bool ConfigurationRefresh::old_in_use(int o) const { return offset_maps::valid(o) && old_in_use_[o]; }

// Takes the copies that restore_data_struct_for_refresh later installs by new offset. An old
// offset not in use gets no working copy, so work_ is null there and users must check it.
void ConfigurationRefresh::save_data_struct_for_refresh() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  new_mon_adapters_.clear();
  new_mon_adapters_.reserve(new_configuration.total_entries());
  new_mon_set_.assign(static_cast<std::size_t>(kNodeCount) * kMaxNetworks, false);
  // The largest old network plus the largest new one bounds what a network can hold while old and
  // added adapters stand side by side: 10 and 12 entries give room for 22.
  max_entries_ = new_configuration.max_entries_in_one_offset() + current_configuration.max_entries_in_one_offset();
  for (int o = 0; o < kMaxNetworks; ++o) {
    work_[o].reset();
    slide_dissolve_group_[o].reset();
    new_added_slide_join_group_[o] = nullptr;
    rebuild_nct_row_[o] = false;
    if (!old_in_use_[o]) continue;
    server_state& s = engine_.state_for_update(o);
    auto w = std::make_unique<working_copy>();
    copy_GSid_array(s.my_group, w->my_group);
    clear_GSid_array(w->added_slide_join_group);
    w->my_id = s.my_id;
    w->all_nodes.reserve(static_cast<std::size_t>(max_entries_));
    // last_node is the index of the last record, not a count, so the loop includes it, and an
    // empty table with -1 copies nothing.
    for (int i = 0; i <= s.all_nodes.last_node && s.all_nodes.node != nullptr; ++i)
      w->all_nodes.push_back(s.all_nodes.node[i]);
    w->myself = s.myself;
    w->my_config = s.my_config;
    work_[o] = std::move(w);
    slide_dissolve_group_[o] = std::make_unique<GSid_array>();
    clear_GSid_array(*slide_dissolve_group_[o]);
    rebuild_nct_row_[o] = true;
    // The flags are saved in the server state and not in the working copy;
    // restore_data_struct_for_refresh reads them back from the state it finds at the new offset.
    s.saved_adapter_force_disable = v.adapter_force_disable[o];
    s.saved_adapter_control = v.adapter_control[o];
    s.saved_adapter_enabled = v.adapter_enabled[o];
    s.saved_send_receive_enabled = v.send_receive_enabled[o];
    s.saved_broadcast_enabled = v.broadcast_enabled[o];
  }
}

// Compares offset with offset without using the maps. That is meaningful because do_refresh asks
// only when no network was added, deleted or slid, as each of these has already set the topology
// change.
bool ConfigurationRefresh::any_net_parameters_change() const {
  for (int o = 0; o < kMaxNetworks; ++o)
    if (std::strncmp(in_force_->netparameters[o], pending_->netparameters[o], kNetParametersLen) != 0) return true;
  return false;
}

bool ConfigurationRefresh::any_nim_pathname_change() const {
  for (int o = 0; o < kMaxNetworks; ++o)
    if (std::strncmp(in_force_->nim_pathname[o], pending_->nim_pathname[o], kNimPathnameLen) != 0) return true;
  // The switches are compared as truth values, so 1 against 2 is no change.
  for (int o = 0; o < kMaxNetworks; ++o)
    if ((in_force_->net_src_routing_enabled[o] != 0) != (pending_->net_src_routing_enabled[o] != 0)) return true;
  for (int o = 0; o < kMaxNetworks; ++o)
    if ((in_force_->net_broadcast_enabled[o] != 0) != (pending_->net_broadcast_enabled[o] != 0)) return true;
  return false;
}

// Compares the pending list with the addresses the engine uses now, in order, so the same
// addresses in another order count as a change. Only the first word of an id is compared, because
// refresh_wrap_up builds the second one locally.
bool ConfigurationRefresh::any_service_address_change() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    const GSid_array& live = engine_.state(o).service_list;
    const GSid_array& next = pending_->service_list[o];
    const int n = GSid_array_count(live);
    if (n != GSid_array_count(next)) return true;
    for (int i = 0; i < n; ++i)
      if (live.id[i].w[0] != next.id[i].w[0]) return true;
  }
  return false;
}

bool ConfigurationRefresh::nim_tables_differ() const {
  return !(in_force_->nim_types == pending_->nim_types) || !(in_force_->nim_locals == pending_->nim_locals);
}

// At start-up the priority and the pinning are applied unconditionally; a refresh applies them
// only when they differ from the remembered values, which are updated afterwards. A log length of
// -1 leaves the present limit alone. With is_refresh set, a list must be pending.
void ConfigurationRefresh::incorporate_tunables(bool is_refresh) {
  const ts_tunables& t = (is_refresh ? *pending_ : *in_force_).tunables;
  if (!is_refresh || t.fixed_priority != previous_fixed_priority_) services_.apply_fixed_priority(t.fixed_priority);
  previous_fixed_priority_ = t.fixed_priority;
  if (t.log_length != -1) services_.set_max_log_length(t.log_length);
  if (!is_refresh || t.pinRequest != previous_pin_request_) services_.apply_pinning(t.pinRequest);
  previous_pin_request_ = t.pinRequest;
}

// Runs after restore_data_struct_for_refresh, because the timing is computed from last_node of the
// rebuilt node table and the offsets are those of the new list.
void ConfigurationRefresh::apply_offset_tunables() {
  const ts_tunables& t = pending_->tunables;
  const int frequency = command_line_frequency_ > 0 ? command_line_frequency_ : t.frequency;
  const EngineSettings& es = engine_.settings();
  std::vector<const offset_timing*> configured;
  for (int n = 0; n < kMaxNetworks; ++n) {
    if (pending_->netname[n][0] == '\0') continue;
    server_state& s = engine_.state_for_update(n);
    if (!s.in_use) continue;
    per_offset_tunables(s, offset_tunables{t.per_offset_frequency[n], frequency, t.per_offset_sensitivity[n],
                                           t.sensitivity},
                        es.default_fibrillate, s.all_nodes.last_node, es.Tunstable_interval_global);
    // The fresh values are first taken as those of this daemon's own version. When the adjustment
    // to the CurrentVersion of the offset reports a change, the intervals and retry limits that
    // depend on the send interval are computed again.
    s.PreviousVersion = kDaemonVersion;
    if (adjust_Thbeat_send_interval(s, s.PreviousVersion, s.CurrentVersion)) {
      adjust_per_offset_time_intervals(s, s.all_nodes.last_node, es.Tunstable_interval_global);
      adjust_per_offset_retry_limits(s);
      s.PreviousVersion = s.CurrentVersion;
    }
    print_per_offset_tunables(n, s);
    configured.push_back(&s);
  }
  daemonwide_timing& dw = *engine_.refresh_access().intervals;
  // The daemon-wide intervals come last because they are derived from the timing of all the
  // offsets collected above.
  adjust_daemonwide_time_intervals(dw, configured, es.default_fibrillate, dw.ext_dms_expire_sec);
}

// Takes the waiting list through matching, the rebuild of the per-network state and the start of
// the grace period; without a waiting list it does nothing. The numbered steps depend on their
// order: matching needs the offset maps, the handlers need the flags from matching, and the
// wrap-up needs the restored state and the list that is still pending.
void ConfigurationRefresh::do_refresh() {
  if (!pending_) return;
  EngineScope scope(engine_);
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  const int saved_offset = engine_.current_offset();

  // 1, 2. The quiescent state ends.
  is_executing_refresh_ = true;
  pulsar_imsg(716, refresh_prog(), static_cast<long>(saved_offset));
  stop_deadline(*v.Trefresh);
  stop_deadline(Trefresh_quiesce);
  stop_deadline(Trefresh_propagate);
  is_in_quiesce_state_ = false;

  // 3. The grace period of an earlier refresh ends first.
  if (services_.is_in_grace_period()) services_.deactivate_grace_period();
  // The earlier refresh must finish first, because restore_data_struct_for_refresh overwrites the
  // dissolve lists by new offset and their members would then never be told. The test covers a
  // grace period that the call above may already have ended.
  if (is_in_refresh_grace_period()) reset_refresh_grace_period();

  // 4, 5.
  if (no_quiesce_mode_) engine_.cancel_protocols();
  if (pending_->security_error_at_refresh) {
    Hb_FFDC_Id fid{};
    std::string user = user_log_path();
    print_errlog_fields(__FILE__, __LINE__, kRefreshVersion, TS_SECMODE_ER, 1, fid, nullptr, {{100, user.c_str()}});
    print_error("do_refresh", 240, refresh_prog(), static_cast<long>(saved_offset), fid);
    is_executing_refresh_ = false;
    services_.exit_daemon(-1);
    // Without an exit (tests) the waiting list is dropped and the list in force kept.
    pending_.reset();
    return;
  }

  // 6 .. 9. Offset maps, working copies, adapter flags and their groups.
  prepare_tables();
  // The maps come from the names alone and are needed by everything that follows. The group marks
  // are made after the flags, since compute_from_in_group reads both.
  maps_.fill_old_offsets(old_netname_, pending_->netname);
  save_data_struct_for_refresh();
  fill_new_config_old_offsets();
  // The members are set by position. The old and the new names have the same type, as have the
  // three tables, so an exchange would compile and reverse the comparison.
  adapter_matching m{current_configuration, new_config_old_offset, new_configuration, maps_, old_netname_,
                     pending_->netname, old_in_use_, old_is_ip_, reader_.is_migration_refresh};
  m.fill_adapter_config_t_flag();
  any_refresh_topology_change = m.any_refresh_topology_change;
  any_adapter_slide = m.any_adapter_slide;
  fill_adapter_in_grp();
  m.compute_from_in_group();

  // 10. Clients learn of the adapters that slides take out of groups.
  if (any_adapter_slide) issue_adapter_slide_events();

  // 11. What changes the topology.
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (maps_.is_old_network_deleted(o, old_in_use_[o])) any_refresh_topology_change = any_network_added_deleted = true;
    if (is_new_network_added(maps_, pending_->netname, o)) any_refresh_topology_change = any_network_added_deleted = true;
    // The offset is known to be in use at this point, so true is passed for that argument. A
    // network that is kept but moves to another offset changes the topology as well.
    if (old_in_use_[o] && !maps_.is_old_network_deleted(o, true) && maps_.has_old_network_slid(o))
      any_refresh_topology_change = true;
  }
  if (!any_refresh_topology_change && any_net_parameters_change()) any_refresh_topology_change = true;
  if (!any_refresh_topology_change && any_nim_pathname_change()) any_refresh_topology_change = true;
  if (!any_refresh_topology_change && nim_tables_differ()) any_refresh_topology_change = true;
  if (!any_refresh_topology_change && any_service_address_change()) any_refresh_topology_change = true;
  // A changed LE mode counts even when both lists are otherwise equal, because
  // handle_group_changes then sorts every enabled group again.
  if (pending_LE_mode_ != in_force_LE_mode_) any_refresh_topology_change = true;

  // 12.
  if (any_refresh_topology_change) services_.shutdown_modules();

  // 13, 14. The per-network state, under the refresh lock.
  am_group_refresh_lock();
  // Removals come first, then slides and address changes, then additions.
  // restore_data_struct_for_refresh closes the sequence because it installs the working copies; a
  // change made to a copy after it would be lost when deallocate_refresh drops them.
  handle_deleted_networks();
  handle_deleted_adapters();
  if (any_adapter_slide) handle_adapter_slides();
  handle_address_changes();
  implement_adapter_number_changes();
  handle_added_adapters();
  slide_networks();
  handle_added_networks();
  restore_data_struct_for_refresh();

  // 15 .. 17. Tunables.
  incorporate_tunables(true);
  apply_offset_tunables();

  // 18. The grace period.
  const timeval grace = no_quiesce_mode_ ? timeval{10, 0} : quiesce_interval();
  // When the services keep no daemon-wide grace period, the start and the length are kept here,
  // and own_grace_period_running answers from the start time.
  if (!services_.set_grace_period(grace)) {
    Tgrace_own_ = now();
    Tgrace_own_interval_ = grace;
  }
  is_in_refresh_grace_period_ = true;

  // 19.
  if (any_refresh_topology_change) {
    handle_group_changes();
    refresh_wrap_up();
    // The service log shows every group as it stands at its offset after the refresh.
    for (int o = 0; o < static_cast<int>(*v.offsets_in_use); ++o)
      if (engine_.state(o).in_use && v.adapter_enabled[o]) engine_.state_for_update(o).changed = 1;
  } else {
    services_.restart_heartbeating();
  }

  // 20.
  deallocate_refresh();
  // Only now may the pending list become the one in force: the wrap-up still reads its service
  // addresses, and the group changes compare both LE modes.
  finish_refresh();
  am_group_refresh_unlock();
  check_if_no_local_adapter();
  services_.configuration_applied();
  is_executing_refresh_ = false;
  reader_.is_migration_refresh = false;
  // The new list may use fewer offsets. A saved offset 5 with only 4 in use falls back to 0.
  engine_.set_current_offset(saved_offset < static_cast<int>(*v.offsets_in_use) ? saved_offset : 0);
  if (deferred_request_) {
    // Cleared before the call, so that a request deferred again during it is not lost.
    deferred_request_ = false;
    request_refresh();
  }
}

// The move destroys the former list and leaves pending_ null, so all comparisons of the two lists
// must be over, and another do_refresh returns at once. The new list object itself stays where it
// is, so pointers into it remain valid.
void ConfigurationRefresh::finish_refresh() {
  // The list just applied is the one in force (the staging area shows it already).
  in_force_ = std::move(pending_);
  in_force_LE_mode_ = pending_LE_mode_;
}

// Installs the results of the handlers under the new offsets and then switches the configuration
// id. Without a topology change the client table, the node table and the configured nodes are left
// alone, but the working copies, flags, names and the staging area are still taken over.
void ConfigurationRefresh::restore_data_struct_for_refresh() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  const bool topo = any_refresh_topology_change;

  // 1, 2. The client adapter table, whole-network interests, the node table.
  if (topo) {
    services_.replace_client_adapters(new_mon_adapters_);
    // Indexed by old offset, with -1 for a deleted network. If offset 1 of three networks is
    // deleted and offset 2 moves to 1, the table begins 0, -1, 1.
    int remap[kMaxNetworks];
    for (int o = 0; o < kMaxNetworks; ++o)
      remap[o] = maps_.is_old_network_deleted(o, old_in_use_[o]) ? -1 : maps_.new_offset_of_old_network(o);
    services_.remap_network_interests(remap);
    *v.offsets_in_use = static_cast<unsigned>(pending_->offsets_in_use);
  }

  // 3. Every new offset takes its working copies.
  std::vector<int> rows_to_set;
  for (int n = 0; n < kMaxNetworks; ++n) {
    server_state& s = engine_.state_for_update(n);
    const bool named = pending_->netname[n][0] != '\0';
    // An offset without a name or not in use must not look enabled to the loops that go by
    // adapter_enabled.
    if (!named || !s.in_use) {
      v.adapter_enabled[n] = v.adapter_control[n] = 0;
    } else if (!is_new_network_added(maps_, pending_->netname, n)) {
      const int o = maps_.old_offset_of_new_network(n);
      working_copy* w = o >= 0 ? work_[o].get() : nullptr;
      if (w != nullptr) {
        copy_GSid_array(w->my_group, s.my_group);
        copy_GSid_array(w->my_group, s.last_group);
        // Points into the working copy, so it is valid only until deallocate_refresh drops the
        // copies.
        new_added_slide_join_group_[n] = &w->added_slide_join_group;
        // The dissolve list is moved out because it must outlive the working copies:
        // reset_refresh_grace_period reads it when the grace period ends.
        new_slide_dissolve_group_[n] = std::move(slide_dissolve_group_[o]);
        s.my_id = w->my_id;
        // The array gets room for at least one record even when both lists are empty, and its
        // unused records are zeroed. The server state owns it from here on and the array it held
        // before is freed. An empty table ends with last_node at -1.
        const int cap = max_entries_ > 0 ? max_entries_ : 1;
        auto* nodes = new ccst_node[static_cast<std::size_t>(cap)]{};
        const int count = std::min(static_cast<int>(w->all_nodes.size()), cap);
        for (int i = 0; i < count; ++i) nodes[i] = w->all_nodes[static_cast<std::size_t>(i)];
        delete[] s.all_nodes.node;
        s.all_nodes.node = nodes;
        s.all_nodes.capacity = cap;
        s.all_nodes.last_node = count - 1;
        s.myself = w->myself;
        // A topology change has shut the modules down by now, so the pointer carried over in the
        // copy is dropped.
        if (topo) s.myself.objectPointer = nullptr;
        s.my_config = w->my_config;
        s.my_new_config = w->my_config;
      }
      node_t_hash_queues_rebuild(s, pending_->netname[n]);
      // The rows are only noted here, because rebuilding the connectivity table comes later.
      // Groups to be sorted again are left to handle_group_changes, which sets their rows itself,
      // and groups to be initialized start anew in refresh_wrap_up.
      if (topo && o >= 0 && rebuild_nct_row_[o] && s.saved_adapter_enabled && !s.must_resort && !s.must_initialize)
        rows_to_set.push_back(n);
      v.adapter_force_disable[n] = s.saved_adapter_force_disable;
      v.adapter_control[n] = s.saved_adapter_control;
      v.adapter_enabled[n] = s.saved_adapter_enabled;
      v.send_receive_enabled[n] = s.saved_send_receive_enabled;
      v.broadcast_enabled[n] = s.saved_broadcast_enabled;
    } else {
      // An added network has no working copy. It takes only the send and receive flag here and
      // keeps its other adapter flags as they stand.
      v.send_receive_enabled[n] = s.saved_send_receive_enabled;
      node_t_hash_queues_rebuild(s, pending_->netname[n]);
    }
    v.netname[n] = pending_->netname[n];
    v.nettype[n] = pending_->nettype[n];
    v.net_broadcast_enabled[n] = pending_->net_broadcast_enabled[n] ? Hb_True : Hb_False;
  }

  // 2. The node connectivity table for the new list's nodes and offsets (built from
  // the per-offset state, so after it took its working copies), then the local
  // group's rows of the networks that kept their groups.
  if (topo) {
    services_.rebuild_node_connectivity(pending_->refresh_nodes_map, static_cast<unsigned>(pending_->offsets_in_use));
    for (int n : rows_to_set) {
      engine_.set_current_offset(n);
      services_.set_current_node_connections(n);
    }
  }

  // 4. Configured nodes.
  if (topo) {
    for (int node = 0; node < kNodeCount; ++node) {
      // Only differences are reported, so a node in both lists causes no call. The old bitmap must
      // stay until the loop ends.
      const bool now_in = node_is_in_bitmap(node, pending_->refresh_nodes_map);
      const bool was_in = node_is_in_bitmap(node, configured_nodes_bitmap_);
      if (now_in && !was_in) services_.node_configuration_changed(node, true);
      if (!now_in && was_in) services_.node_configuration_changed(node, false);
    }
    configured_nodes_bitmap_ = pending_->refresh_nodes_map;
  }

  // 5. The staging area shows the new list from here on (module tables, names and
  // programs for the modules the wrap-up starts).
  copy_machines_config(*pending_, staging_);

  // 6. Clients learn of the new configuration.
  if (topo) services_.update_monitoring();

  // 7. The new instance; packets under the id that was in force stay accepted through
  // the grace period.
  const unsigned long new_id = pending_machinesIdTmp_ != 0 ? pending_machinesIdTmp_ : reader_.machinesId;
  // The id in force is read before it is overwritten. With 100 in force and 200 pending,
  // machinesId becomes 200 and machinesIdTmp 100 until grace_period_ended makes both 200. A
  // pending id of 0 keeps 100 in both.
  const unsigned long old_id = reader_.machinesId;
  reader_.machinesInst = pending_->newInstance;
  reader_.machinesId = new_id;
  reader_.machinesIdTmp = old_id;
  engine_.set_configuration_instance(static_cast<std::uint32_t>(new_id), static_cast<std::uint32_t>(pending_->newInstance));
}

// Sorts the affected groups again and derives leader, neighbours and crown prince from the new
// order. Offsets marked must_initialize are passed over, because refresh_wrap_up starts them from
// the beginning.
void ConfigurationRefresh::handle_group_changes() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  const bool le_changed = pending_LE_mode_ != in_force_LE_mode_;
  for (int o = 0; o < kMaxNetworks; ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use || !v.adapter_enabled[o] || !(s.must_resort || le_changed) || s.must_initialize) continue;
    engine_.set_current_offset(o);
    // A member without a boot address came in a peer's list and is no longer in
    // the configuration: the group keeps its order rather than the daemon
    // stopping, and the next join leaves that member out.
    group_resort(s.my_group);
    copy_GSid_array(s.my_group, s.last_group);
    // last_stable_group follows only for a stable group; an unstable one keeps the last membership
    // that was stable.
    if (s.my_gstatus == Hb_Group_Stable) copy_GSid_array(s.my_group, s.last_stable_group);
    s.i_am_new_leader = 0;
    GSid_t new_leader{};
    if (!leader(s.my_group, new_leader)) continue;
    // The comparison needs the former leader, so my_leader is overwritten only further down.
    // i_am_new_leader is set only when this daemon takes over, not when it led before.
    if (!SAME(new_leader, s.my_leader)) {
      s.my_gid.w[0] = new_leader.w[0];
      if (SAME(new_leader, s.my_id)) {
        s.my_leader = new_leader;
        s.i_am_new_leader = 1;
        s.i_am_the_leader = 1;
        s.Tproclaim = now();
        if (s.my_gstatus == Hb_Group_Unstable) {
          s.Tunstable = now();
          pulsar_imsg(543, refresh_prog(), static_cast<long>(o));
        }
      }
    }
    // A daemon that led until now steps down and stops the leader's timers, so that it no longer
    // acts on them.
    if (s.i_am_the_leader && !SAME(new_leader, s.my_id)) {
      s.i_am_the_leader = 0;
      stop_deadline(s.Tunstable);
      stop_deadline(s.Tproclaim);
    }
    s.my_leader = new_leader;
    services_.set_current_node_connections(o);
    neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
    calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
    // The crown prince is the neighbour of the leader, so my_leader must already hold the new one.
    neighbor(s.my_group, s.my_leader, s.my_crown_prince);
    s.missing_heartbeats[0] = s.missing_heartbeats[1] = 0;
    s.changed = 1;
  }
}

// Runs after handle_group_changes and restarts what the new topology needs: service addresses,
// groups to initialize, join events, modules and the commits of leaders. It still needs the join
// lists and the must_ flags, which deallocate_refresh clears afterwards.
void ConfigurationRefresh::refresh_wrap_up() {
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  for (int o = 0; o < kMaxNetworks; ++o) engine_.state_for_update(o).disable_ping = 0;
  engine_.initialize_disable_ping();
  services_.reread_local_interfaces();

  for (int o = 0; o < static_cast<int>(*v.offsets_in_use); ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use) continue;
    engine_.set_current_offset(o);
    if (s.myself.address != UNKNOWN_IP_ADDR) {
      clear_GSid_array(s.service_list);
      const GSid_array& next = pending_->service_list[o];
      for (int i = 0; i < GSid_array_count(next); ++i)
        add_id_to_GSid_array(s.service_list,
                             GSid_t{{next.id[i].w[0], build_adapter_instance_number(0xDEADBEEF, s.maskbits)}});
    }
    // Initialization wins when both marks are set, since it starts the group anew and leaves
    // nothing to sort.
    if (s.must_resort && s.must_initialize) s.must_resort = 0;
    GSid_array* join_list = new_added_slide_join_group_[o];
    if (v.adapter_enabled[o] && s.nonIpFlag && s.must_resort) {
      s.must_resort = 0;
      s.must_initialize = 1;
      // Taking the own id off the list keeps it out of the Hb_Join event below; the local join
      // goes through initialize_state with ReEnabled instead of Init.
      s.must_issue_local_join = join_list != nullptr && remove_id_from_GSid_array(*join_list, s.my_id) ? 1 : 0;
    }
    if (s.must_initialize && v.adapter_enabled[o]) {
      clear_GSid_array(s.last_stable_group);
      engine_.initialize_state(s.must_issue_local_join ? ReEnabled : Init);
    }
    // The join event goes out before the new group, and only when ids are left on the list after
    // the own one was taken off.
    if (v.adapter_enabled[o] && join_list != nullptr && !GSid_array_is_empty(*join_list)) {
      services_.adapter_event(o, Hb_Join, *join_list);
      services_.adapter_event(o, Hb_New_Group, s.my_group);
    }
    const bool local = s.myself.address != UNKNOWN_IP_ADDR;
    // Covers adapters marked to come up by themselves and local ones that are under control but
    // not enabled. They stay disabled, count received messages from zero and are prepared for
    // pings.
    if (s.must_init_self_up || (local && !v.adapter_enabled[o] && v.adapter_control[o] == 1)) {
      v.adapter_enabled[o] = 0;
      s.received_messages = 0;
      engine_.prepare_disabled_adapter_for_pings();
      s.Tping = now();
    }
    if (local && v.adapter_enabled[o] && !s.must_initialize && !s.must_init_self_up) {
      engine_.set_broadcast_capable(o);
      engine_.update_proclaim(o);
    }
    if (v.adapter_enabled[o]) {
      s.adapter_maybe_down = 0;
      stop_deadline(s.Tunstable_quarantine);
    }
  }
  // Reset before the modules restart, so that no status from the former ones is left when the new
  // ones begin.
  for (int o = 0; o < kMaxNetworks; ++o) engine_.state_for_update(o).lastNetmonStatus = NMS_UNSET;

  // 3. New modules for the new topology.
  services_.restart_modules();

  // 4. Leaders whose membership changed commit it under a new group id.
  for (int o = 0; o < static_cast<int>(*v.offsets_in_use); ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use || !v.adapter_enabled[o] || !s.must_resort || !s.i_am_the_leader) continue;
    engine_.set_current_offset(o);
    // The id in use before the commit is kept, because the dissolve messages sent at the end of
    // the grace period must name the group the moved members still know.
    new_slide_gid_[o] = s.my_gid;
    engine_.new_group_id(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
    copy_GSid_array(s.my_group, s.my_new_group);
    engine_.send_ptc();
  }

  // 5.
  services_.publish_node_connectivity();
  engine_.disable_heartbeat_info();
}

// The join pointers refer into the working copies and are cleared with them. The must_ flags are
// cleared for all offsets, otherwise the next refresh would act on them again. The dissolve lists
// by new offset are kept on purpose until the grace period ends.
void ConfigurationRefresh::deallocate_refresh() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    new_added_slide_join_group_[o] = nullptr;
    work_[o].reset();
    rebuild_nct_row_[o] = false;
  }
  for (int o = 0; o < kMaxNetworks; ++o) {
    server_state& s = engine_.state_for_update(o);
    s.must_initialize = s.must_init_self_up = s.must_issue_local_join = s.must_resort = s.i_am_new_leader = 0;
  }
  new_mon_adapters_.clear();
  current_configuration.init();
  new_config_old_offset.init();
  new_configuration.init();
}

// A second call returns at once, because the mark is cleared before any work is done. Only leaders
// send, each to the members that slides took out of its group.
void ConfigurationRefresh::reset_refresh_grace_period() {
  if (!is_in_refresh_grace_period()) return;
  is_in_refresh_grace_period_ = false;
  stop_deadline(Tgrace_own_);
  EngineScope scope(engine_);
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  const int saved = engine_.current_offset();
  for (int o = 0; o < static_cast<int>(*v.offsets_in_use); ++o) {
    server_state& s = engine_.state_for_update(o);
    GSid_array* dissolve = new_slide_dissolve_group_[o].get();
    if (!s.in_use || !v.adapter_enabled[o] || !s.i_am_the_leader || dissolve == nullptr ||
        GSid_array_is_empty(*dissolve))
      continue;
    engine_.set_current_offset(o);
    for (int i = 0; i < GSid_array_count(*dissolve); ++i) {
      const GSid_t& member = dissolve->id[i];
      // A member that came back during the grace period must not be dissolved; the next test
      // spares one that is in the group just being committed.
      if (adapter_is_in_GSid_array(s.my_group, member)) continue;
      if (s.committing_leader && adapter_is_in_GSid_array(s.my_new_group, member)) continue;
      engine_.GSsend(s.my_id, new_slide_gid_[o], member, new_slide_gid_[o], DISSOLVE_GROUP, nullptr, 0,
                     Hb_Group_Unstable, kDaemonVersion);
    }
  }
  engine_.set_current_offset(saved);
  // The lists are dropped for all offsets, including those where this daemon does not lead, so
  // nothing is carried into the next refresh.
  for (auto& d : new_slide_dissolve_group_) d.reset();
  grace_period_ended();
  services_.end_key_change();
  services_.resume_monitoring();
  services_.set_node_grace_period(quiesce_interval());
}

// One offset in use with a local address is enough to return false without writing anything.
// Otherwise the error template is chosen by realm and the result is true.
bool ConfigurationRefresh::check_if_no_local_adapter() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    const server_state& s = engine_.state(o);
    if (s.in_use && s.myself.address != UNKNOWN_IP_ADDR) return false;
  }
  const int tmpl = reader_.tsRealm == realm::FELK    ? TS_PSLOCAL_ER
                   : reader_.tsRealm == realm::TELVO ? TS_HALOCAL_ER
                                                     : TS_KZLOCAL_ER;
  Hb_FFDC_Id fid{};
  print_errlog_fields(__FILE__, __LINE__, kRefreshVersion, tmpl, 1, fid, nullptr, {});
  pulsar_imsg(753, refresh_prog(), static_cast<long>(engine_.current_offset()), fid);
  return true;
}

// Makes the list in the staging area the first one in force. There is nothing to compare with yet,
// so the tunables are applied unconditionally and each configured node is reported as new.
void ConfigurationRefresh::incorporate_configuration() {
  my_node_ = engine_.settings().my_node_number;
  copy_machines_config(staging_, *in_force_);
  in_force_LE_mode_ = reader_.LE_mode;
  previous_fixed_priority_ = in_force_->tunables.fixed_priority;
  previous_pin_request_ = in_force_->tunables.pinRequest;
  incorporate_tunables(false);
  std::vector<client_adapter_record> table;
  for (int o = 0; o < kMaxNetworks; ++o) {
    for (const adapter_config_t& a : in_force_->configuration.on_offset(o)) {
      client_adapter_record r;
      // The adapter number combines node and offset: with 48 networks, node 5 at offset 2 gives 5
      // * 48 + 2 = 242. The node number passes through 16 unsigned bits first, so a negative value
      // is not extended over the upper bits.
      r.adapter_number = static_cast<std::uint32_t>(static_cast<std::uint16_t>(a.node_number)) * kMaxNetworks +
                         static_cast<std::uint32_t>(o);
      r.address = a.addr;
      copy_node_text(r.type, a.type, sizeof r.type);
      table.push_back(r);
    }
  }
  services_.replace_client_adapters(table);
  configured_nodes_bitmap_ = in_force_->refresh_nodes_map;
  for (int node = 0; node < kNodeCount; ++node)
    if (node_is_in_bitmap(node, configured_nodes_bitmap_)) services_.node_configuration_changed(node, true);
  reader_.machinesInst = in_force_->newInstance;
  // Both the realm and the environment must match; do_refresh then cancels running protocols and
  // uses a grace period of 10 seconds in place of the quiesce interval.
  no_quiesce_mode_ = reader_.tsRealm == realm::CLUSTER && reader_.tsEnvironment == Environment::DOMAINMGR;
  check_if_no_local_adapter();
}
