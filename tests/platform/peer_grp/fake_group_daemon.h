// A scriptable stand-in for the group daemon's client side, for the tests of
// libpeer_grp and grpclient: a local stream socket at a path of the test's
// own directory, served by one thread. It frames and decodes the requests
// of the client protocol, answers the init request as told, and sends what
// the test asks, well formed or not. One client at a time; a new connection
// replaces the old one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/notification.h"
#include "proto/peer_grp/request_bodies.h"

class FakeGroupDaemon {
 public:
  enum class OnInit {
    kReply,     // the initial set-up notification
    kSilent,    // nothing
    kClose,     // close the connection (a refused client)
    kOversize,  // a header announcing more than the library takes
  };

  // Listens at path (an old file there is removed).
  explicit FakeGroupDaemon(std::string path);
  ~FakeGroupDaemon();
  FakeGroupDaemon(const FakeGroupDaemon&) = delete;
  FakeGroupDaemon& operator=(const FakeGroupDaemon&) = delete;

  void on_init(OnInit how) { on_init_ = how; }
  // Notifications sent right before the init reply.
  void before_reply(std::vector<PeerGrpNotification> notes);
  InitialSetupNotification& init_reply() { return reply_; }

  // The next request the client sent (in order), waiting up to timeout.
  std::optional<CohortRequest> next_request(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next request of the given type, skipping others.
  template <class T>
  std::optional<T> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto r = next_request(left);
      if (!r) return std::nullopt;
      if (auto* t = std::get_if<T>(&*r)) return *t;
    }
  }
  // True when no request arrives within the time.
  bool quiet_for(std::chrono::milliseconds time);

  bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void send(const PeerGrpNotification& n);
  void send_raw(const std::vector<std::uint8_t>& bytes);
  void close_client();

  // What the kernel says about the current client.
  pid_t client_pid() const { return client_pid_; }
  uid_t client_uid() const { return client_uid_; }
  // The address the client's socket was bound to, empty for none.
  std::string client_bound_path() const;
  int connections() const { return connections_; }
  // Request headers of a type outside 1..16 that were dropped.
  int dropped_headers() const { return dropped_; }

 private:
  void run();
  void handle_frames(const std::uint8_t* p, std::size_t n);
  void reply_init();
  void write_all(const std::vector<std::uint8_t>& bytes);

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<OnInit> on_init_{OnInit::kReply};
  InitialSetupNotification reply_;
  std::vector<PeerGrpNotification> before_reply_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int client_fd_ = -1;
  std::optional<FrameAssembler> framer_;
  std::deque<CohortRequest> requests_;
  std::atomic<pid_t> client_pid_{0};
  std::atomic<uid_t> client_uid_{0};
  std::string bound_path_;
  std::atomic<int> connections_{0};
  std::atomic<int> dropped_{0};
  std::mutex write_mu_;
};
