// The library's one session with the group daemon.
//
// Owns the connection, the membership table and the queue of notifications
// read but not yet delivered. One lock (mu_) guards all of it and is never
// held while a callback runs or while a request is written; writes are
// serialised by the connection's own write lock, which is never taken with
// mu_ held. Reading happens inside dispatch (and setup): all the socket
// holds is framed and decoded, responsiveness checks are answered or queued
// ahead of the rest, and every other notification is routed by its token to
// its membership and queued. A lost connection queues the synthesised
// notifications of every membership and stays lost until quit.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/peer_grp/membership_table.h"
#include "platform/peer_grp/peer_grp.h"
#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/notification.h"
#include "proto/peer_grp/request_bodies.h"

struct SetupArgs {
  std::uint32_t sock_ctrl = 0;
  peer_grp_responsiveness_transfer_t responsiveness;
  std::string deactivate_script;
  peer_grp_responsiveness_callback_t responsiveness_cb = nullptr;
  peer_grp_delayed_error_callback_t error_cb = nullptr;
  peer_grp_domain_control_callback_t domain_control_cb = nullptr;
};

// What a request function decides under the lock.
struct RequestPlan {
  int rc = PEER_GRP_OK;    // not 0: refused, nothing is sent
  CohortRequest request;
  bool end_membership = false;  // the membership ends once the request is sent
};

class Session {
 public:
  static Session& instance();

  int setup(const SetupArgs& args, int* descriptor);
  int dispatch(int flags);
  void quit();

  enum class Need { kProvider, kJoinedProvider, kSubscriber };
  // Checks that the session is connected and that token names a membership
  // of the kind asked (PEER_GRP_NO_INIT, PEER_GRP_BAD_MEMBER_TOKEN,
  // PEER_GRP_NOT_A_MEMBER), then lets plan check the request and build it,
  // both under the lock, and sends it.
  int request(peer_grp_token_t token, Need need, const std::function<RequestPlan(Membership&)>& plan);
  // A request that names no membership.
  int request(const CohortRequest& req);
  // Adds a membership (self is filled in with this node's number) and sends
  // the request build makes for its token; the membership is taken back when
  // the request cannot be sent.
  int add_membership(Membership m, const std::function<CohortRequest(peer_grp_token_t, const Membership&)>& build,
                     peer_grp_token_t* token);

  int norq_active_version(peer_grp_norq_version_t* version);
  int setup_info(peer_grp_setup_info_t* info);
  int provider_id(peer_grp_token_t token, peer_grp_provider_t* provider);
  int membership(peer_grp_token_t token);
  int statistics(peer_grp_statistics_t* stats);
  // The state value limit the daemon announced (256 before setup).
  std::uint32_t state_value_limit();

 private:
  struct Connection;
  struct Pending {
    PeerGrpNotification note;
    std::int64_t key = 0;  // deliveries of one key run one at a time, in order
    peer_grp_token_t token = -1;
    std::uint64_t serial = 0;  // the membership's serial, 0 for none
    void* context = nullptr;
    peer_grp_protocol_callback_t protocol_cb = nullptr;
    peer_grp_announcement_callback_t announcement_cb = nullptr;
    peer_grp_subscription_callback_t subscription_cb = nullptr;
  };
  enum class State { kIdle, kSettingUp, kConnected, kLost };

  Session() = default;

  // Reads what the socket holds (the lock held); answers to send afterwards
  // go to acks.
  void pump(std::vector<std::vector<std::uint8_t>>& acks);
  void handle_frame(const FrameAssembler::Frame& f, std::vector<std::vector<std::uint8_t>>& acks);
  void route_protocol(ProtocolNotification n);
  // A queue entry for a notification of the membership at token.
  static Pending pending_for(peer_grp_token_t token, const Membership& m);
  void go_lost();
  bool take_deliverable(Pending& out);
  bool has_deliverable() const;
  void update_signal();
  // Delivers one notification, the lock released around the callback.
  bool deliver_one(std::unique_lock<std::mutex>& lk);
  // Sends frames without the lock; a failure loses the connection.
  void send_unlocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Connection>& c,
                     const std::vector<std::vector<std::uint8_t>>& frames);
  int write_frame(const std::shared_ptr<Connection>& c, const std::vector<std::uint8_t>& frame);
  // Sends a request's frame with the lock released meanwhile: 0, or
  // PEER_GRP_NO_INIT when the connection failed.
  int send_request_locked(std::unique_lock<std::mutex>& lk, const std::vector<std::uint8_t>& frame);
  void connection_failed(const std::shared_ptr<Connection>& c);
  void reset_locked();
  // In a child after fork(): drops the parent's session without touching it.
  void forget_if_forked();

  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kIdle;
  std::uint64_t generation_ = 0;
  pid_t owner_ = 0;
  bool setup_broken_ = false;
  std::shared_ptr<Connection> conn_;
  std::unique_ptr<FrameAssembler> framer_;
  MembershipTable members_;
  SetupArgs args_;
  std::optional<InitialSetupNotification> setup_info_;
  peer_grp_norq_version_t active_version_;
  std::deque<Pending> pings_;
  std::deque<Pending> queue_;
  std::multiset<std::int64_t> busy_;
  bool reader_active_ = false;
  // While above 0 (a non-blocking dispatch runs) the descriptor's signal is
  // left alone and set once when the dispatch ends.
  int hold_signal_ = 0;
  int timeout_ms_ = 10000;
  peer_grp_statistics_t stats_;
};
