// How long the main loop may wait: until the earliest running deadline of any
// offset, of the daemon-wide deadlines and of the timer list, never longer than the
// default interval and never shorter than half a second.
#include <ctime>

#include "pulsard/membership/protocol_engine.h"

void ProtocolEngine::verify_time_of_day_change() {
  timeval back{0, 0};
  const timeval remembered = tod_watch_.remembered();
  if (tod_watch_.check(wall_now(), back)) {
    // Deadlines run on the monotonic clock and need no repair; only say so.
    const time_t secs = remembered.tv_sec;
    tm local{};
    localtime_r(&secs, &local);
    info(768, "Time-of-day was moved backwards. It was %02d:%02d:%02d.\n", local.tm_hour, local.tm_min, local.tm_sec);
  }
}

timeval ProtocolEngine::get_wait_interval() {
  EngineScope scope(*this);
  verify_time_of_day_change();
  const timeval t = now();
  timeval earliest{kNeverSeconds, 0};
  // A deadline that has already passed says so (at its message's level) as it is
  // taken into the wait.
  auto take = [&](const timeval& start, const timeval& interval, int catalog = 0, const char* text = nullptr) {
    earliest_deadline(earliest, start, interval);
    if (catalog != 0 && deadline_running(start) && after_time(t, start, interval)) info(catalog, "%s", text);
  };
  const int saved = CurAdap;
  const bool hb_watch = !hooks_->is_in_quiescent_state() && !hooks_->is_in_grace_period();
  for (int o = 0; o < kMaxOffsets; ++o) {
    CurAdap = o;
    const server_state& s = am_group[o];
    take(s.Tnetmon, dw.Tnetmon_interval);
    if (!adapter_enabled[o]) continue;
    if (hb_watch) take(s.Thbeat_rcv[0], s.Thbeat_rcv_interval, 629, "Heartbeat receive interval has expired.\n");
    if (s.my_gstatus == Hb_Group_Unstable) {
      take(s.Tunstable, s.Tunstable_interval, 630, "Adapter Membership Unstable interval has expired.\n");
      take(s.TifUnstableSetNCT, s.TifUnstableSetNCT_interval);
    }
    take(s.Tjoin, s.Tjoin_interval, 631, "Adapter Membership Join interval has expired.\n");
    take(s.Tjoin_batch, s.Tjoin_batch_interval, 632, "Adapter Membership Batch Join interval has expired.\n");
    take(s.Tptcack, s.Tptcack_interval, 633, "Adapter Membership Prepare to commit ACK interval has expired.\n");
    take(s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval, 634,
         "Adapter Membership Commit Broadcast ACK interval has expired.\n");
    take(s.Tcommitack, s.Tcommitack_interval, 635, "Adapter Membership Commit ACK interval has expired.\n");
    take(s.Tcommit, s.Tcommit_interval, 636, "Adapter Membership Commit interval has expired.\n");
    if (s.i_am_the_leader)
      take(s.Tproclaim, s.Tproclaim_interval, 637, "Adapter Membership Group Proclaim interval has expired.\n");
    take(s.Tnodeconnectivity, s.Tnodeconnectivity_interval, 638, "Node Connectivity interval has expired.\n");
    take(s.Tgroupconnectivity, s.Tgroupconnectivity_interval, 639, "Group Connectivity interval has expired.\n");
    take(s.Tgrace_resend, s.Tgrace_resend_interval);
  }
  CurAdap = saved;
  take(Tnodereachability, dw.Tnodereachability_interval, 640, "Node Reachability interval has expired.\n");
  // The heartbeating thread re-arms the switch and records when; the main loop's copy
  // follows it here, where it bounds the wait.
  TdmsReset = hooks_->dead_man_switch_reset();
  take(TdmsReset, dw.TdmsResetInterval, 765, "Dead Man Switch Interval has expired.\n");
  take(TreadSecAgain, dw.TreadSecAgain_interval, 773, "Read-security-status-again interval has expired.\n");
  take(Tsimdeath, dw.Tsimdeath_interval);
  timeval timer_wait{0, 0};
  daemon_timer_p->time_until_next_event(t, timer_wait);
  earliest_deadline(earliest, t, timer_wait);
  earliest_deadline(earliest, t, dw.Tdefault_interval);
  const timeval wait = wait_interval_until(earliest, t);
  if (log_->debug_enabled())
    trace("get_wait_interval", "\t\t\twait_time %ld.%06ld\n", static_cast<long>(wait.tv_sec),
          static_cast<long>(wait.tv_usec));
  return wait;
}
