// The state checks run after every reading pass of the main loop: where the
// protocol's deadlines expire, per network offset and then for the whole node.
#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

// Compared with incoming_bcasts_cnt in step F, whose counters are cleared only once a round
// reaches a verdict. Rounds that bring 9 and then 8 broadcasts add up to 17 and are judged on the
// second.
constexpr unsigned kBcastMsgsToSuspectAdapterIsDown = 15;  // NUM_BCAST_MSGS_TO_SUSPECT_ADAPTER_IS_DOWN
// Counted in expired ping rounds, not seconds. deliver_packet ignores packets for an enabled
// adapter while the same counter is between 1 and 35, using a literal, so the two values have to
// change together.
constexpr int kQuiesceGraceRounds = 35;

}  // namespace

// Walks the offsets in index order. CurAdap selects the state that cur() returns, and the two
// locals gather what node_wide_checks needs to judge the node as a whole. When check_offset
// returns false the pass ends at once: neither the later offsets nor the node-wide deadlines are
// looked at until the next call.
void ProtocolEngine::check_state_3p() {
  EngineScope scope(*this);
  int numEnabledAdapters = 0;
  bool anyGroupUnstable = false;
  verify_time_of_day_change();
  hooks_->verify_main_thread_blocked();
  main_thread_is_alive.store(0);
  // The deadlines are judged against the clock as the checks run, not against the
  // time the pass took before its last read: a pass waits at least half a second, so
  // a deadline that falls inside that wait would act only a pass later, up to half a
  // second late (a node's death reached the clients that much later). Each offset
  // reads it again, as the checks of the offsets before it may have taken time.
  Tcurtime = now();
  daemon_timer_p->execute_events(now());
  for (int o = 0; o < static_cast<int>(offsets_in_use); ++o) {
    CurAdap = o;
    Tcurtime = now();
    if (!check_offset(numEnabledAdapters, anyGroupUnstable)) return;
  }
  CurAdap = 0;
  node_wide_checks(numEnabledAdapters, anyGroupUnstable);
}

// Takes the adapter out of service and starts its quarantine; step C of check_offset later reopens
// the module and pings again. The catalog number selects only the message: 751 for the stable
// case, any other value gives 750.
void ProtocolEngine::self_death(const char* tmpl, int catalog) {
  server_state& s = cur();
  s.adapter_maybe_down = 0;
  hooks_->error_log(CurAdap, tmpl, {s.myself.type, std::to_string(CurAdap), address_text(s.myself.address)});
  // Copied before the disable, so that the module is looked up and closed under the address the
  // adapter had until now.
  const std::uint32_t address = s.myself.address;
  handle_disable_adapter(CurAdap);
  // The offset must stay watched after the disable. With adapter_control at 0, check_offset would
  // return at step B and the quarantine would never be seen to end.
  adapter_control[CurAdap] = 1;
  if (modules_->is_open(address)) modules_->close_module(address);
  s.Tunstable_quarantine = now();
  if (catalog == 751)
    info(751, "Adapter too long in a stable and singleton group. Receiving only broadcast messages. Disabling for %d seconds.\n",
         static_cast<int>(dw.Tunstable_quarantine_interval.tv_sec));
  else
    info(750, "Adapter too long in an unstable and singleton group. Disabling for %d seconds.\n",
         static_cast<int>(dw.Tunstable_quarantine_interval.tv_sec));
}

// The checks of one offset; false when the call must end here.
bool ProtocolEngine::check_offset(int& numEnabledAdapters, bool& anyGroupUnstable) {
  server_state& s = cur();
  // CurAdap is shared, and handling a packet moves it (deliver_packet sets it to the packet's
  // offset). The offset is kept here and written back after calls that may have done so, since
  // cur() and the sending methods rely on it.
  const int o = CurAdap;
  // A reference, not a copy: when something called from here sets Tcurtime anew, as packet
  // handling does, the remaining deadlines are judged against the newer time.
  const timeval& n = Tcurtime;

  // A. The reachability grace of a disabled adapter ends.
  if (s.in_use && !adapter_enabled[o] && after_time(n, s.Treach_grace, s.Treach_grace_interval)) {
    stop_deadline(s.Treach_grace);
    hooks_->set_disabled_local_adapter_in_nct(o);
    clear_GSid_array(s.last_stable_group);
    // Started only when it is not already running, so a second adapter whose grace ends a little
    // later does not push the node's computation back.
    if (!hooks_->is_in_grace_period() && !hooks_->is_in_node_grace_period() && !deadline_running(Tnodereachability))
      Tnodereachability = n;
  }
  // B.
  if (!adapter_control[o]) return true;

  // C. A watched but disabled adapter.
  if (!adapter_enabled[o]) {
    stop_deadline(s.Tgrace_resend);
    hooks_->cleanup_graceList(o);
    if (deadline_running(s.Tunstable_quarantine)) {
      // While the quarantine runs the adapter is neither pinged nor enabled. At its end the module
      // is reopened before the pings go out, and the message count starts from zero so that only
      // traffic heard after the reopening can bring the adapter back.
      if (!after_time(n, s.Tunstable_quarantine, dw.Tunstable_quarantine_interval)) return true;
      modules_->reopen_module(o);
      s.received_messages = 0;
      send_pings();
      s.Tping = n;
      stop_deadline(s.Tunstable_quarantine);
      return true;
    }
    // Nothing heard yet, so the adapter is pinged once per Tping_interval. A single counted
    // message is enough to skip this branch and try to enable the adapter in the same pass.
    if (s.received_messages <= 0) {
      if (!s.nonIpFlag && s.adapter_not_configured && !deadline_running(s.Tping)) {
        if (prepare_disabled_adapter_for_pings()) {
          s.received_messages = 0;
          send_pings();
        }
        // Set even when the preparation failed, so that the next attempt waits for a ping interval
        // instead of being made on every pass.
        s.Tping = n;
      }
      if (!after_time(n, s.Tping, dw.Tping_interval)) return true;
      // The short circuit matters: the preparation is run only for an adapter with nonIpFlag clear
      // and adapter_not_configured set. Others are pinged directly.
      if (s.nonIpFlag || !s.adapter_not_configured || prepare_disabled_adapter_for_pings()) send_pings();
      s.Tping = n;
      return true;
    }
    info(691, "Kdw adapter returned to service, enabling adapter.\n");
    handle_enable_adapter(o);
    CurAdap = o;
    // Enabling can fail. The count is then cleared, so that a new message is needed before the
    // next attempt; on success the adapter goes through the remaining checks in this same pass.
    if (!adapter_enabled[o]) {
      s.received_messages = 0;
      return true;
    }
  }

  // D.
  ++numEnabledAdapters;
  if (s.my_gstatus == Hb_Group_Unstable) anyGroupUnstable = true;
  // E.
  if (s.my_group.last_id != 0) stop_deadline(s.Tping);

  // F. Self-death test of an isolated stable leader.
  if (s.i_am_the_leader && !s.committing_leader && s.my_group.last_id == 0 && s.my_gstatus == Hb_Group_Stable) {
    // The first pass in isolation only opens a round: it clears the count, starts the timer and
    // pings. Judgement comes when that round has lasted Tping_interval.
    if (!deadline_running(s.Tping)) {
      s.received_messages = 0;
      s.Tping = n;
      send_pings();
    } else if (after_time(n, s.Tping, dw.Tping_interval)) {
      // Value-initialised, so an adapter counts as not quiesced when there is no interface table
      // or the address is not found in it.
      local_interface li{};
      bool present = true;
      if (interfaces_ != nullptr) {
        interfaces_->reread();
        present = interfaces_->apply_to_offset(o, s.myself.address);
        CurAdap = o;
        if (present) (void)interfaces_->find(s.myself.address, li);
      }
      if (!present || !adapter_enabled[o]) {
        s.adapter_not_configured = Hb_True;
        // apply_to_offset may already have disabled the adapter, hence the test. Either way it
        // stays watched and enters quarantine, and step C takes over the retries.
        if (adapter_enabled[o]) handle_disable_adapter(o);
        CurAdap = o;
        adapter_control[o] = 1;
        s.Tunstable_quarantine = n;
        info(752, "Adapter has been mis-configured; check adapter address. Disabling for %d seconds.\n",
             static_cast<int>(dw.Tunstable_quarantine_interval.tv_sec));
        return true;
      }
      s.is_adapter_quiesced = interfaces_ != nullptr && li.quiesced ? Hb_True : Hb_False;
      bool go_on = true;
      if (!s.nonIpFlag) {
        if (s.is_adapter_quiesced) {
          ++s.adapter_quiesce_grace_period_cnt;
          // Rounds 1 to 35 restart the timer and leave before any ping or self-death test. Round
          // 36 logs the end of the grace and goes on, and later rounds go on without a message.
          // Leaving the quiesced state sets the count to 0, so the next quiesce gets all 35 rounds
          // again.
          if (s.adapter_quiesce_grace_period_cnt <= kQuiesceGraceRounds) {
            if (s.adapter_quiesce_grace_period_cnt == 1)
              info(858, "Adapter is in a quiesced state. Starting a grace period.\n");
            s.Tping = n;
            go_on = false;
          } else if (s.adapter_quiesce_grace_period_cnt == kQuiesceGraceRounds + 1) {
            info(859, "Adapter is in a quiesced state for too long. Terminating grace period.\n");
          }
        } else if (s.adapter_quiesce_grace_period_cnt != 0) {
          s.adapter_quiesce_grace_period_cnt = 0;
          info(860, "Adapter quiesce grace period canceled: adapter no longer in quiesce state.\n");
        }
      }
      if (!go_on) return true;
      s.received_messages = 0;
      s.Tping = n;
      send_pings();
      bool died = false;
      if (s.incoming_bcasts_cnt >= kBcastMsgsToSuspectAdapterIsDown && s.all_nodes.last_node >= 0) {
        trace("check_state_3p", "Self-death -- incoming msgs:   bcast: %u unicast: %u\n", s.incoming_bcasts_cnt,
              s.incoming_unicasts_cnt);
        // Broadcasts arriving without one unicast suggest that the adapter hears the network but
        // nobody answers it. The first such verdict only sets adapter_maybe_down and clears the
        // counters; the adapter is taken down when a later round finds the same with the flag
        // still set.
        if (s.incoming_unicasts_cnt == 0) {
          if (!s.adapter_maybe_down) {
            s.adapter_maybe_down = 1;
          } else {
            self_death("TS_LOC_DOWN_ST", 751);
            died = true;
          }
        }
        if (!died) s.incoming_bcasts_cnt = s.incoming_unicasts_cnt = 0;
      }
      if (died) {
        CurAdap = o;
        return true;
      }
    }
  }

  // G.
  s.Thbeat_send[0] = s.Thbeat_send[1] = Tcurtime;
  hooks_->read_opctl();
  // read_opctl may have handled work for another offset, and everything below acts on the current
  // one.
  CurAdap = o;

  // H.
  if (s.re_initialize) {
    info(693, "Re-initializing...................\n");
    initialize_state(Dissolve);
    // False ends the whole pass, not just this offset.
    return false;
  }
  // I.
  if (!hooks_->is_in_quiescent_state() && !hooks_->is_in_grace_period()) lookfor_heartbeat_3p();
  // J.
  if (!adapter_enabled[o]) return true;

  // K. No proposal came after a join.
  if (after_time(n, s.Tjoin, s.Tjoin_interval)) {
    // The awaited message may already lie in the queue this node keeps for its own packets.
    // Handling it can stop the deadline, so the deadline is tested again before it counts as
    // expired. Steps M to P follow the same pattern.
    GSdrainqueue();
    if (!hooks_->is_in_grace_period()) {
      if (deadline_running(s.Tjoin)) {
        report("check_state_3p", 98, "2523-097 JOIN time has expired. PROCLAIM message was sent by %s.\n",
               gsid_text(s.waiting_GSid).c_str());
        stop_deadline(s.Tjoin);
        // Step T proclaims only while waiting is clear. An unstable leader also gets a full
        // Tunstable interval again, as the failed join used up part of the old one.
        s.waiting = 0;
        if (s.i_am_the_leader && s.my_gstatus == Hb_Group_Unstable) s.Tunstable = now();
        s.Tproclaim = now();
        return false;
      }
    } else if (deadline_running(s.Tjoin)) {
      // During a grace period the join is not given up; its wait starts over instead.
      s.Tjoin = now();
    }
  }
  // L. The join batch closes.
  if (after_time(n, s.Tjoin_batch, s.Tjoin_batch_interval)) {
    stop_deadline(s.Tjoin_batch);
    send_ptc();
  }
  // M.
  if (after_time(n, s.Tptcack, s.Tptcack_interval)) {
    GSdrainqueue();
    // A missing PTC ACK does not stop the group: once re_send_ptc returns false, it is committed.
    // Compare step N, where a node that is still the committing leader re-initializes, and step O,
    // which only reports.
    if (deadline_running(s.Tptcack) && !re_send_ptc()) {
      report("check_state_3p", 99, "2523-098 PTC ACK time has expired, committing group.\n");
      commit_group();
    }
  }
  // N.
  if (after_time(n, s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval)) {
    GSdrainqueue();
    if (deadline_running(s.Tcommitbroadcastack) && !re_send_commit_broadcast()) {
      report("check_state_3p", 100, "2523-099 COMMIT BROADCAST ACK time has expired, ACKS missing.\n");
      if (s.committing_leader) {
        info(693, "Re-initializing...................\n");
        initialize_state(Dissolve);
        return false;
      }
    }
  }
  // O.
  if (after_time(n, s.Tcommitack, s.Tcommitack_interval)) {
    GSdrainqueue();
    if (deadline_running(s.Tcommitack) && !re_send_commit())
      report("check_state_3p", 101, "2523-100 COMMIT ACK time has expired, not everyone ACKed.\n");
  }
  // P. A member that agreed still has no commit.
  if (after_time(n, s.Tcommit, s.Tcommit_interval)) {
    GSdrainqueue();
    if (deadline_running(s.Tcommit)) {
      // With acks_sent at 2 and MAX_ACK_RETRY at 3, this expiry sends once more and counts 3, and
      // the next one re-initializes. Sends during a grace period are not counted, so a long grace
      // cannot use up the retries.
      if (s.acks_sent >= s.MAX_ACK_RETRY) {
        report("check_state_3p", 102, "2523-101 PTC ACK retry count exhausted.\n");
        report("check_state_3p", 103, "2523-102 COMMIT time has expired, re-initializing.\n");
        initialize_state(Dissolve);
        return false;
      }
      GSsend(s.my_id, s.my_gid, s.waiting_GSid, s.waiting_GSgid, PTC_ACK, nullptr, 0, s.my_gstatus, kDaemonVersion);
      if (!hooks_->is_in_grace_period()) ++s.acks_sent;
      info(575, "Re-sending PTC ACK to %s%s, Total ACKs sent = %d.\n", gsid_text(s.waiting_GSid).c_str(),
           hooks_->hardware_address(s.waiting_GSid.w[0]).c_str(), s.acks_sent);
      s.Tcommit = now();
    }
  }
  // Q. The leader's group may not become stable before a reachability grace ends.
  if (after_time(n, s.Treach_grace, s.Treach_grace_interval)) {
    stop_deadline(s.Treach_grace);
  } else if (deadline_running(s.Treach_grace) && s.i_am_the_leader && deadline_running(s.Tunstable)) {
    const timeval grace_end = add_time(s.Treach_grace, s.Treach_grace_interval);
    // Moves the start of Tunstable so that both end together. With a grace from 70 to 100 and
    // Tunstable started at 80 for 10, the end at 90 would be too early, so the start becomes 90
    // and the end 100.
    if (sooner(add_time(s.Tunstable, s.Tunstable_interval), grace_end))
      s.Tunstable = subtract_time(grace_end, s.Tunstable_interval);
  }
  // R. The group becomes stable.
  if (s.i_am_the_leader && !s.committing_leader && s.my_gstatus == Hb_Group_Unstable &&
      !deadline_running(s.Treach_grace) &&
      (s.all_nodes.last_node + 1 == s.my_group.last_id || after_time(n, s.Tunstable, s.Tunstable_interval))) {
    // Reached early, without waiting for Tunstable, when the group already holds everyone
    // expected: with last_node at 6 that is last_id 7, the same equality that makes PROCbroadcast
    // stop proclaiming.
    info(576, "Group becoming Stable.\n");
    // The status changes first, so that the new group and the PTC built below already find the
    // group stable. Tunstable is stopped last because the trace still prints it.
    s.my_gstatus = Hb_Group_Stable;
    s.Tstable = now();
    make_new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
    // While a join batch is open, my_new_group is left as it stands; copying the current members
    // over it would lose what was gathered for the batch.
    if (!deadline_running(s.Tjoin_batch)) copy_GSid_array(s.my_group, s.my_new_group);
    trace("check_state_3p", "Tunstable\t%ld.%06ld\n", static_cast<long>(s.Tunstable.tv_sec),
          static_cast<long>(s.Tunstable.tv_usec));
    send_ptc();
    stop_deadline(s.Tunstable);
  }
  // S.
  if (after_time(n, s.TifUnstableSetNCT, s.TifUnstableSetNCT_interval)) {
    // Restarted before the grace test, so an expiry during a grace period is passed over and comes
    // round again after a full interval.
    s.TifUnstableSetNCT = now();
    if (hooks_->is_in_grace_period()) return true;
    hooks_->set_node_connections_unstable(o);
    if (s.my_group.last_id == 0 && !s.committing_leader && !s.committing_client) {
      // Two strikes again, through the same adapter_maybe_down flag as step F, so a mark left by
      // either step counts as the first strike for the other.
      if (!s.adapter_maybe_down) {
        s.adapter_maybe_down = 1;
      } else {
        self_death("TS_UNS_SIN_TR", 750);
        CurAdap = o;
        return true;
      }
    }
  }
  // T. Proclaim.
  if (!s.waiting && !s.committing_leader && s.i_am_the_leader && after_time(n, s.Tproclaim, s.Tproclaim_interval)) {
    s.Tproclaim = now();
    info(577, "Sending Group PROCLAIM messages.\n");
    // With force at 0 nothing is sent once the group already holds every expected member.
    PROCbroadcast(GROUP_PROCLAIM, s.localProcTbl, s.nonLocalProcTbl, 0);
  }
  // U.
  if (!s.just_committed && after_time(n, s.Tnodeconnectivity, s.Tnodeconnectivity_interval)) {
    // just_committed holds back this message and the leader's one below for the first full pass
    // after a commit; it is cleared at the end of this method.
    info(578, "Sending Node Connectivity Message to my leader.\n");
    hooks_->send_node_connectivity(o);
  }
  // V.
  if (s.i_am_the_leader && !s.just_committed &&
      after_time(n, s.Tgroupconnectivity, s.TcurrentGroupconnectivity_interval)) {
    // Pending local and network input is taken in first, so that the message reflects the latest
    // news. Reading it can move CurAdap, which is why it is restored before the send.
    GSdrainqueue();
    read_waiting_input();
    CurAdap = o;
    info(579, "Sending Group Connectivity Message to the entire membership.\n");
    hooks_->send_group_connectivity(o);
  }
  // W.
  if (after_time(n, s.Tgrace_resend, s.Tgrace_resend_interval)) hooks_->grace_resend_expired(o);
  // X.
  if (s.enable_config && !s.committing_leader && !s.committing_client && s.my_gstatus == Hb_Group_Stable &&
      after_time(n, s.Tadapterconfiguration, s.Tadapterconfiguration_interval)) {
    const version v = getSmallestMsgVersion();
    ++s.adapter_configuration_serial_number;
    s.Tadapterconfiguration = now();
    hooks_->send_adapter_configuration(o, v);
  }
  // Y.
  if (s.changed) {
    info(922,
         "My New Group ID = %s and is %s.\n\tMy Leader is                 %s.\n\tMy Group Leader Successor is %s.\n"
         "\tMy upstream neighbor is      %s.\n\tMy downstream neighbor is    %s.\n\tI am                         %s.\n",
         gsid_text(s.my_gid).c_str(), s.my_gstatus == Hb_Group_Stable ? "Stable" : "Unstable",
         gsid_text(s.my_leader).c_str(), gsid_text(s.my_crown_prince).c_str(),
         gsid_text(s.my_neighbor[EUpStream]).c_str(), gsid_text(s.my_neighbor[EDownStream]).c_str(),
         gsid_text(s.my_id).c_str());
    s.changed = 0;
  }
  // Z.
  s.just_committed = 0;
  return true;
}

void ProtocolEngine::node_wide_checks(int numEnabledAdapters, bool anyGroupUnstable) {
  // A copy here, unlike in check_offset: the deadlines below are judged against one moment,
  // however long the hooks take.
  const timeval n = now();
  Tcurtime = n;
  const bool simdeath = hbSimDeath || delaySimDeath;
  if (!simdeath && !anyGroupUnstable && numEnabledAdapters > 0 && nodeMembershipStatus == Hb_Group_Unstable &&
      !deadline_running(Tnode_unstable))
    Tnode_unstable = n;
  if (after_time(n, Tnodereachability, dw.Tnodereachability_interval)) {
    // Stopped before the computation, so that a new request raised while it runs is not wiped out.
    stop_deadline(Tnodereachability);
    info(580, "Computing Node Reachability.\n");
    hooks_->compute_node_reachability();
  }
  hooks_->publish_routes_again();
  if (nodeMembershipStatus == Hb_Group_Unstable && !simdeath && !hooks_->is_in_grace_period() &&
      !hooks_->is_in_node_grace_period()) {
    // A node back from a simulated death left nodes that are still there, and
    // hears them again one by one as their adapters take it back in: a quiet
    // moment in between says nothing about who is up (its clients would take
    // a part of the cluster, or this node alone, for all of it). It waits for
    // every configured node, at most for the default period.
    const bool unstable_over = !backFromSimDeath && after_time(n, Tnode_unstable, dw.Tnode_unstable_interval);
    const bool default_over = after_time(n, Tdefault_node_unstable, dw.Tdefault_node_unstable_interval);
    // A negative count can never match, so without a usable number of configured nodes only the
    // two timers can make the membership stable.
    const int configured = hooks_->configured_node_count();
    const bool all_up = configured >= 0 && hooks_->number_of_reachable_nodes() == configured;
    if (unstable_over || default_over || all_up) {
      backFromSimDeath = 0;
      info(857, "Node membership being set to Stable. Timer %s has expired.\n",
           unstable_over ? "Tnode_unstable" : (default_over ? "Tdefault_node_unstable" : "[ALL NODES UP]"));
      stop_deadline(Tnode_unstable);
      stop_deadline(Tdefault_node_unstable);
      // The status is set and both timers are stopped before the hook runs, so whatever it
      // triggers finds the membership already stable.
      nodeMembershipStatus = Hb_Group_Stable;
      hooks_->node_membership_stable();
    }
  }
  if (after_time(n, Tsimdeath, dw.Tsimdeath_interval)) hooks_->stop_simulate_death();
  if (delaySimDeath) {
    // Cleared before the hook, so that one request is carried out once. The same test follows the
    // end of each grace period below and picks up a request raised in the meantime.
    delaySimDeath = 0;
    hooks_->execute_delayed_simulate_death();
  }
  if (after_time(n, TreadSecAgain, dw.TreadSecAgain_interval)) {
    stop_deadline(TreadSecAgain);
    hooks_->read_security_status_again();
  }
  if (after_time(n, TauthFailure, TauthFailure_interval)) {
    // admit_packet starts this window at 60 seconds on the first refused packet. It restarts here
    // at each expiry, with a longer interval chosen below.
    TauthFailure = n;
    // Counts only the refusals that got no line of their own; the first one from a newly named
    // source is logged by admit_packet and not added here.
    if (numAuthFailure > 0) {
      report("check_state_3p", 239,
             "2523-238 During the past %ld seconds, daemon has received %lu messages that can not be authenticated.\n",
             static_cast<long>(TauthFailure_interval.tv_sec), numAuthFailure);
      hooks_->error_log(CurAdap, "TS_SECURITY2_ST",
                        {std::to_string(TauthFailure_interval.tv_sec), std::to_string(numAuthFailure)});
      numAuthFailure = 0;
    } else if (TauthFailure_interval.tv_sec >= 14400) {
      // A quiet window of at least 14400 seconds ends the episode. The named sources are
      // forgotten, and the next refusal starts again at 60 seconds. Shorter quiet windows just
      // lengthen the interval.
      stop_deadline(TauthFailure);
      auth_failure_sources_.clear();
    }
    if (deadline_running(TauthFailure)) {
      // The windows run 60, 300, 900, 3600, 14400 and then 86400 seconds, where they stay, so a
      // lasting stream of refusals is reported ever more rarely.
      long next;
      switch (TauthFailure_interval.tv_sec) {
        case 60: next = 300; break;
        case 300: next = 900; break;
        case 900: next = 3600; break;
        case 3600: next = 14400; break;
        case 14400: next = 86400; break;
        default: next = 86400; break;
      }
      TauthFailure_interval = timeval{static_cast<time_t>(next), 0};
    }
  }
  hooks_->refresh_checks();
  if (hooks_->is_in_grace_period() && hooks_->has_grace_period_expired()) {
    hooks_->deactivate_grace_period();
    hooks_->config_id_grace_over();
    if (delaySimDeath) {
      delaySimDeath = 0;
      hooks_->execute_delayed_simulate_death();
    }
  }
  if (hooks_->is_in_node_grace_period() && hooks_->has_node_grace_period_expired()) {
    hooks_->deactivate_node_grace_period();
    if (delaySimDeath) {
      delaySimDeath = 0;
      hooks_->execute_delayed_simulate_death();
    }
  }
  if (after_time(n, Tcompute_resources, dw.Tcompute_resources_interval)) {
    hooks_->collect_resource_use();
    // Restarted from the time the checks began, so the time spent collecting counts towards the
    // next interval.
    Tcompute_resources = n;
  }
  // Step G reads this only for enabled adapters. With none enabled it has to be read here, or the
  // node would stop taking that input altogether.
  if (numEnabledAdapters == 0) {
    Tcurtime = now();
    hooks_->read_opctl();
  }
}
