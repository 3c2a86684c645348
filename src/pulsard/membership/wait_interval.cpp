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
  const int saved = CurAdap;
  const bool hb_watch = !hooks_->is_in_quiescent_state() && !hooks_->is_in_grace_period();
  for (int o = 0; o < kMaxOffsets; ++o) {
    CurAdap = o;
    const server_state& s = am_group[o];
    earliest_deadline(earliest, s.Tnetmon, dw.Tnetmon_interval);
    if (!adapter_enabled[o]) continue;
    if (hb_watch) earliest_deadline(earliest, s.Thbeat_rcv[0], s.Thbeat_rcv_interval);
    if (s.my_gstatus == Hb_Group_Unstable) {
      earliest_deadline(earliest, s.Tunstable, s.Tunstable_interval);
      earliest_deadline(earliest, s.TifUnstableSetNCT, s.TifUnstableSetNCT_interval);
    }
    earliest_deadline(earliest, s.Tjoin, s.Tjoin_interval);
    earliest_deadline(earliest, s.Tjoin_batch, s.Tjoin_batch_interval);
    earliest_deadline(earliest, s.Tptcack, s.Tptcack_interval);
    earliest_deadline(earliest, s.Tcommitbroadcastack, s.Tcommitbroadcastack_interval);
    earliest_deadline(earliest, s.Tcommitack, s.Tcommitack_interval);
    earliest_deadline(earliest, s.Tcommit, s.Tcommit_interval);
    if (s.i_am_the_leader) earliest_deadline(earliest, s.Tproclaim, s.Tproclaim_interval);
    earliest_deadline(earliest, s.Tnodeconnectivity, s.Tnodeconnectivity_interval);
    earliest_deadline(earliest, s.Tgroupconnectivity, s.Tgroupconnectivity_interval);
    earliest_deadline(earliest, s.Tgrace_resend, s.Tgrace_resend_interval);
  }
  CurAdap = saved;
  earliest_deadline(earliest, Tnodereachability, dw.Tnodereachability_interval);
  earliest_deadline(earliest, TdmsReset, dw.TdmsResetInterval);
  earliest_deadline(earliest, TreadSecAgain, dw.TreadSecAgain_interval);
  earliest_deadline(earliest, Tsimdeath, dw.Tsimdeath_interval);
  timeval timer_wait{0, 0};
  daemon_timer_p->time_until_next_event(t, timer_wait);
  earliest_deadline(earliest, t, timer_wait);
  earliest_deadline(earliest, t, dw.Tdefault_interval);
  return wait_interval_until(earliest, t);
}
