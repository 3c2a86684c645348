/*
 * Turns a heartbeat interval T and a sensitivity F into the timeouts and retry limits of each
 * network, and those into the daemon-wide ones. For one network the order is T, then the
 * intervals, then the retry limits, because the later steps read T; per_offset_tunables runs them
 * in that order. The daemon-wide step reads the finished network values and so has to come after.
 * A version change alters T alone and leaves the recomputation to the caller. The last functions
 * serve the main loop's wait and the watch on the wall clock.
 */
#include "pulsard/protocol/intervals.h"

#include <algorithm>

#include "hb_common/util/hb_time.h"

namespace {

timeval secs(long s) { return timeval{static_cast<time_t>(s), 0}; }

}  // namespace

void adjust_per_offset_time_intervals(offset_timing& t, int last_node, int Tunstable_interval_global) {
  const timeval& T = t.Thbeat_send_interval;
  // Integer division makes the extra time grow in steps: last_node 126 gives N = 128 and adds 6 s,
  // while N = 63 adds nothing. With T = 1 s the unstable interval is then 16 s.
  const int N = last_node + 2;
  t.Thbeat_rcv_interval = multiply_time(T, 2);
  if (Tunstable_interval_global != kTunstableNotGiven) {
    t.Tunstable_interval.tv_sec = Tunstable_interval_global;
  } else {
    t.Tunstable_interval = multiply_time(T, 10);
    t.Tunstable_interval.tv_sec += 3 * (N / 64);
  }
  // The two formulas meet at 10 s, where both give 40 s, so the interval does not jump there.
  // Above it growth is slower: 16 s gives 52 s rather than 64 s.
  if (t.Tunstable_interval.tv_sec <= 10)
    t.TifUnstableSetNCT_interval = multiply_time(t.Tunstable_interval, 4);
  else
    t.TifUnstableSetNCT_interval = add_time(multiply_time(t.Tunstable_interval, 2), secs(20));
  t.Tjoin_interval = multiply_time(T, 10);
  t.Tjoin_batch_interval = multiply_time(T, 2);
  t.Tptcack_interval = multiply_time(T, 2);
  if (N > 255) t.Tptcack_interval.tv_sec += 1;
  t.Tcommitack_interval = multiply_time(T, 2);
  t.Tcommitbroadcastack_interval = multiply_time(T, 2);
  t.Tcommit_interval = multiply_time(T, 5);
  t.Tproclaim_interval = multiply_time(T, 5);
  t.Tproclaim_interval_saved = multiply_time(T, 5);
  t.Tnodeconnectivity_interval = multiply_time(T, 10);
  t.Tgroupconnectivity_interval = multiply_time(T, 20);
  t.Tadapterconfiguration_interval = multiply_time(T, 30);
  t.TnonIPconnected_interval = multiply_time(T, 5);
  t.TcommitFragAck_interval = T;
  t.Tdefault_interval = multiply_time(T, 10);
}

void init_per_offset_retry_limits(offset_timing& t, int default_F) {
  t.FIBRILLATE = default_F;
  t.MAX_PTC_RETRY = default_F - 1;
  t.MAX_COMMIT_RETRY = t.MAX_ACK_RETRY = t.MAX_PTC_RETRY;
}

void adjust_per_offset_retry_limits(offset_timing& t) {
  const int F = t.FIBRILLATE;
  // A sub-second T allows about half as many retries again: F = 8 gives 21 / 2 = 10 instead of 7.
  // A small F such as 3 would give 2 or 3, and the next line lifts the result to at least 3.
  int r = t.Thbeat_send_interval.tv_sec == 0 ? (3 * F - 3) / 2 : F - 1;
  if (r <= 2) r = 3;
  t.MAX_PTC_RETRY = t.MAX_COMMIT_RETRY = t.MAX_ACK_RETRY = r;
}

void per_offset_tunables(offset_timing& t, const offset_tunables& tun, int default_F, int last_node,
                         int Tunstable_interval_global) {
  timeval T;
  // Only the seconds mark the value as not given, so a frequency of 0 s and 500000 microseconds
  // counts as given and yields a sub-second T.
  if (tun.per_offset_frequency.tv_sec != -1)
    T = tun.per_offset_frequency;
  else if (tun.frequency != -1)
    T = secs(tun.frequency);
  else
    T = secs(1);
  t.Thbeat_send_interval = T;
  // The saved copy is what adjust_Thbeat_send_interval goes back to, so it has to be set together
  // with T.
  t.Thbeat_send_interval_saved = T;
  adjust_per_offset_time_intervals(t, last_node, Tunstable_interval_global);

  int F = tun.per_offset_sensitivity != -1 ? tun.per_offset_sensitivity : tun.sensitivity;
  if (F != -1) {
    t.FIBRILLATE = F;
    adjust_per_offset_retry_limits(t);
  } else {
    init_per_offset_retry_limits(t, default_F);
  }
}

int adjust_Thbeat_send_interval(offset_timing& t, version previous, version current) {
  if (SAME_VERSION(previous, current)) return 0;
  // Only a move across FastHB_version matters; two different versions on the same side of it leave
  // T alone and give 0.
  if (OLDER_VERSION(previous, FastHB_version) && !OLDER_VERSION(current, FastHB_version)) {
    if (!same_time(t.Thbeat_send_interval, t.Thbeat_send_interval_saved)) {
      t.Thbeat_send_interval = t.Thbeat_send_interval_saved;
      return 1;
    }
    return 0;
  }
  if (OLDER_VERSION(current, FastHB_version) && !OLDER_VERSION(previous, FastHB_version)) {
    if (t.Thbeat_send_interval.tv_usec != 0) {
      // The saved T is deliberately not updated: a configured 0.5 s becomes 1 s here, and a later
      // move back across the boundary can still restore 0.5 s.
      t.Thbeat_send_interval = secs(time_rounded_up(t.Thbeat_send_interval));
      return 1;
    }
  }
  return 0;
}

void init_daemonwide_time_intervals(daemonwide_timing& d, int F) {
  d.Tzero_interval = secs(0);
  d.Tping_interval = secs(10);
  d.Tnetmon_interval = secs(4);
  d.Tgrace_period_interval = secs(0);
  d.Tnode_grace_period_interval = secs(0);
  d.Tdefault_interval = secs(5);
  d.Tnodereachability_interval = secs(1);
  d.Trefresh_quiesce_interval = secs(20);
  d.Trefresh_propagate_interval = secs(5);
  // With F = 8 this is 79 s, while the switch expiry and the slowest detection time below are both
  // 16 s, the same as 2T x F for a T of 1 s.
  d.Tsimdeath_interval = secs(8L * F + 15);
  d.Tnode_unstable_interval = secs(10);
  d.Tdefault_node_unstable_interval = multiply_time(d.Tnode_unstable_interval, 5);
  d.Tunstable_quarantine_interval = secs(120);
  d.TreadSecAgain_interval = secs(120);
  d.Tcompute_resources_interval = secs(60);
  d.TdmsResetInterval = secs(1);
  d.TdmsExpireInterval = secs(2L * F);
  d.slowest_adapter_death_interval_sec = static_cast<unsigned>(2 * F);
}

void adjust_daemonwide_time_intervals(daemonwide_timing& d, std::span<const offset_timing* const> configured,
                                      int default_F, int ext_dms_expire_sec) {
  bool any = false;
  long minT = 0, maxT = 0, minP = 0, maxD = 0, maxU = 0;
  for (const offset_timing* t : configured) {
    if (t == nullptr) continue;
    long T = time_rounded_up(t->Thbeat_send_interval);
    long P = time_rounded_up(t->Tproclaim_interval);
    // Multiplied first and rounded once: T = 0.3 s with F = 8 gives 0.6 x 8 = 4.8, so 5 s.
    // Rounding the receive interval first would give 8 s.
    long D = time_rounded_up(multiply_time(t->Thbeat_rcv_interval, t->FIBRILLATE));
    long U = time_rounded_up(t->Tunstable_interval);
    // The first network seeds all the values; starting the minimums from their initial 0 would
    // keep them at 0 for good. Null entries are skipped, and if no network is left the fixed
    // defaults below apply.
    if (!any) {
      minT = maxT = T;
      minP = P;
      maxD = D;
      maxU = U;
      any = true;
    } else {
      minT = std::min(minT, T);
      maxT = std::max(maxT, T);
      minP = std::min(minP, P);
      maxD = std::max(maxD, D);
      maxU = std::max(maxU, U);
    }
  }
  const long detection = any ? maxD : 2L * default_F;
  d.slowest_adapter_death_interval_sec = static_cast<unsigned>(detection);
  d.Tnodereachability_interval = secs(any ? minT : 1);
  // The controller's expiry is taken in seconds. Its option table gives the trip
  // period in seconds (e:30 is a 30 s trip), where the daemon-wide intervals read it
  // as milliseconds: the controller's request defines the value, and read as
  // milliseconds e:30 would trip the switch after 30 ms.
  d.TdmsExpireInterval = secs(ext_dms_expire_sec > 0 ? ext_dms_expire_sec : detection);
  d.Trefresh_quiesce_interval = secs(any ? 20 * maxT : 20);
  d.Trefresh_propagate_interval = secs(any ? minP : 5);
  // The test is on the value rather than on any, so configured networks whose unstable interval is
  // zero also get 10 s.
  d.Tnode_unstable_interval = secs(maxU > 0 ? maxU : 10);
  d.Tdefault_node_unstable_interval = multiply_time(d.Tnode_unstable_interval, 5);
}

void earliest_deadline(timeval& earliest, const timeval& start, const timeval& interval) {
  // A stopped start contributes nothing, and earliest only ever moves to a sooner time, so the
  // caller must set it to its longest acceptable deadline before the first call.
  if (!deadline_running(start)) return;
  timeval end = add_time(start, interval);
  if (sooner(end, earliest)) earliest = end;
}

timeval wait_interval_until(const timeval& earliest, const timeval& now) {
  timeval w = subtract_time(earliest, now);
  // A deadline 0.2 s away or already passed still waits 0.5 s, which keeps the main loop from
  // spinning; a wait of 0.5 s or more is returned unchanged.
  if (w.tv_sec == 0 && w.tv_usec < 500000) w = timeval{0, 500000};
  return w;
}

long simulate_death_seconds(const timeval& T, int F, int last_node) {
  long t = time_rounded_up(T);
  long p;
  if (last_node < 0)
    p = 0;
  else if (last_node == 0)
    p = 7 * t * F;
  else
    p = 55 * t + 8 * t * F;
  // With T = 1 s and F = 8 the result is 56 s for last_node 0 and 119 s above that. Past 240 s the
  // shorter formula 2TF + T takes over, but not below 240: T = 5 s gives 595, then 85, so 240; T =
  // 20 s gives 340.
  if (p > 240) p = std::max(2 * t * F + t, 240L);
  return p;
}

bool TimeOfDayWatch::check(const timeval& now_wall, timeval& backward_by) {
  bool jumped = false;
  // A reading of 97.5 after 100.0 reports 2.5 s. A step back of less than a second is not
  // reported, and backward_by is then left as it was.
  if (seen_ && sooner(now_wall, last_)) {
    timeval d = subtract_time(last_, now_wall);
    if (d.tv_sec > 0) {
      backward_by = d;
      jumped = true;
    }
  }
  seen_ = true;
  // Updated on every call, including after a jump, so one step back is reported once and the next
  // reading is compared with the new time.
  last_ = now_wall;
  return jumped;
}
