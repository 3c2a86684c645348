/*
 * Keeps the client table from connection to removal and decides whose turn it is. serve_one()
 * finds a client with a queued record, may_serve() charges its budgets, and serve_client() passes
 * the record to handle_monitor() or, at end of file, removes the client through
 * delete_client_entry(). by_id_ holds iterators into clients_, which a list keeps valid while
 * other entries come and go, so both must change together. Timers and daemon calls name a client
 * by id and look it up again, so one that has gone is simply not found.
 */
#include "pulsard/clients/client_monitor.h"

#include <cstring>

#include "platform/kz_cu/cu_proc.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/log_text.h"
#include "hb_common/util/hb_time.h"

ClientMonitor::ClientMonitor(TopologyView& view, TopologyActions& actions, Timer& timer, ClientMonitorLimits limits)
    : view_(view),
      actions_(actions),
      timer_(timer),
      limits_(limits),
      unprivileged_budget_(limits.requests_unprivileged, limits.requests_unprivileged),
      unprivileged_log_(limits.logged_unprivileged_requests, limits.logged_unprivileged_burst) {}

// A call for an unprivileged client can use up log allowance, so callers ask once per item and
// hold the answer in a ClientLogQuiet for the whole of it.
bool ClientMonitor::log_quiet(const Client& c) {
  if (c.peer.is_root()) return false;
  unsigned long left_out = 0;
  if (!unprivileged_log_.allow(left_out)) return true;
  if (left_out > 0)
    client_log(ClientLogType::kTrace, 0,
               "The lines of %lu requests of unprivileged clients were left out (at most %.0f a second are written).",
               left_out, limits_.logged_unprivileged_requests);
  return false;
}

ClientMonitor::~ClientMonitor() { shutdown(); }

void ClientMonitor::attach_listener(std::unique_ptr<Hb_Lsock> listener) { listener_ = std::move(listener); }

// May run twice: after an explicit call, the destructor finds an empty list and a null listener.
// Passing false also leaves out client_removed().
void ClientMonitor::shutdown() {
  while (!clients_.empty()) delete_client_entry(clients_.begin(), false);
  listener_.reset();
}

void ClientMonitor::initialize_monitoring() {
  for (Client& c : clients_) {
    c.subscriptions.clear();
    c.interests = 0;
  }
  // This map points into the lists just cleared, so it must be emptied before anything looks a
  // subscription up.
  subscriptions_.clear();
  interests_.clear();
  any_individual_adapter_subscription_ = false;
}

bool ClientMonitor::may_serve(Client& c, TokenBucket::Clock::time_point now) {
  // Only unprivileged clients are given a budget in accept_one(), so root's pass here uncharged.
  if (!c.budget) return true;
  auto user = user_budgets_.find(c.peer.uid);
  if (user == user_budgets_.end())
    user = user_budgets_.emplace(c.peer.uid, TokenBucket(limits_.requests_per_user, limits_.requests_per_user)).first;
  // All three buckets are tested before any is charged, so a refusal costs nothing. With the
  // default limits and full buckets, a user with three busy connections gets 20 requests on the
  // first and 20 on the second; that empties the user's 40, and the third waits although its own
  // 20 are untouched.
  if (!c.budget->ready(now) || !user->second.ready(now) || !unprivileged_budget_.ready(now)) return false;
  c.budget->take(now);
  user->second.take(now);
  unprivileged_budget_.take(now);
  return true;
}

bool ClientMonitor::serve_one() {
  throttled_ = false;
  const auto now = TokenBucket::Clock::now();
  if (!clients_.empty()) {
    // Take the clients in turn, starting after the one served last, so that one busy
    // client cannot keep the others waiting.
    ClientIter start = clients_.begin();
    // With clients 5, 4, 3 in the list and 4 served last, the scan goes 3, 5, 4. If the last one
    // served has gone, it starts at the front.
    if (auto it = by_id_.find(last_served_); it != by_id_.end()) {
      start = std::next(it->second);
      if (start == clients_.end()) start = clients_.begin();
    }
    ClientIter it = start;
    do {
      if (it->sock->elementsReceived() > 0) {
        if (may_serve(*it, now)) {
          // Recorded before serving, because serve_client() may delete the entry;
          // delete_client_entry() then resets this id, and the iterator must not be used again.
          last_served_ = it->id;
          serve_client(it);
          return true;
        }
        // The scan goes on past a client that is over budget, so this can be set even when another
        // client is served in the same call.
        throttled_ = true;
      }
      if (++it == clients_.end()) it = clients_.begin();
    } while (it != start);
  }
  // Reached only when no client could be served, so waiting requests come before new connections.
  if (listener_ && listener_->elementsReceived() > 0) {
    accept_one();
    return true;
  }
  return false;
}

void ClientMonitor::accept_one() {
  std::unique_ptr<Hb_Csock> sock = listener_->Accept();
  // Accept() has used up the queued connection even when it returns null, so serve_one() still
  // counts an item as served.
  if (!sock) return;
  Client c;
  c.id = next_client_id_++;
  // Copied before the socket is moved into the entry, as sock is null afterwards.
  c.peer = sock->peer();
  c.sock = std::move(sock);
  ClientLogQuiet quiet(log_quiet(c));
  cu_proc_info_t info;
  int rc = cu_get_proc_info_1(&info, c.peer.pid);
  // Any result but 1 leaves the name at its default, "UNKNOWN"; the client is kept all the same.
  if (rc == 1) {
    c.comm = printable(info.pi_comm);
  } else {
    client_log(ClientLogType::kInfo, 739, "File %s, Line %d call to %s returned %d with errno=%d", __FILE__, __LINE__,
               "cu_get_proc_info", rc, errno);
  }
  client_log(ClientLogType::kInfo, 0, "Client on Socket File Descriptor %ld is %s with PID %ld",
             static_cast<long>(c.sock->socket()), c.comm.c_str(), static_cast<long>(c.peer.pid));
  if (!c.peer.is_root())
    c.budget = std::make_unique<TokenBucket>(limits_.requests_per_connection, limits_.requests_per_connection);
  clients_.push_front(std::move(c));
  ClientIter it = clients_.begin();
  // Filled in only once the entry is in the list, where its address no longer changes, so a timer
  // can be handed a pointer to it.
  it->timer_arg = {this, it->id};
  by_id_[it->id] = it;
}

void ClientMonitor::serve_client(ClientIter it) {
  ClientLogQuiet quiet(log_quiet(*it));
  std::vector<std::uint8_t> record;
  if (it->sock->receive(record) == Hb_Success) {
    handle_monitor(*it, record);
    return;
  }
  // A receive that fails without end of file leaves the client in the table; only end of file
  // leads to removal.
  if (!it->sock->eof()) {
    it->sock->Error();
    return;
  }
  it->sock->Error();
  client_log(ClientLogType::kInfo, 712, "Connection Closed to Client %s with PID=%ld.", it->comm.c_str(),
             static_cast<long>(it->peer.pid));
  delete_client_entry(it, true);
}

void ClientMonitor::delete_client_entry(ClientIter it, bool critical_handling) {
  ClientId id = it->id;
  // Called while the entry is still in the table, so lookups by this id still find the client
  // during the call.
  if (critical_handling) actions_.client_removed(id);
  // The client heartbeat timer holds the entry: left pending it would fire on freed memory.
  if (it->client_hb_timer_id) timer_.unschedule(it->client_hb_timer_id);
  // The interest lists and subscriptions_ refer to these subscriptions, so they are cleared before
  // the entry that owns them is destroyed.
  for (Subscription& s : it->subscriptions) {
    interests_.remove_subscription(s.id);
    subscriptions_.erase(s.id);
  }
  // Copied out because the reports to the daemon come after the entry is erased.
  bool critical = it->important_client;
  std::string comm = it->comm;
  const uid_t uid = it->peer.uid;
  by_id_.erase(id);
  if (last_served_ == id) last_served_ = kNoClient;
  clients_.erase(it);  // destroys the connection
  // A user's budget goes with the last of its clients.
  bool user_left = true;
  // Runs after the erase, so the departing client does not count as one of its user's remaining
  // clients.
  for (const Client& other : clients_)
    if (other.peer.uid == uid) user_left = false;
  if (user_left) user_budgets_.erase(uid);
  if (!critical || !critical_handling) return;
  // A critical client's exit is reported as a failure only when all three conditions hold;
  // otherwise the daemon is just told that it was lost.
  if (view_.realm_is_cluster() && view_.domain_manager_environment() && view_.dead_man_switch_armed())
    actions_.critical_client_failed(comm.c_str(), "EXITED");
  else
    actions_.critical_client_lost();
}

// The pointer is good only until the entry is erased, so keep the id rather than the pointer
// across calls that may remove clients.
ClientMonitor::Client* ClientMonitor::find_client(ClientId id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &*it->second;
}

const ClientMonitor::Client* ClientMonitor::find_client(ClientId id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &*it->second;
}

pid_t ClientMonitor::client_pid(ClientId client) const {
  const Client* c = find_client(client);
  // A pid of 0 means that the client has gone.
  return c ? c->peer.pid : 0;
}

std::string ClientMonitor::client_name(ClientId client) const {
  const Client* c = find_client(client);
  return c ? c->comm : std::string();
}

std::vector<ClientId> ClientMonitor::client_ids() const {
  std::vector<ClientId> ids;
  for (const Client& c : clients_) ids.push_back(c.id);
  return ids;
}

bool ClientMonitor::client_is_critical(ClientId client) const {
  const Client* c = find_client(client);
  return c && c->important_client;
}

std::size_t ClientMonitor::subscription_count(ClientId client) const {
  const Client* c = find_client(client);
  return c ? c->subscriptions.size() : 0;
}

bool ClientMonitor::send_record(Client& c, std::vector<std::uint8_t> record) {
  // A refused send has already dropped the connection; its end of file removes the
  // client through the usual path.
  return c.sock->send(std::move(record)) == Hb_Success;
}

void ClientMonitor::send_reply(Client& c, int kind, std::int32_t value, const void* body, std::size_t body_length,
                               const GSid_t* leader, const GSgid_t* group, std::int32_t status) {
  client_packet_header h;
  h.kind = kind;
  // A null leader or group leaves the header's own default in place.
  if (leader) h.leader_id = *leader;
  if (group) h.group_id = *group;
  h.group_status = status;
  h.value = value;
  send_record(c, encode_client_packet(h, body, body_length, kHostOrder));
}

bool ClientMonitor::send_message_to_client(ClientId client, const client_packet_header& header, const void* body,
                                           std::size_t body_length) {
  Client* c = find_client(client);
  if (!c) return false;
  return send_record(*c, encode_client_packet(header, body, body_length, kHostOrder));
}

void ClientMonitor::refuse(Client& c, int request_kind, Hb_Refusal_Reason reason) {
  // The body carries the kind of the refused request and the value field the reason, so the client
  // can tell which request was turned down.
  std::uint8_t body[kWordBodySize];
  encode_word_body(request_kind, kHostOrder, body);
  send_reply(c, HB_REQUEST_REFUSED, reason, body, sizeof body);
}

void ClientMonitor::reply_config_adapter(ClientId client, Hb_Request_Status status) {
  if (Client* c = find_client(client)) send_reply(*c, HB_CONFIG_ADAPTER, status, nullptr, 0);
}

void ClientMonitor::reply_adapter_grace(ClientId client, Hb_Request_Status status) {
  Client* c = find_client(client);
  if (!c) return;
  // The line naming the client is the caller's: it is written for a grant and for a
  // grace that ended, not for a refusal or a time-out.
  send_reply(*c, HB_ADAPTER_GRACE, status, nullptr, 0);
}

void ClientMonitor::move_network_interests(int from, int to) {
  if (from == to) return;
  interests_.put_network(to, interests_.take_network(from));
}

void ClientMonitor::client_heartbeat_timer_fct(void* arg) {
  auto* a = static_cast<TimerArg*>(arg);
  a->monitor->client_heartbeat_timeout(a->client);
}

void ClientMonitor::client_heartbeat_timeout(ClientId id) {
  Client* c = find_client(id);
  if (!c) return;
  // The timer has fired, so its id is cleared first; otherwise delete_client_entry() would later
  // unschedule a timer that is no longer this client's.
  c->client_hb_timer_id = 0;
  // With the switch disarmed a late heartbeat is not reported. In both cases the client stays
  // connected.
  if (!view_.dead_man_switch_armed()) return;
  actions_.critical_client_failed(c->comm.c_str(), "BLOCKED");
}
