// The manager's end of the resource-manager stream: the lock file, the
// listening socket, the announcement to the daemon, and the one connection
// the daemon makes, read and written by one I/O thread of its own. Internal to
// the framework (RMRmcp owns it). An announcement that finds no daemon is
// made again as soon as the daemon's socket appears (inotify), and now and
// then besides.
//
// Every connection gets a new generation number; messages queued for an older
// generation are dropped. Only the kernel's identity of the connecting process
// counts: root or this process's own user. Input is bounded: a stream longer
// than the protocol allows, or malformed, ends the connection (traced), as does
// more than kMaxQueuedBytes of output the daemon does not read.
//
// Callbacks run on the I/O thread; they must not block (they queue work).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "proto/rm_stream/rm_stream.h"
#include "proto/wire/byte_order.h"

namespace norq_rmf2v {

class RMConnection {
 public:
  struct Callbacks {
    std::function<void(std::uint64_t gen)> accepted;
    std::function<void(std::uint64_t gen, rmp::Bytes message, ByteOrder order)> message;
    std::function<void(std::uint64_t gen, const char* why)> lost;
  };
  static constexpr std::size_t kMaxQueuedBytes = 64u << 20;

  RMConnection(std::string name, Callbacks cb);
  ~RMConnection();
  RMConnection(const RMConnection&) = delete;
  RMConnection& operator=(const RMConnection&) = delete;

  // Takes the lock file, listens and announces. 0, or an errno-style code
  // (EAGAIN/EACCES: another instance holds the lock) with *why.
  int start(std::string* why);
  // Closes the connection and the listener and ends the I/O thread within
  // `timeoutMs`; the lock stays the process's for its next session. Returns
  // true when the thread ended in time.
  bool stop(int timeoutMs);
  bool running() const { return running_.load(); }

  // Queues one message (already finished) in a stream of its own. False when
  // `gen` is no longer the current connection.
  bool send(std::uint64_t gen, rmp::Bytes message);
  std::uint64_t generation() const { return gen_.load(); }
  bool connected() const { return fd_.load() >= 0; }
  // Ends connection `gen` (malformed input, a rejection).
  void drop(std::uint64_t gen, const char* why);
  // Announces again (after a loss the I/O thread does it by itself).
  void announce();
  const std::string& name() const { return name_; }
  const std::string& socketPath() const { return sock_path_; }

 private:
  void loop();
  void wake();
  void accept_one();
  void read_input();
  void write_output();
  void close_conn(const char* why);
  bool try_announce();
  void watch_daemon_socket();
  bool daemon_socket_appeared();
  static constexpr int kQuickAnnounces = 10;
  static constexpr long long kQuickAnnounceMs = 20;
  std::string name_, sock_path_, rmsrv_path_;
  Callbacks cb_;
  int lock_fd_ = -1, listen_fd_ = -1, notify_fd_ = -1, wake_[2] = {-1, -1};
  std::string rmsrv_base_;
  int quick_announces_ = 0;
  std::atomic<int> fd_{-1};
  std::atomic<std::uint64_t> gen_{0};
  std::atomic<bool> running_{false}, stopping_{false}, announce_due_{false};
  std::thread thread_;
  std::mutex out_mu_;
  std::deque<rmp::Bytes> out_;
  std::size_t out_bytes_ = 0, out_pos_ = 0;
  rmp::Bytes in_;
  std::string drop_why_;
  std::uint64_t drop_gen_ = 0;
  long long next_announce_ms_ = 0;
  int announce_failures_ = 0;
};

}  // namespace norq_rmf2v
