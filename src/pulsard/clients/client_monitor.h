// The topology daemon's local clients: their table, their requests and replies,
// their subscriptions and the notifications they are sent.
//
// The daemon's main thread owns the monitor and calls every method; the socket
// threads only hand records over (client_listener.h, client_connection.h). The
// daemon's state is read through a TopologyView and changed through
// TopologyActions, so this code never sees the protocol engine's internals; the
// protocol engine tells clients about events through the send_*_mon_messages calls.
//
// Identity and rights come from the kernel: a client is its connection, its process
// id and user are the kernel's credentials of that connection, a request whose
// origin names another process is logged and ignored (as is a request of an unknown
// kind), and requests that change the daemon's or the node's state (adapter
// administration, simulated death, stale-message discarding, daemon routing) are
// carried out for root only. Every length, count and offset in a request is checked
// first; a request that fails a check, or that its client may not make, is traced
// and answered with HB_REQUEST_REFUSED, and the client stays connected.
#pragma once

#include <chrono>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "proto/hb_client/client_packet.h"
#include "proto/hb_client/diff_instance_record.h"
#include "proto/hb_client/node_list_record.h"
#include "proto/hb_client/subscription_record.h"
#include "pulsard/clients/client_connection.h"
#include "pulsard/clients/client_id.h"
#include "pulsard/clients/client_listener.h"
#include "pulsard/clients/interest_lists.h"
#include "pulsard/clients/pending_notification.h"
#include "pulsard/clients/topology_actions.h"
#include "pulsard/clients/topology_view.h"
#include "hb_common/util/rate_budget.h"
#include "hb_common/util/timer.h"

struct ClientMonitorLimits {
  // Subscriptions and interests a client other than root may hold (memory kept and
  // walked at each event; see subscribe).
  std::size_t max_subscriptions_per_client = 4096;
  std::size_t max_interests_per_client = 262144;
  // Requests a second served to unprivileged clients: per connection, per user and
  // for all of them together (a second's worth at once). More wait their turn in the
  // connection's queue, so no client load keeps the main thread busy; root's clients
  // are served as they come.
  double requests_per_connection = 20;
  double requests_per_user = 40;
  double requests_unprivileged = 100;
  // Requests of unprivileged clients whose lines reach the logs, a second (after a
  // first burst); what the others would have written is left out and counted, so a
  // flood does not wrap the logs and erase what came before.
  double logged_unprivileged_requests = 10;
  double logged_unprivileged_burst = 100;
};

class ClientMonitor {
 public:
  // view, actions and timer (the daemon's timer table, driven on the main thread with
  // the monotonic clock) must outlive the monitor.
  ClientMonitor(TopologyView& view, TopologyActions& actions, Timer& timer, ClientMonitorLimits limits = {});
  // Closes every connection as shutdown() does.
  ~ClientMonitor();
  ClientMonitor(const ClientMonitor&) = delete;
  ClientMonitor& operator=(const ClientMonitor&) = delete;

  // The monitor takes the listener over; connections it queues are served by
  // serve_one().
  void attach_listener(std::unique_ptr<Hb_Lsock> listener);
  Hb_Lsock* listener() { return listener_.get(); }

  // Serves one item: one request (or the end) of the next client that has one, the
  // clients taken in turn, or failing that one new connection. True when an item was
  // served. The socket layer takes each item back from its wake semaphore itself.
  bool serve_one();
  // Whether the last serve_one() left requests of unprivileged clients waiting for
  // their turn: the main loop then comes back within kThrottleRecheck.
  bool requests_wait_their_turn() const { return throttled_; }
  static constexpr std::chrono::milliseconds kThrottleRecheck{50};

  // Empties every subscription and interest list (start-up). Connected clients stay.
  void initialize_monitoring();

  // Closes every connection without the critical-client handling (daemon exit) and
  // drops the listener.
  void shutdown();

  // Events from the protocol engine. group is a member list; offset the network it
  // belongs to (its whole-network subscriptions are asked). event is one of
  // Hb_Death, Hb_Join, Hb_New_Group.
  void send_adapter_mon_messages(int event, const GSid_array& group, int offset);
  // nodes: 2049 entries, non-zero for each node concerned; ffdc_id (may be null) the
  // first-failure id that caused the event.
  void send_node_mon_messages(int event, const Hb_Boolean* nodes, const char* ffdc_id);
  void send_config_update_messages();
  void update_monitoring() { send_config_update_messages(); }
  void send_FFDC_id_messages(const char* ffdc_id);
  void send_diff_instnum_mon_messages(int event, const Hb_Diff_Instance_Info& info);

  // Answers of requests the daemon finished later (HB_CONFIG_ADAPTER, HB_ADAPTER_GRACE
  // with the status in value); nothing when the client has gone.
  void reply_config_adapter(ClientId client, Hb_Request_Status status);
  void reply_adapter_grace(ClientId client, Hb_Request_Status status);
  // Any record to one client; false when the client is gone or its queue is full.
  bool send_message_to_client(ClientId client, const client_packet_header& header, const void* body,
                              std::size_t body_length);

  // The client adapter table changed: interests of adapter subscriptions follow their
  // entries (swap_adapters swaps the entries' interests; refresh moves them).
  void swap_adapter_interests(std::uint32_t index1, std::uint32_t index2) { interests_.swap_adapters(index1, index2); }
  void move_adapter_interests(std::uint32_t from, std::uint32_t to) { interests_.move_adapter(from, to); }
  // A network offset's whole-network subscriptions: dropped (the network is gone) or
  // moved to another offset (the network moved).
  void invalidate_network_interests(int offset) { interests_.take_network(offset); }
  void move_network_interests(int from, int to);

  // Lookups for the daemon.
  bool client_connected(ClientId client) const { return by_id_.count(client) != 0; }
  pid_t client_pid(ClientId client) const;
  std::string client_name(ClientId client) const;
  bool client_is_critical(ClientId client) const;
  std::size_t client_count() const { return clients_.size(); }
  // The connected clients, newest first (status reports).
  std::vector<ClientId> client_ids() const;
  std::size_t subscription_count(ClientId client) const;
  // The next sequence number a critical client's node notification will carry.
  Hb_Seq_Num next_notification_sequence() const { return global_notification_sequence_no_; }

 private:
  struct Subscription {
    SubscriptionId id;
    std::string name;
    ClientId client;
    std::size_t interests = 0;
    std::unique_ptr<PendingNotification> packet;
  };

  struct Client;
  struct TimerArg {
    ClientMonitor* monitor;
    ClientId client;
  };

  struct Client {
    ClientId id = kNoClient;
    std::unique_ptr<Hb_Csock> sock;
    PeerCredentials peer;
    std::string comm = "UNKNOWN";
    bool important_client = false;
    timer_id_t client_hb_timer_id = 0;
    Hb_Seq_Num notification_seq_no = 0;
    std::list<Subscription> subscriptions;  // newest first
    std::size_t interests = 0;
    TimerArg timer_arg{nullptr, kNoClient};
    std::unique_ptr<TokenBucket> budget;  // unprivileged clients only
  };

  using ClientIter = std::list<Client>::iterator;

  // client_monitor.cpp
  void accept_one();
  // Whether c may be served now (taking its turn from the budgets when it is).
  bool may_serve(Client& c, TokenBucket::Clock::time_point now);
  // Whether what c's next request makes the daemon write is left out of the logs.
  bool log_quiet(const Client& c);
  void serve_client(ClientIter it);
  void delete_client_entry(ClientIter it, bool critical_handling);
  Client* find_client(ClientId id);
  const Client* find_client(ClientId id) const;
  bool send_record(Client& c, std::vector<std::uint8_t> record);
  void send_reply(Client& c, int kind, std::int32_t value, const void* body, std::size_t body_length,
                  const GSid_t* leader = nullptr, const GSgid_t* group = nullptr, std::int32_t status = 0);
  void refuse(Client& c, int request_kind, Hb_Refusal_Reason reason);
  static void client_heartbeat_timer_fct(void* arg);
  void client_heartbeat_timeout(ClientId id);

  // monitor_requests.cpp
  void handle_monitor(Client& c, const std::vector<std::uint8_t>& record);
  void dispatch(Client& c, int kind, std::int32_t len, const std::uint8_t* body, std::size_t body_length);
  void handle_get_config_info(Client& c);
  void handle_get_adapter_group(Client& c, std::uint32_t address);
  void handle_get_route(Client& c, int node);
  void handle_get_adapter_status(Client& c, int network);
  void handle_client_heartbeat(Client& c, Hb_Seq_Num seq);
  void handle_config_info(const std::uint8_t* body, std::size_t length);
  void handle_down_hint(Client& c, int kind, std::int32_t argument);

  // monitor_subscriptions.cpp
  void handle_subscribe(Client& c, const Hb_Subscription_Group& group);
  void handle_unsubscribe(Client& c, const char* name);
  Subscription* find_subscription(Client& c, const std::string& name);
  Subscription& create_subscription(Client& c, const std::string& name);
  void delete_subscription(Client& c, std::list<Subscription>::iterator it);
  void add_interest(Client& c, Subscription& s, InterestList& list, int events);
  std::size_t interests_needed(const Hb_Subscription_Group& group) const;

  // monitor_notifications.cpp
  // A new notification of the kind for the subscription (its name filled in).
  PendingNotification make_notification(const Subscription& s, int kind) const;
  // The same, kept as the subscription's pending notification (replacing one).
  PendingNotification& prepare(Subscription& s, int kind);
  // Leader, group id, status and the whole member list of an offset's group.
  void fill_group(PendingNotification& n, const OffsetGroup& g) const;
  void send_now(Client& c, const PendingNotification& n);
  void send_all_notifications();
  std::vector<std::uint8_t> populate_config() const;
  // Whether an adapter or node event can go to clients; logs why not.
  bool event_is_sendable(int event) const;

  TopologyView& view_;
  TopologyActions& actions_;
  Timer& timer_;
  ClientMonitorLimits limits_;
  std::unique_ptr<Hb_Lsock> listener_;
  std::list<Client> clients_;  // newest first
  std::unordered_map<ClientId, ClientIter> by_id_;
  std::unordered_map<SubscriptionId, Subscription*> subscriptions_;
  InterestLists interests_;
  bool any_individual_adapter_subscription_ = false;
  Hb_Seq_Num global_notification_sequence_no_ = 1;
  ClientId next_client_id_ = 1;
  SubscriptionId next_subscription_id_ = 1;
  ClientId last_served_ = kNoClient;
  std::unordered_map<uid_t, TokenBucket> user_budgets_;
  TokenBucket unprivileged_budget_;
  LogBudget unprivileged_log_;
  bool throttled_ = false;
};
