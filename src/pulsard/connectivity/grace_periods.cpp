#include "pulsard/connectivity/grace_periods.h"

#include <climits>

#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

bool valid_interval(const timeval& t) { return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec <= 999999; }

}  // namespace

// As the interval printer gives it: seconds and milliseconds, MAXTIME for a deadline
// that does not run.
void GracePeriods::time_line(int offset, const char* what, const timeval& t) {
  if (t.tv_sec == kNeverSeconds)
    ctx_.log.info(offset, 682, "%s = MAXTIME.\n", what);
  else
    ctx_.log.info(offset, 917, "%s = (%ld.%03ld) seconds.\n", what, static_cast<long>(t.tv_sec),
                  static_cast<long>(t.tv_usec / 1000));
}

void GracePeriods::handle_grace_request(int offset, const GSid_t& other_id, const GSgid_t& other_gid,
                                        const timeval& interval) {
  server_state& s = ctx_.st(offset);
  const timeval now = ctx_.now();
  // Only a member of this leader's own group may ask: while a grace runs the group's
  // deaths go unreported, and a packet from outside the group must not start one.
  if (!s.i_am_the_leader || other_gid != s.my_gid || !id_is_in_GSid_array(s.my_group, other_id)) {
    ctx_.log.trace(offset, "handle_grace_request", "Grace request from %s in group %s ignored: not a member of my group.\n",
                   gsid_text(other_id).c_str(), gsid_text(other_gid).c_str());
    return;
  }
  // A peer's interval that is no time span (negative, or microseconds beyond a
  // second) would corrupt the timer arithmetic: ignored like a request not taken.
  if (!valid_interval(interval)) {
    time_line(offset, "GL Ignored a grace interval request:", interval);
    return;
  }
  const bool accept = !deadline_running(s.Treach_grace) && s.my_gstatus == Hb_Group_Stable &&
                      after_time(now, s.Tstable, s.Tunstable_interval);
  if (!accept) {
    time_line(offset, "GL Ignored a grace interval request:", interval);
    time_line(offset, "GL Curtime:", now);
    time_line(offset, "GL Time when group last became stable:", s.Tstable);
    time_line(offset, "GL Starting time of current grace interval:", s.Treach_grace);
    time_line(offset, "GL Length of current grace interval:", s.Treach_grace_interval);
    return;
  }
  time_line(offset, "GL Accepted a grace interval request:", interval);
  time_line(offset, "GL Curtime", now);
  s.Treach_grace = now;
  s.Treach_grace_interval = interval;
  s.my_gstatus = Hb_Group_Unstable;
  s.Tunstable = subtract_time(add_time(now, interval), s.Tunstable_interval);
  const int saved = ctx_.cur();
  ctx_.e().set_current_offset(offset);
  ctx_.e().new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
  copy_GSid_array(s.my_group, s.my_new_group);
  ctx_.e().send_ptc();
  ctx_.e().set_current_offset(saved);
}

void GracePeriods::grace_req_satisfied(int offset) {
  server_state& s = ctx_.st(offset);
  const timeval end = add_time(s.Treach_grace, s.Treach_grace_interval);
  for (auto it = s.graceList.begin(); it != s.graceList.end();) {
    time_line(offset, "EndOfGrace of a request in queue\t", it->endOfGrace);
    // With no interval in force nothing is covered: the stopped deadline's "never"
    // plus an interval would cover every request, and each commit without a grace
    // would answer the clients' pending requests as granted.
    if (!deadline_running(s.Treach_grace) || sooner(end, it->endOfGrace)) {
      ++it;
      continue;
    }
    std::string name;
    int pid = 0;
    if (ctx_.services->grace_notification(it->client, GraceAnswer::kGranted, name, pid))
      ctx_.log.info(offset, 0, "Sending Node Reachability Grace Notification packet to Client %s with PID=%d\n",
                    name.c_str(), pid);
    it = s.graceList.erase(it);
  }
}

void GracePeriods::set_grace_period(timeval how_long) {
  const timeval now = ctx_.now();
  ctx_.log.info(ctx_.cur(), 0, "Grace period of %ld seconds requested.\n", static_cast<long>(how_long.tv_sec));
  if (!deadline_running(Tgrace_period)) {
    Tgrace_period_interval = how_long;
    Tgrace_period = now;
  } else {
    Tgrace_period_interval = add_time(Tgrace_period_interval, how_long);
  }
  in_grace_.store(true, std::memory_order_relaxed);
  ctx_.e().node_reachability_deadline() = add_time(now, Tgrace_period_interval);
}

bool GracePeriods::has_grace_period_expired() {
  return after_time(ctx_.now(), Tgrace_period, Tgrace_period_interval);
}

void GracePeriods::deactivate_grace_period() {
  if (!deadline_running(Tgrace_period)) return;
  const timeval now = ctx_.now();
  ctx_.log.info(ctx_.cur(), 0, "Grace period deactivation requested.\n");
  if (!has_grace_period_expired()) ctx_.e().node_reachability_deadline() = now;
  stop_deadline(Tgrace_period);
  in_grace_.store(false, std::memory_order_relaxed);
  for (unsigned o = 0; o < ctx_.e().offsets(); ++o) {
    server_state& s = ctx_.st(static_cast<int>(o));
    if (ctx_.e().adapter_is_enabled(static_cast<int>(o)) && s.i_am_the_leader && s.my_gstatus == Hb_Group_Unstable)
      s.Tunstable = now;
  }
  if (ctx_.hooks->is_in_refresh_grace_period()) ctx_.services->reset_refresh_grace_period();
}

void GracePeriods::set_node_grace_period(timeval how_long) {
  const timeval now = ctx_.now();
  ctx_.log.info(ctx_.cur(), 0, "Node reachability grace period of %ld seconds requested.\n",
                static_cast<long>(how_long.tv_sec));
  Tnode_grace_period_interval = how_long;
  Tnode_grace_period = now;
  ctx_.e().node_reachability_deadline() = add_time(now, how_long);
}

bool GracePeriods::has_node_grace_period_expired() {
  return after_time(ctx_.now(), Tnode_grace_period, Tnode_grace_period_interval);
}

void GracePeriods::deactivate_node_grace_period() {
  if (!deadline_running(Tnode_grace_period)) return;
  ctx_.log.info(ctx_.cur(), 0, "Node reachability grace period deactivation requested.\n");
  if (!has_node_grace_period_expired()) ctx_.e().node_reachability_deadline() = ctx_.now();
  stop_deadline(Tnode_grace_period);
}

void GracePeriods::add_request(int offset, const GraceReq& req) { ctx_.st(offset).graceList.push_front(req); }

GraceStart GracePeriods::adapter_grace(int offset, GraceClient client, int seconds) {
  for (unsigned o = 0; o < ctx_.e().offsets(); ++o)
    if (ctx_.e().adapter_is_enabled(static_cast<int>(o)) &&
        OLDER_VERSION(ctx_.st(static_cast<int>(o)).CurrentVersion, kVersion_1_2))
      return GraceStart::kNotSupported;
  server_state& s = ctx_.st(offset);
  const timeval now = ctx_.now();
  const timeval end = subtract_time(add_time(now, timeval{seconds, 0}), timeval{2, 0});
  const bool committing = s.committing_leader || deadline_running(s.Tcommitbroadcastack) || deadline_running(s.Tcommitack);
  if ((deadline_running(s.Treach_grace) && !sooner(add_time(s.Treach_grace, s.Treach_grace_interval), end) &&
       !committing) ||
      !ctx_.e().adapter_is_enabled(offset)) {
    std::string name;
    int pid = 0;
    if (ctx_.services->grace_notification(client, GraceAnswer::kGranted, name, pid))
      ctx_.log.info(offset, 0, "Sending Node Reachability Grace Notification packet to Client %s with PID=%d\n",
                    name.c_str(), pid);
    return GraceStart::kGrantedNow;
  }
  GraceReq r{};
  r.endOfGrace = end;
  r.graceInterval = timeval{seconds, 0};
  r.client = client;
  r.request_sent = 1;
  // In 64 bits: a period of years would overflow the product.
  const long long limit = static_cast<long long>(s.MAX_PTC_RETRY) * seconds / 10;
  r.request_sent_limit = limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
  add_request(offset, r);
  send_grace_request(offset, r.graceInterval);
  s.Tgrace_resend_interval = timeval{10, 0};
  s.Tgrace_resend = now;
  return GraceStart::kPending;
}

void GracePeriods::forget_client(GraceClient client) {
  for (int o = 0; o < kMaxOffsets; ++o)
    if (ctx_.e().offset_allocated(o))
      ctx_.st(o).graceList.remove_if([client](const GraceReq& r) { return r.client == client; });
}

void GracePeriods::send_grace_request(int offset, const timeval& interval) {
  server_state& s = ctx_.st(offset);
  std::uint8_t body[16];
  ByteWriter w(body, sizeof body, kHostOrder);
  append_aux_grace_interval(w, interval);
  const int saved = ctx_.cur();
  ctx_.e().set_current_offset(offset);
  ctx_.e().GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, GRACE_REQUEST, body, static_cast<int>(w.position()),
                  s.my_gstatus, s.CurrentVersion);
  ctx_.e().set_current_offset(saved);
}

void GracePeriods::grace_resend_expired(int offset) {
  server_state& s = ctx_.st(offset);
  std::list<GraceReq>& l = s.graceList;
  if (l.empty()) {
    stop_deadline(s.Tgrace_resend);
    return;
  }
  GraceReq& last = l.back();
  const int sent = last.request_sent++;
  const timeval now = ctx_.now();
  if (sent < last.request_sent_limit) {
    last.endOfGrace = add_time(last.endOfGrace, s.Tgrace_resend_interval);
    send_grace_request(offset, last.graceInterval);
    s.Tgrace_resend = now;
    return;
  }
  std::string name;
  int pid = 0;
  ctx_.services->grace_notification(last.client, GraceAnswer::kTimedOut, name, pid);
  l.pop_back();
  if (l.empty())
    stop_deadline(s.Tgrace_resend);
  else
    s.Tgrace_resend = subtract_time(now, s.Tgrace_resend_interval);
}

void GracePeriods::cleanup_graceList(int offset) {
  std::list<GraceReq> l;
  l.swap(ctx_.st(offset).graceList);
  for (const GraceReq& r : l) {
    time_line(offset, "Disabled EndOfGrace", r.endOfGrace);
    std::string name;
    int pid = 0;
    if (ctx_.services->grace_notification(r.client, GraceAnswer::kFailed, name, pid))
      ctx_.log.info(offset, 0, "Sending Node Reachability Grace Notification packet to Client %s with PID=%d\n",
                    name.c_str(), pid);
  }
}
