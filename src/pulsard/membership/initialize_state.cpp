// Putting a network's membership state back into its initial singleton group.
#include <cstring>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/group_ring.h"

// The leading :: selects the free function of almost the same name; this wrapper adds the current
// network's maskbits and the engine's instance clock.
void ProtocolEngine::make_new_group(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid) {
  ::new_group(oldid, oldgid, newid, newgid, cur().maskbits, instance_clock());
}

// Recomputes both neighbours, the leader and the crown prince from my_group. The leader has to be
// found before the last call, because the crown prince is whatever neighbor() yields when asked
// from my_leader.
void ProtocolEngine::ring_from_group(server_state& s) {
  // The group always holds my_id here; a failure would leave the old values.
  neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
  calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
  leader(s.my_group, s.my_leader);
  neighbor(s.my_group, s.my_leader, s.my_crown_prince);
}

// Makes the current adapter the sole member of a new group, then rebuilds the network's
// configuration to match. The steps depend on each other: a free instance word first, then my_id,
// then the group that holds my_id.
void ProtocolEngine::init_group(InitReason reason) {
  server_state& s = cur();
  std::uint32_t inst = 0;
  // Local adapters never share an instance word: wait for another second when one
  // already carries this one.
  for (;;) {
    inst = next_second_instance(s.maskbits, instance_clock());
    bool clash = false;
    for (unsigned o = 0; o < offsets_in_use; ++o) {
      if (static_cast<int>(o) == CurAdap) continue;
      const server_state& other = am_group[static_cast<int>(o)];
      // An offset that is unused or has no known address cannot clash. The current offset is
      // skipped above, so its own earlier instance word does not count either.
      if (other.in_use && other.myself.address != UNKNOWN_IP_ADDR && other.my_id.w[1] == inst) clash = true;
    }
    if (!clash) break;
  }
  s.my_id.w[0] = s.myself.address;
  // With any other reason the adapter keeps its instance word, while the group id below still
  // takes the fresh one: same member, new group.
  if (reason == Init || reason == ReEnabled) s.my_id.w[1] = inst;
  clear_GSid_array(s.my_group);
  add_id_to_GSid_array(s.my_group, s.my_id);
  s.my_gid = GSgid_t{{s.myself.address, inst}};
  // Without enable_config, only node 0 goes on to build a configuration. Elsewhere last_node = -1
  // marks both configurations as empty, and nothing below runs.
  if (!s.enable_config && my_node_number != 0) {
    s.my_config.last_node = -1;
    s.my_new_config.last_node = -1;
    return;
  }
  config_entry& e = s.my_new_config.node[0];
  std::memset(&e, 0, sizeof e);
  e.defined = s.myself.defined;
  e.address = s.myself.address;
  copy_node_text(e.type, s.myself.type, sizeof e.type);
  // Numbers adapters by node, then by offset: with 48 networks per node, node 3 at offset 2 gets 3
  // * 48 + 2 = 146. The 16-bit unsigned step keeps a negative node number from giving a negative
  // product.
  e.adapter = static_cast<Hb_Adapter_Number>(static_cast<std::uint16_t>(my_node_number)) * kNetworksPerNode +
              static_cast<Hb_Adapter_Number>(CurAdap);
  adapter_table_entry te{};
  // The adapter table, when it knows this address, overrides the address, type and number set
  // above; e.defined stays as the node record has it.
  if (adapters_ != nullptr) {
    std::uint32_t idx = adapters_->index_by_address(s.myself.address);
    if (idx != kNoAdapterIndex && adapters_->entry(idx, te)) {
      e.address = te.address;
      copy_node_text(e.type, te.type, sizeof e.type);
      e.adapter = te.adapter_number;
    }
  }
  int net = address_to_network_offset(s.myself.address);
  e.network = static_cast<std::int16_t>(net);
  s.my_new_config.last_node = 0;
  s.my_new_config.max_networks = kNetworksPerNode;
  // Runs after the entry and last_node = 0 are complete, so the current and the new configuration
  // start out with the same single entry.
  copy_config_array(s.my_new_config, s.my_config);
}

// Resets the current network to a singleton group and tells the hooks what changed. last_group
// still holds the previous membership until it is overwritten further down, so the comparison that
// finds lost members has to come before that copy. The new group is announced near the end, once
// timers and counters are reset.
void ProtocolEngine::initialize_state(InitReason reason) {
  server_state& s = cur();
  clear_GSid_array(dead_list);
  clear_GSid_array(joined_list);
  clear_GSid_array(s.my_group);
  s.PreviousVersion = s.CurrentVersion = kDaemonVersion;
  disable_heartbeat_info(CurAdap);
  end_doubt();
  init_group(reason);
  if (maxGroupMember == -1) maxGroupMember = 0;

  if (reason & ReEnabled) {
    // GSMonch carries the event only while the hook runs and returns to 0 afterwards; the death
    // and new-group notifications below do the same.
    GSMonch = Hb_Join;
    hooks_->adapter_notification(CurAdap, Hb_Join, s.my_group);
    GSMonch = 0;
  }

  if (!GSid_array_is_empty(s.last_group)) {
    figure_out_who_changed(s.last_group, s.my_group);
    if (someone_died) {
      // The flag bit is cleared in a separate copy, so the hook sees plain instance words while
      // dead_list keeps its flags. An empty list has last_id -1 and skips the loop.
      auto detail = std::make_unique<GSid_array>();
      copy_GSid_array(dead_list, *detail);
      for (int i = 0; i <= detail->last_id; ++i) detail->id[i].w[1] &= ~kDiedBecauseRemovedFlag;
      GSMonch = Hb_Death;
      hooks_->adapter_notification(CurAdap, Hb_Death, *detail);
      GSMonch = 0;
    }
  } else {
    // Reached when there is no previous group to compare with; the interface's name, masks, MTU
    // and broadcast ability are taken over here.
    local_interface li{};
    if (interfaces_ != nullptr && interfaces_->find(s.myself.address, li)) {
      if (!s.nonIpFlag) copy_node_text(s.myself.type, li.name, sizeof s.myself.type);
      // rfind with position 0 tests for a prefix only. Such a network type rules out broadcast
      // even when the interface and both settings allow it.
      bool geo = nettype[CurAdap].rfind("Geo_", 0) == 0;
      s.broadcast_capable =
          li.broadcast_capable && !geo && broadcast_enabled[CurAdap] && net_broadcast_enabled[CurAdap] ? Hb_True
                                                                                                       : Hb_False;
      s.subnet_mask = li.subnet_mask;
      s.broadcast_mask = ~li.subnet_mask;
      s.mtu_size = li.mtu_size;
      info(593, "Type: %s Address: %s, %s.\n", s.myself.type, address_text(s.myself.address).c_str(),
           s.broadcast_capable ? "BROADCAST" : "NO BROADCAST");
    } else {
      // The address left the interfaces between the module's report and now: go on
      // without broadcast; the self-death tests and the module decide what follows.
      report("initialize_state", 2, "2523-001 Address for local adapter missing from the adapter information.\n");
      s.adapter_not_configured = Hb_True;
      s.broadcast_capable = Hb_False;
    }
  }

  initialize_proclaim(CurAdap);
  // From here on the singleton is the reference for the next membership comparison.
  copy_GSid_array(s.my_group, s.last_group);
  ring_from_group(s);
  s.i_am_the_leader = 1;
  s.leader_died = 0;
  s.waiting = 0;
  s.acks_sent = 0;
  s.committing_client = s.committing_leader = s.just_committed = 0;
  s.my_gstatus = Hb_Group_Unstable;
  Tcurtime = now();
  const timeval n = Tcurtime;

  if (hbSimDeath)
    stop_deadline(s.Tunstable);
  else
    s.Tunstable = n;
  // A running reach grace postpones the unstable timeout. With now = 100 s, an interval of 10 s
  // and a grace end of 130 s, 110 comes before 130, so Tunstable becomes 130 - 10 = 120 and
  // expires exactly as the grace ends.
  const bool reach_grace = deadline_running(s.Treach_grace);
  const timeval grace_end = reach_grace ? add_time(s.Treach_grace, s.Treach_grace_interval) : timeval{0, 0};
  if (reach_grace && sooner(add_time(n, s.Tunstable_interval), grace_end))
    s.Tunstable = subtract_time(grace_end, s.Tunstable_interval);
  trace("initialize_state", "Tunstable\t%ld.%06ld\n", static_cast<long>(s.Tunstable.tv_sec),
        static_cast<long>(s.Tunstable.tv_usec));

  if (hbSimDeath) {
    // A start time that is already running survives re-initialization, so repeated resets do not
    // keep pushing it back. A reach grace is the exception and moves it to the grace end.
    stop_deadline(s.TifUnstableSetNCT);
  } else if (!deadline_running(s.TifUnstableSetNCT) || reach_grace) {
    s.TifUnstableSetNCT = reach_grace ? grace_end : n;
    trace("initialize_state", "TifUnstableSetNCT\t%ld.%06ld\n", static_cast<long>(s.TifUnstableSetNCT.tv_sec),
          static_cast<long>(s.TifUnstableSetNCT.tv_usec));
  }

  s.hb_direction = EDownStream;
  // Both directions count from now, so no heartbeat age from the former group carries over.
  s.Thbeat_send[0] = s.Thbeat_send[1] = n;
  s.Tproclaim = timeval{0, 0};
  s.proclaim_cycle = 1;
  s.Thbeat_rcv[0] = s.Thbeat_rcv[1] = n;
  for (timeval* t : {&s.Tstable, &s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack,
                     &s.Tcommit, &s.Tnodeconnectivity, &s.Tgroupconnectivity, &s.Tgrace[0], &s.Tgrace[1]})
    stop_deadline(*t);
  s.Tgrace_interval[0] = s.Tgrace_interval[1] = dw.Tzero_interval;
  for (timeval* t : {&s.Tgrace_request[0], &s.Tgrace_request[1], &s.Tping, &s.Tadapterconfiguration,
                     &s.TnonIPconnected, &s.Tunstable_saved})
    stop_deadline(*t);
  s.lastNetmonStatus = NMS_UNSET;

  // The heartbeat interval was changed at run time, so it goes back to its saved value. The
  // intervals and retry limits that depend on it are then recomputed, in that order after the
  // assignment.
  if (!same_time(s.Thbeat_send_interval, s.Thbeat_send_interval_saved)) {
    s.Thbeat_send_interval = s.Thbeat_send_interval_saved;
    trace("initialize_state", "New HB send frequency %ld.%06ld\n", static_cast<long>(s.Thbeat_send_interval.tv_sec),
          static_cast<long>(s.Thbeat_send_interval.tv_usec));
    adjust_per_offset_time_intervals(s, s.all_nodes.last_node, settings_.Tunstable_interval_global);
    adjust_per_offset_retry_limits(s);
  }
  // Has to follow the restore above: a saved interval of 1 s gives a proclaim every 2 s.
  s.Tproclaim_interval = multiply_time(s.Thbeat_send_interval, 2);

  s.adapter_configuration_serial_number = 0;
  s.missing_heartbeats[0] = s.missing_heartbeats[1] = 0;
  s.re_initialize = 0;
  s.adapter_maybe_down = 0;
  s.incoming_bcasts_cnt = s.incoming_unicasts_cnt = 0;
  stop_deadline(s.Tgrace_resend);
  // The re-send period stops above, so a request kept here would never be sent again
  // nor time out, and emptying the list without a word would leave its client
  // waiting for an answer that never comes: with every reason, Init (a refresh's)
  // too, the offset's pending requests are answered as failed and released.
  hooks_->cleanup_graceList(CurAdap);
  s.death_in_family_retry_cnt = 0;
  // The timer is unscheduled through its id, so the id can be zeroed only afterwards.
  daemon_timer_p->unschedule(s.death_in_family_timer_id);
  s.death_in_family_timer_id = 0;
  // A dissolve keeps the count, so the quiesce grace period continues across it.
  if (!(reason & Dissolve)) s.adapter_quiesce_grace_period_cnt = 0;
  s.changed = 1;
  s.received_messages = 0;

  GSMonch = Hb_New_Group;
  hooks_->adapter_notification(CurAdap, Hb_New_Group, s.my_group);
  GSMonch = 0;

  initialize_disable_ping();
  // Restarts the node-wide unstable period if it is still running and its interval has not passed;
  // a period that has run out keeps its old start.
  if (!hbSimDeath && !delaySimDeath && deadline_running(Tnode_unstable) &&
      !after_time(n, Tnode_unstable, dw.Tnode_unstable_interval))
    Tnode_unstable = n;
}
