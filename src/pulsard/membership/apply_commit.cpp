// Applying a commit: the moment a daemon takes its new group, ring, version, adapter
// addresses, heartbeating and watching, and tells its clients who left and joined.
#include <cstring>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/group_ring.h"
#include "pulsard/protocol/message_kinds.h"

// The ack has no body. Both callers reach this point with my_gid equal to the commit's group id,
// which the receiver compares with its own in handle_commit_ack_3p.
void ProtocolEngine::send_commit_ack(const GSid_t& other_id, const GSgid_t& other_gid, version msgvers) {
  server_state& s = cur();
  info(528, "Sending a COMMIT ACK response to %s.\n", gsid_text(other_id).c_str());
  GSsend(s.my_id, s.my_gid, other_id, other_gid, COMMIT_ACK, nullptr, 0, s.my_gstatus, msgvers);
}

// Takes the new group in a fixed order: addresses first, because member ids contain them, then
// group, version, ring, leadership and heartbeating. The ack leaves once that state is in force,
// and the clients are told after the ack.
void ProtocolEngine::handle_commit_3p(const GSid_t& other_id, const GSgid_t& other_gid, const GSid_array& group,
                                      const timeval* grace_interval, version msgvers) {
  EngineScope scope(*this);
  server_state& s = cur();
  if (grace_interval != nullptr)
    time_line("Length of grace interval request in COMMIT message", *grace_interval);
  // The leader is worked out from the member list, not taken from other_id: a mayor relays the
  // commit under its own id, so the sender need not be the leader.
  GSid_t this_leader{{0, 0}};
  const bool has_leader = leader(group, this_leader);
  const bool accepted = has_leader && this_leader == s.waiting_GSid && other_gid == s.waiting_GSgid &&
                        id_is_in_GSid_array(group, s.my_id) && (s.committing_client || s.committing_leader);
  if (!accepted) {
    // A commit for the group already in force is a repeat. It is acknowledged again so that the
    // sender can stop re-sending, and no state changes.
    if (other_gid == s.my_gid) send_commit_ack(other_id, other_gid, msgvers);
    if (!s.committing_client && !s.committing_leader)
      info(545, "Received an unexpected COMMIT, not a committing client or leader.\n");
    else if (this_leader != s.waiting_GSid || other_gid != s.waiting_GSgid)
      info(546, "Received a COMMIT from Wrong Leader, from %s waiting on %s.\n", gsid_text(this_leader).c_str(),
           gsid_text(s.waiting_GSid).c_str());
    return;
  }
  info(506, "Received a COMMIT request from %s in group %s.\n", gsid_text(this_leader).c_str(),
       gsid_text(other_gid).c_str());
  info(540, "The Committing Group Status is Hb_Group_%s.\n", other_gstatus == Hb_Group_Stable ? "Stable" : "Unstable");

  if (other_gstatus == Hb_Group_Unstable && grace_interval != nullptr) {
    // A negative grace from the wire is none: it would move the end of the grace
    // before its start.
    timeval grace = *grace_interval;
    if (grace.tv_sec < 0) grace = timeval{0, 0};
    grace_interval = &grace;
    const timeval end = add_time(Tcurtime, *grace_interval);
    // Of two grace periods the one that ends later wins. With 30 s begun at 100 (end 130), a
    // commit at 110 asking for 15 s (end 125) changes nothing, while one asking for 25 s (end 135)
    // replaces both start and length.
    if (!deadline_running(s.Treach_grace) || after_time(end, s.Treach_grace, s.Treach_grace_interval)) {
      s.Treach_grace = Tcurtime;
      s.Treach_grace_interval = *grace_interval;
    }
    time_line("Handling COMMIT. Starting time of current grace interval\t", s.Treach_grace);
    time_line("Length of current grace interval\t", s.Treach_grace_interval);
    // A running deadline is moved to the end of the grace now in force, so it cannot fall inside
    // it. One that is stopped stays stopped.
    if (deadline_running(s.TifUnstableSetNCT)) {
      s.TifUnstableSetNCT = add_time(s.Treach_grace, s.Treach_grace_interval);
      time_line("New value of TifUnstableSetNCT\t", s.TifUnstableSetNCT);
    }
    // While this daemon still waits for commit or commit broadcast acks, the grace request is not
    // yet satisfied. The ack handlers report it when the last wait ends, and here only the resend
    // time is set to the present.
    if (!deadline_running(s.Tcommitbroadcastack) && !deadline_running(s.Tcommitack))
      hooks_->grace_req_satisfied(CurAdap);
    else if (deadline_running(s.Tgrace_resend))
      s.Tgrace_resend = Tcurtime;
  }

  // With the awaited ids cleared, a second copy of this commit fails the acceptance test above and
  // is only acknowledged.
  s.waiting = 0;
  clear_GSid(s.waiting_GSid);
  clear_GSgid(s.waiting_GSgid);
  // Runs before the groups are compared, since it rewrites moved addresses inside last_group, and
  // before the copy to my_config, since it can correct entries of my_new_config.
  const bool table_changed = apply_commit_addresses();
  copy_config_array(s.my_new_config, s.my_config);
  if (table_changed) hooks_->update_monitoring();

  // Kept because the non-leader branch below deletes this group from the NCT after my_gid has
  // changed.
  const GSgid_t my_old_group = s.my_gid;
  s.my_gid = other_gid;
  copy_GSid_array(group, s.my_group);
  if (s.my_group.last_id > maxGroupMember) maxGroupMember = s.my_group.last_id;

  s.CurrentVersion = msgvers;
  if (!SAME_VERSION(s.CurrentVersion, s.PreviousVersion)) {
    info(729, "Changing to a different version. Used to be: %d.%d. Now: %d.%d.\n", s.PreviousVersion.major,
         s.PreviousVersion.minor, s.CurrentVersion.major, s.CurrentVersion.minor);
    // The other tunables are recomputed only when the version change alters this network's
    // heartbeat interval: first this network's intervals and retry limits, then the daemon-wide
    // ones, which are derived from the timing of each network in use.
    if (adjust_Thbeat_send_interval(s, s.PreviousVersion, s.CurrentVersion)) {
      adjust_per_offset_time_intervals(s, s.all_nodes.last_node, settings_.Tunstable_interval_global);
      adjust_per_offset_retry_limits(s);
      std::vector<const offset_timing*> configured;
      for (unsigned o = 0; o < offsets_in_use; ++o)
        if (am_group[static_cast<int>(o)].in_use) configured.push_back(&am_group[static_cast<int>(o)]);
      adjust_daemonwide_time_intervals(dw, configured, settings_.default_fibrillate, dw.ext_dms_expire_sec);
      log_->tunables(CurAdap, s);
    }
  }
  s.PreviousVersion = s.CurrentVersion;

  if (other_gstatus == Hb_Group_Stable) {
    beenStable = 1;
    copy_GSid_array(s.my_group, s.last_stable_group);
    stop_deadline(s.Tunstable_saved);
    // A Tstable that is already running keeps its earlier start, so consecutive stable commits
    // count as one stable period.
    if (!deadline_running(s.Tstable)) {
      s.Tstable = Tcurtime;
      time_line("Stable Time\t", s.Tstable);
    }
  }
  s.my_gstatus = other_gstatus;

  s.my_leader = this_leader;
  // The ring is derived from my_group, which must already hold the new members. The crown prince
  // comes from the same call as the downstream neighbour, made for the leader: it is the member
  // downstream of the leader.
  neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
  calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
  info(541, "Upstream=%s ME=%s Downstream=%s.\n", gsid_text(s.my_neighbor[EUpStream]).c_str(),
       gsid_text(s.my_id).c_str(), gsid_text(s.my_neighbor[EDownStream]).c_str());
  neighbor(s.my_group, s.my_leader, s.my_crown_prince);

  // Must come before last_group is overwritten below, or the new group would be compared with
  // itself and no death or join would show.
  figure_out_who_changed(s.last_group, s.my_group);
  s.incoming_bcasts_cnt = s.incoming_unicasts_cnt = 0;
  // A group of two or more shows that the adapter reaches others. A group of one proves nothing,
  // so the suspicion stays.
  if (s.my_group.last_id > 0) s.adapter_maybe_down = 0;
  copy_GSid_array(s.my_group, s.last_group);

  const timeval t = now();
  if (s.my_leader == s.my_id) {
    s.i_am_the_leader = 1;
    info(542, "Committed New Group, Leader=%s CP=%s ME=%s.\n", gsid_text(s.my_leader).c_str(),
         gsid_text(s.my_crown_prince).c_str(), gsid_text(s.my_id).c_str());
    if (s.my_gstatus == Hb_Group_Stable) {
      s.Tproclaim_interval = s.Tproclaim_interval_saved;
    } else if (!deadline_running(s.Tunstable) || sooner(s.Tunstable, t)) {
      s.Tunstable = t;
      info(543, "Setting T-unstable timer; trying to become STABLE.\n");
    }
    s.Tproclaim = t;
  } else {
    s.i_am_the_leader = 0;
    info(542, "Committed New Group, Leader=%s CP=%s ME=%s.\n", gsid_text(s.my_leader).c_str(),
         gsid_text(s.my_crown_prince).c_str(), gsid_text(s.my_id).c_str());
    stop_deadline(s.Tunstable);
    info(544, "Deleting group %s from the NCT.\n", gsid_text(my_old_group).c_str());
    if (s.my_gstatus == Hb_Group_Stable) hooks_->delete_amg(CurAdap, my_old_group);
  }
  s.committing_client = s.committing_leader = 0;

  s.Thbeat_send[1] = s.Thbeat_send[0] = timeval{0, 0};
  disable_heartbeat_info(CurAdap);
  send_heartbeat();
  // A group of one has no upstream neighbour to watch, so monitoring starts only from two members
  // on. It follows the new upstream address and the new group id, both set above.
  if (s.my_group.last_id > 0 && modules_->is_open(s.myself.address)) {
    modules_->start_monitor(s.myself.address, s.my_neighbor[EUpStream].w[0], s.my_gid, s.Thbeat_rcv_interval,
                            s.FIBRILLATE, settings_.machinesInst);
    if (modules_->cancel_disable_timer(s.myself.address))
      info(887, "Canceling the timer to mark adapter as disabled.\n");
  }
  // Receive times and missed counts start afresh, so silence from the old neighbours is not held
  // against the new ones.
  s.Thbeat_rcv[1] = s.Thbeat_rcv[0] = Tcurtime;
  s.missing_heartbeats[1] = s.missing_heartbeats[0] = 0;
  s.just_committed = 1;
  s.changed = 1;
  stop_deadline(s.Tjoin);
  stop_deadline(s.Tcommit);
  stop_deadline(s.Tptcack);

  hooks_->set_node_connections(CurAdap);
  end_doubt();
  if (s.my_gstatus == Hb_Group_Stable) stop_deadline(s.TifUnstableSetNCT);

  // Sent before the client notifications, so the sender's ack wait does not depend on how long
  // those take.
  s.acks_sent = 0;
  send_commit_ack(other_id, other_gid, msgvers);

  auto detail = std::make_unique<GSid_array>();
  // Clients hear of deaths first, then joins, then the new group. GSMonch names the kind of event
  // only while its call runs. The dead list is copied because a flag bit is stripped from the ids
  // given to clients.
  if (someone_died) {
    copy_GSid_array(dead_list, *detail);
    for (int i = 0; i <= detail->last_id; ++i) detail->id[i].w[1] &= ~kDiedBecauseRemovedFlag;
    GSMonch = Hb_Death;
    hooks_->adapter_notification(CurAdap, Hb_Death, *detail);
    GSMonch = 0;
  }
  if (someone_joined) {
    GSMonch = Hb_Join;
    hooks_->adapter_notification(CurAdap, Hb_Join, joined_list);
    GSMonch = 0;
  }
  GSMonch = Hb_New_Group;
  hooks_->adapter_notification(CurAdap, Hb_New_Group, group);
  GSMonch = 0;

  // This can drop entries from my_new_config and move adapters back to their boot address, so the
  // copy to my_config has to be made a second time.
  if (handle_config_entries_not_in_group()) hooks_->update_monitoring();
  copy_config_array(s.my_new_config, s.my_config);

  if (s.enable_config && s.my_gstatus == Hb_Group_Stable && !OLDER_VERSION(s.CurrentVersion, kVersion_1_2)) {
    const version v = getSmallestMsgVersion();
    s.adapter_configuration_serial_number = 0;
    s.Tadapterconfiguration = now();
    hooks_->send_adapter_configuration(CurAdap, v);
  }
  if (delaySimDeath) {
    // Cleared before the call, so the delayed action is run once for each request.
    delaySimDeath = 0;
    hooks_->execute_delayed_simulate_death();
  }
  // As in the disable path, an unstable period that has not run out begins again from now, because
  // the membership has just changed.
  if (!hbSimDeath && !delaySimDeath && deadline_running(Tnode_unstable) &&
      !after_time(Tcurtime, Tnode_unstable, dw.Tnode_unstable_interval))
    Tnode_unstable = now();
}

// Brings the node records and the client adapter table in line with the commit's configuration.
// Records are found by configured address, which stays fixed while the address in force moves.
// Returns true if a record or table entry changed, and the caller then updates the monitoring.
bool ProtocolEngine::apply_commit_addresses() {
  server_state& s = cur();
  bool config_changed = false;
  H_table_str* old = Hash_init("old group", GSid_array_count(s.last_group) + 1);
  // The table maps each old member's address to its slot in last_group itself, so a write through
  // it changes the group.
  for (int i = 0; i <= s.last_group.last_id; ++i) Hash_insert(s.last_group.id[i].w[0], old, &s.last_group.id[i]);
  for (int i = 0; i <= s.my_new_config.last_node; ++i) {
    config_entry& e = s.my_new_config.node[i];
    auto* tgt = static_cast<ccst_node*>(Hash_search(e.defined, s.adapterByAddr));
    if (tgt == nullptr) {
      trace("handle_commit_3p", "Adapter %s of the commit is not in the configuration: entry skipped.\n",
            address_text(e.defined).c_str());
      continue;
    }
    if (tgt->number == my_node_number) {
      // For this node's own adapters the local record wins: the commit's entry is corrected and
      // the record left as it is.
      if (e.address != tgt->address) {
        trace("handle_commit_3p", "Remote configration on my adapter rejected\n");
        e.address = tgt->address;
      }
      continue;
    }
    if (e.address != tgt->address) {
      // The old member gets the new address too. Without this, a member moving from address A to B
      // would look like the death of A and the join of B in the later comparison.
      if (auto* member = static_cast<GSid_t*>(Hash_delete(tgt->address, old))) member->w[0] = e.address;
      auto* other = static_cast<ccst_node*>(Hash_search(e.address, s.adapterByAddr));
      // Another record still holds the address that tgt is about to take. It goes back to its boot
      // address first: if node 3 sits on service address S and the commit gives S to node 5, node
      // 3 is moved off S before node 5 is keyed under it.
      if (other != nullptr && other != tgt) {
        trace("handle_commit_3p", "Nodes %d and %d clash for adapter 0x%x\n", tgt->number, other->number,
              other->address);
        config_changed = true;
        const std::uint32_t old_address = other->address;
        // Records are also looked up by their configured address, so that key must survive; only a
        // separate service address key is removed.
        if (other->address != other->defined) Hash_delete(other->address, s.adapterByAddr);
        print_addr_change(old_address, other->defined, other->defined);
        if (adapters_ != nullptr) {
          std::uint32_t idx = adapters_->index_by_address(old_address);
          if (idx != kNoAdapterIndex) adapters_->modify_address(idx, other->defined);
        }
        other->address = other->defined;
      }
    }
    std::uint32_t cur_idx = kNoAdapterIndex, chg_idx = kNoAdapterIndex;
    if (adapters_ != nullptr) {
      cur_idx = adapters_->index_by_address(tgt->address);
      chg_idx = adapters_->index_by_adap_no(e.adapter);
      if (cur_idx == kNoAdapterIndex || chg_idx == kNoAdapterIndex) {
        trace("handle_commit_3p", "Adapter %s of the commit is not in the adapter table: entry skipped.\n",
              address_text(e.defined).c_str());
        continue;
      }
    }
    if (e.address != tgt->address) {
      rekey_node_address(s, *tgt, e.address);
      if (adapters_ != nullptr) adapters_->modify_address(cur_idx, e.address);
      config_changed = true;
    }
    // The commit's adapter number belongs to a different table entry than the address does.
    // Swapping moves the address and its client interests to the entry with that number.
    if (adapters_ != nullptr && chg_idx != cur_idx) {
      adapters_->swap_entries(chg_idx, cur_idx);
      config_changed = true;
    }
    // Fifteen characters are compared because the field holds 16 bytes with its terminator.
    if (std::strncmp(e.type, tgt->type, 15) != 0) {
      copy_node_text(tgt->type, e.type, 16);
      if (adapters_ != nullptr) adapters_->set_type(cur_idx, tgt->type);
      config_changed = true;
    }
  }
  Hash_free(old);
  return config_changed;
}

// Drops each configuration entry whose address is not in the new group, and moves its adapter back
// from the service address to the boot address where the node record agrees. Returns true only if
// an adapter was moved; dropping an entry alone does not count.
bool ProtocolEngine::handle_config_entries_not_in_group() {
  server_state& s = cur();
  bool config_changed = false;
  for (int k = 0; k <= s.my_new_config.last_node;) {
    config_entry& e = s.my_new_config.node[k];
    if (adapter_is_in_GSid_array(s.my_group, GSid_t{{e.address, 0}})) {
      ++k;
      continue;
    }
    info(906, "Address %s is in my_new_config but not in upcoming group.\n", address_text(e.address).c_str());
    if (e.address != e.defined) {
      auto* rec = static_cast<ccst_node*>(Hash_search(e.defined, s.adapterByAddr));
      // The record is touched only if it matches the entry in both addresses and belongs to
      // another node. On a mismatch the entry is still dropped below.
      if (rec != nullptr && rec->defined == e.defined && rec->address == e.address && rec->number != my_node_number) {
        // Looked up while the table still lists the service address. It is also kNoAdapterIndex
        // without a table, so the later test on idx covers a null adapters_.
        const std::uint32_t idx = adapters_ != nullptr ? adapters_->index_by_address(e.address) : kNoAdapterIndex;
        Hash_delete(e.address, s.adapterByAddr);
        info(907, "Adapter being moved back to boot address: %s. Service address: %s. Index %d.\n",
             address_text(e.defined).c_str(), address_text(e.address).c_str(), static_cast<int>(idx));
        print_addr_change(e.address, e.defined, e.defined);
        rec->address = rec->defined;
        if (idx != kNoAdapterIndex) adapters_->modify_address(idx, e.defined);
        config_changed = true;
      } else {
        trace("handle_commit_3p", "Entry %s/%s outside the group does not match its node record: left alone.\n",
              address_text(e.defined).c_str(), address_text(e.address).c_str());
      }
    }
    // Closes the gap and leaves k where it is, since the next entry now sits there. With last_node
    // 3 and k 1, entries 2 and 3 move to 1 and 2, last_node becomes 2 and index 1 is examined
    // again.
    for (int m = k; m < s.my_new_config.last_node; ++m) s.my_new_config.node[m] = s.my_new_config.node[m + 1];
    --s.my_new_config.last_node;
  }
  return config_changed;
}
