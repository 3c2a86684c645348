// Grace periods of the topology daemon.
//
// - Reachability grace: a group leader grants a member's request (GRACE_REQUEST) for a
//   while in which adapter and node deaths are tolerated, and carries it to the
//   members with a new commit of the same membership. Requests come only from
//   members of the leader's own group.
// - The daemon-wide grace period after a configuration refresh: missed timers are
//   tolerated and node reachability is not computed.
// - The node grace period after the refresh grace period: node reachability changes
//   wait.
// The clients' pending grace requests (GraceReq, newest first, in the offset's record)
// are handled here too: the services add them, the protocol answers them when a
// granted interval covers them, re-sends them and ends them.
//
// Main thread only, except is_in_grace_period, which any thread may read.
#pragma once

#include <sys/time.h>
#include <atomic>
#include <list>

#include "pulsard/connectivity/connectivity_context.h"

// What becomes of a client's adapter grace request at once.
enum class GraceStart {
  kPending,       // sent to the leader; the answer comes later
  kGrantedNow,    // a grace in force covers it (or the adapter is disabled): answered success
  kNotSupported,  // a network runs a protocol version before 1.2
};

class GracePeriods {
 public:
  explicit GracePeriods(ConnectivityContext& ctx) : ctx_(ctx) {}

  // The leader accepts or ignores a member's request of interval.
  void handle_grace_request(int offset, const GSid_t& other_id, const GSgid_t& other_gid, const timeval& interval);
  // Answers and removes the offset's requests that its group's interval now covers.
  void grace_req_satisfied(int offset);

  // Daemon-wide grace period: starts, or extends a running one by how_long.
  void set_grace_period(timeval how_long);
  void deactivate_grace_period();
  bool is_in_grace_period() const { return in_grace_.load(std::memory_order_relaxed); }
  bool has_grace_period_expired();
  // Node grace period: (re)starts it.
  void set_node_grace_period(timeval how_long);
  void deactivate_node_grace_period();
  bool is_in_node_grace_period() const { return deadline_running(Tnode_grace_period); }
  bool has_node_grace_period_expired();

  // ---- The clients' requests ----
  // A client asks for seconds of grace on the offset's adapter (the client layer has
  // checked the offset and refused a negative period): granted at once, or queued and sent
  // to the leader.
  GraceStart adapter_grace(int offset, GraceClient client, int seconds);
  // The client's connection is gone: its pending requests go without an answer.
  void forget_client(GraceClient client);
  // Puts a request at the head of the offset's list.
  void add_request(int offset, const GraceReq& req);
  const std::list<GraceReq>& requests(int offset) { return ctx_.st(offset).graceList; }
  // Sends GRACE_REQUEST for interval to the offset's leader.
  void send_grace_request(int offset, const timeval& interval);
  // The re-send period of the offset expired: the oldest request is sent again, or
  // answered with a time-out when it has been sent often enough.
  void grace_resend_expired(int offset);
  // Ends every request of the offset: the clients still connected are told it failed.
  void cleanup_graceList(int offset);

 private:
  void time_line(int offset, const char* what, const timeval& t);

  ConnectivityContext& ctx_;
  timeval Tgrace_period{kNeverSeconds, 0};
  timeval Tgrace_period_interval{0, 0};
  std::atomic<bool> in_grace_{false};
  timeval Tnode_grace_period{kNeverSeconds, 0};
  timeval Tnode_grace_period_interval{0, 0};
};
