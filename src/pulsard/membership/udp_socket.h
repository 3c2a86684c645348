// Hb_Rsock: the daemon's own UDP socket and its heartbeating thread.
//
// The interface modules carry the protocol traffic; this socket is the second path of
// the heartbeats. About every 4 s the heartbeating thread sends every stored
// heartbeat (heartbeat_store.h) to its target at the daemon port. The same thread
// watches the daemon: it stops the process when the main thread has not run its state
// checks for 15 times the slowest detection time (main_thread_is_alive reaching the
// limit), or when the process has used more than 90 % of the processor for over 15 s;
// while the main thread lives it re-arms the dead man switch.
//
// Threading: construct, start and destroy on the main thread. The thread reads the
// store under its try-lock and the liveness counter atomically; its hooks run on the
// heartbeating thread and must not touch the protocol state.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "pulsard/membership/heartbeat_store.h"
#include "hb_common/types/hb_basic_types.h"

inline constexpr int kDefaultDaemonPort = 4890;  // HB_SOCKET

// What the heartbeating thread asks of the rest of the daemon; every member may be
// left empty.
struct HeartbeatThreadHooks {
  // Run first on the heartbeating thread: its signal mask, its fixed priority and its
  // entry in the thread table.
  std::function<void()> thread_setup;
  // Run last on the heartbeating thread, however it ends: the thread leaves the table.
  std::function<void()> thread_teardown;
  // A thread attribute that could not be set (the thread is started all the same):
  // the call's name and its result.
  std::function<void(const char* call, int rc)> attribute_failed;
  // Whether packets are signed (a signed heartbeat keeps its build time).
  std::function<bool()> is_encrypting;
  // Re-arms the dead man switch for ms milliseconds while it is armed; returns whether
  // it re-armed.
  std::function<bool(int ms)> rearm_dead_man_switch;
  // A process resource sample without logging (every 8th pass).
  std::function<void()> resource_sample;
  // Every step of the thread: the monotonic time and the gap since the step before
  // (the blocked-main-thread report reads when the thread last ran).
  std::function<void(const timeval& now, const timeval& gap)> step;
  // The daemon must stop: why is "processor" or "main thread"; main_thread_seconds is
  // how long the main thread made no progress (0 for "processor"). The hook writes
  // the error-log entry and the message and ends the process; the default writes the
  // reason to standard error, waits 1 s and aborts.
  std::function<void(const char* why, int main_thread_seconds)> stop_daemon;
};

class Hb_Rsock_Base {
 public:
  virtual ~Hb_Rsock_Base() = default;
  virtual long Error() { return myError; }
  virtual int socket() = 0;

 protected:
  long myError = 0;
};

// The step of Hb_Rsock::start() that failed; the daemon reports each its own way
// (the socket calls end it with code 1, the thread with code 8).
enum class RsockStartStep {
  kNone,
  kSocket,             // socket()
  kSendBufferSize,     // getsockopt SO_SNDBUF
  kReceiveBufferSize,  // getsockopt SO_RCVBUF
  kBroadcast,          // setsockopt SO_BROADCAST
  kThreadAttributes,   // pthread_attr_init
  kThreadCreate,       // pthread_create
};

class Hb_Rsock final : public Hb_Rsock_Base {
 public:
  // port 0 means the daemon port kDefaultDaemonPort; the store and the liveness
  // counter must outlive the object.
  Hb_Rsock(int port, HeartbeatStore& store, std::atomic<int>& main_thread_is_alive, HeartbeatThreadHooks hooks = {});
  // Stops and joins the heartbeating thread, closes the socket.
  ~Hb_Rsock() override;
  Hb_Rsock(const Hb_Rsock&) = delete;
  Hb_Rsock& operator=(const Hb_Rsock&) = delete;

  // Opens the socket (broadcast allowed, not bound) and starts the heartbeating
  // thread; false, with Error() set to the errno and failed_step() naming the call,
  // when either fails.
  bool start();
  RsockStartStep failed_step() const { return failed_step_; }
  int socket() override { return sock_; }
  int port() const { return port_; }

  // The largest detection time 2T x F of the configured networks, in seconds (0 when
  // none); any thread.
  void set_slowest_adapter_death_interval(unsigned sec) { slowest_sec_.store(sec); }
  // The dead man switch expiry the thread re-arms with, in milliseconds.
  void set_dms_expire_ms(int ms) { dms_expire_ms_.store(ms); }
  // Half-second steps without main-thread progress that stop the daemon.
  int loops_main_thread_is_dead() const { return loops_limit_.load(); }
  // The limit for a slowest detection time (15 times it, at most 360 s; 5 s with the
  // blocked-main-thread debugging aid).
  static int main_thread_limit(unsigned slowest_sec, bool debugging);
  // The thread's longest gap between steps so far.
  timeval max_gap() const;
  // Send and receive buffer sizes read when the socket was opened.
  int send_buffer_size() const { return sndbuf_; }
  int receive_buffer_size() const { return rcvbuf_; }

 private:
  static void* thread_main(void* self);
  void run();
  bool sleep_half_second();  // false when stopping
  void stop_daemon(const char* why, int main_thread_seconds);

  int port_;
  int sock_ = -1;
  int sndbuf_ = 0, rcvbuf_ = 0;
  RsockStartStep failed_step_ = RsockStartStep::kNone;
  HeartbeatStore& store_;
  std::atomic<int>& main_thread_is_alive_;
  HeartbeatThreadHooks hooks_;
  std::atomic<unsigned> slowest_sec_{0};
  std::atomic<int> dms_expire_ms_{0};
  std::atomic<int> loops_limit_{720};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cond_;
  pthread_t thread_{};
  bool thread_started_ = false;
  mutable std::mutex gap_mutex_;
  timeval max_gap_{0, 0};
  bool debugging_blocked_ = false;
};
