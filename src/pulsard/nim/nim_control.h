// The daemon's control of one interface-module process (ipnetmon, serialnetmon or a
// per-adapter-type program) for one network offset, and the registry of all of them.
//
// A control starts the module process, listens for its connection on a private
// socket and drives it with the daemon/module protocol through two threads: a send
// thread writes the commands the main thread queues, a receive thread reads the
// module's messages and hands them to the main thread (waking it through
// selectCounter), which acts on them in check_incoming_packets. Timers on the daemon's
// timer table probe the module for life, time out the open, notice a dead process and
// restart it, until the module has died dead_counter_threshold times; then the control
// gives up and disables the adapter.
//
// Decisions and mended faults:
// - The socket lies in a directory of its own, created with mode 0700 under
//   "HB_SOCKETDIR" (default "/tmp") with an unpredictable name and passed to the module
//   as HB_SOCKETDIR; only the process the control started may connect (SO_PEERCRED),
//   an impostor is refused and the control keeps waiting for its module.
// - The module's arguments and environment are prepared before the fork; the child
//   only makes system calls that are safe after a fork in a threaded program (it resets
//   its signal mask, closes descriptors and runs the program).
// - A message that leaves the stream out of step (too big, a bad length, a read error)
//   ends the connection: the module is restarted, as after end of file.
// - Flags shared with the two threads are atomics.
// - The stop marker of the send queue is the reserved pointer value 1.
//
// Every operation but the two thread routines runs on the main thread.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pulsard/nim/nim_control_state.h"
#include "pulsard/nim/nim_daemon_hooks.h"
#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/safe_queue.h"
#include "hb_common/util/timer.h"

inline constexpr int kNimControlSlots = 96;
inline constexpr int kNimControlMagic = 0x8021997;
inline constexpr int kNimMaxArgs = 99;

// The control's fixed delays; the defaults are the daemon's. Tests shorten them.
struct nim_timing {
  timeval open_response{50, 0};       // deadline for the open response
  timeval open_retry{10, 0};          // pause before a failed open is retried
  timeval dead_check{10, 0};          // period of the dead-process check
  timeval dead_check_waiting{1, 0};   // the same while waiting for a process to end
  timeval death_wait{60, 0};          // how long a process may take to end after shutdown
  timeval alive_answer{10, 0};        // deadline for an are-you-alive answer, repeated
  int alive_periods = 12;             // unanswered deadlines before the module is given up
  int alive_clear = 100;              // answers that clear the death counter
  timeval security_refresh{60, 0};    // signed heartbeats are renewed this often
  int receive_poll_ms = 2000;         // receive thread's wait, bounds a shutdown
  int send_idle_ms = 1000;            // send thread's longest wait for the module's connection
  int shutdown_pause_ms[2] = {1000, 2000};  // shutdown_NIMs: after the exit orders, after the shutdowns
};

// Installs the daemon's side (kept, not owned) and the timing. Call once at start-up
// before any control exists; again only when none exists (tests).
void nim_control_init(nim_daemon_hooks* hooks, const nim_timing& timing = nim_timing{});

// The private directory of the module sockets, created on first use; empty when it
// cannot be made (the error was logged). nim_remove_socket_dir removes it (exit path).
const std::string& nim_socket_dir();
void nim_remove_socket_dir();

class nim_handlers_daemon;

class NIM_control {
 public:
  // A control in NIM_STATE_NO_NIM, entered in the registry. "HA_NIM_ARE_YOU_ALIVE_PERIOD"
  // and "HA_NIM_DEAD_COUNTER_THRESHOLD" (positive integers) replace the defaults 15 s and 3.
  NIM_control();
  // Only in NIM_STATE_DEL_OBJECT or NIM_STATE_NO_NIM (anything else is a fatal
  // inconsistency); removes the control from the registry.
  ~NIM_control();
  NIM_control(const NIM_control&) = delete;
  NIM_control& operator=(const NIM_control&) = delete;

  // Binds the control to offset adap: names, address type, program, parameters, log name.
  void init(int adap);
  // Starts the module process, its socket and the two threads (pid must be 0).
  void run();

  // Commands (see the protocol); each is queued for the send thread.
  void open(int open_adap);
  void start_hb(int hb_pack_len, const char* hb_msg);
  // The same with the target and interval given (the engine's module port).
  void start_hb(int hb_pack_len, const char* hb_msg, std::uint32_t to_address, timeval interval);
  void stop_hb();
  void send_msg(int pack_len, const char* msg, unsigned long dest);
  void send_msg_to_loopback(int pack_len, const char* msg);
  void start_monitor();
  // The same with the neighbour and the watch given.
  void start_monitor(std::uint32_t upstream, const GSgid_t& group, timeval check_interval, int sensitivity,
                     std::uint32_t machines_inst);
  void stop_monitor();
  // True when the module, watching its upstream neighbour, passed this packet up to
  // have it checked: a heartbeat of the group and instance it was told to watch,
  // from the neighbour's address (any source on a device). Any thread.
  bool holds_heartbeat(const nim_adap_addr_union_t* source, const std::uint8_t* packet, std::size_t n) const;
  // Sends such a heartbeat, once its signature passed, back to the module, where it
  // counts (HA_NIM_HB_VERIFIED). Any thread.
  void heartbeat_verified(const nim_adap_addr_union_t* source, const std::uint8_t* packet, std::size_t n);
  // The receive thread's share of that check, so that the neighbour's heartbeats
  // keep counting while the main thread is held up: a message just read that holds
  // such a heartbeat whose signature passes is answered here and is done with
  // (true). Any other goes to the main thread, which counts and reports a refusal.
  bool answer_heartbeat_here(const NIM_message& m);
  void close();
  void send_are_you_alive();
  void dms_start();
  void dms_stop();
  void tell_nim_to_exit();

  // Acts on at most one message from the module (main loop, once per pass).
  void check_incoming_packets();
  // Stops the threads and the socket, then waits for, restarts or gives up the module.
  void shutdown(bool is_forced);
  // Reaps an ended module process and shuts the control down (restart or give up).
  void check_dead_nim();
  // Cancels a pending delayed disable; true when one was pending.
  bool cancel_disable_timer();

  void set_restarting() { is_restarting_ = true; }
  const nim_statistics_t& get_statistics() const { return statistics_; }
  pid_t get_nim_pid() const { return pid_; }
  NIM_comm* get_nim_comm_ptr() const { return nim_comm_.get(); }

  nim_control_state_t state() const { return state_; }
  int network_offset() const { return network_offset_; }
  std::uint32_t current_address() const { return current_address_; }
  const char* interface_name() const { return interface_name_; }
  const char* logfile_name() const { return logfile_name_; }
  const char* pathname() const { return pathname_; }
  int dead_counter() const { return dead_counter_; }
  int alive_counter() const { return alive_counter_; }
  int index() const { return my_index_; }
  bool is_heartbeating() const { return is_heartbeating_; }
  bool is_monitoring() const { return is_monitoring_; }
  bool is_magic_valid() const { return magic_ == kNimControlMagic; }

 private:
  friend class nim_handlers_daemon;
  friend void* nim_send_thread_main(void*);
  friend void* nim_receive_thread_main(void*);
  friend void check_dead_nim_timer_fct(void*);
  friend void wait_for_dead_nim_timer_fct(void*);
  friend void check_alive_timer_fct(void*);
  friend void no_response_alive_timer_fct(void*);
  friend void no_response_open_timer_fct(void*);
  friend void nim_open_retry_timer_fct(void*);
  friend void disable_adapter_timer_fct(void*);

  bool state_is(std::initializer_list<nim_control_state_t> states) const;
  void unexpected_state(const char* operation);
  void queue_command(std::unique_ptr<NIM_message> m, const char* name);
  std::unique_ptr<NIM_message> new_command();
  sockaddr_in daemon_address(std::uint32_t addr, int port = -1) const;
  void got_eof();
  void give_up_adapter(const char* reason_for_log);
  void cancel_timer(timer_id_t& id);
  bool create_nim_thread(pthread_t* tid, void* (*fn)(void*));

  std::atomic<bool> threads_should_exit_{false};
  std::atomic<bool> is_socket_ready_{false};
  // Wakes the send thread as soon as the module connects or the threads are told
  // to exit, so the first command does not wait out a whole idle period.
  std::mutex socket_ready_mutex_;
  std::condition_variable socket_ready_cv_;
  void wake_send_thread();
  // Written when the threads are told to exit, to end the receive thread's wait
  // (an eventfd; run empties it before it starts the threads again).
  int receive_wake_fd_ = -1;
  void wake_receive_thread();
  int magic_ = kNimControlMagic;
  std::unique_ptr<NIM_comm> nim_comm_;
  nim_msg_version_t version_ = kNimVersion;
  char logfile_name_[256] = {};
  char interface_name_[96] = "<none>";
  char device_name_[96] = {};
  nim_control_state_t state_ = NIM_STATE_NO_NIM;
  nim_control_state_t old_state_ = NIM_STATE_NO_NIM;
  std::uint32_t current_address_ = UNKNOWN_IP_ADDR;
  std::uint16_t addrtype_ = NIM_ADDR_IPV4;
  char pathname_[128] = {};
  char parameters_[64] = {};
  pid_t pid_ = 0;
  int network_offset_ = 0;
  bool is_heartbeating_ = false;
  bool is_monitoring_ = false;
  bool is_forced_shutdown_ = false;
  bool is_told_to_terminate_ = false;
  bool is_restarting_ = false;
  bool is_retrying_open_ = false;
  std::uint32_t current_downstream_neighbor_ = UNKNOWN_IP_ADDR;
  std::uint32_t current_upstream_neighbor_ = UNKNOWN_IP_ADDR;
  // The watch last sent, for holds_heartbeat on any thread: set by start_monitor,
  // cleared wherever is_monitoring_ is.
  void set_watch(bool on, std::uint32_t upstream, const nim_hb_monitor_info_t& info);
  void clear_watch() { set_watch(false, UNKNOWN_IP_ADDR, {}); }
  mutable std::mutex watch_mutex_;
  bool watching_ = false;
  std::uint32_t watched_upstream_ = UNKNOWN_IP_ADDR;
  nim_hb_monitor_info_t watched_info_{};
  int dead_counter_ = 0;
  int dead_counter_threshold_ = 3;
  int not_alive_counter_ = 0;
  int alive_counter_ = 0;
  bool waiting_alive_response_ = false;
  timeval are_you_alive_period_{15, 0};
  nim_statistics_t statistics_{};
  std::unique_ptr<SafeQueue> packets_to_nim_;
  std::unique_ptr<SafeQueue> packets_from_nim_;
  timer_id_t are_you_alive_timer_id_ = 0;
  timer_id_t are_you_alive_resp_timer_id_ = 0;
  timer_id_t open_response_timer_id_ = 0;
  timer_id_t open_retry_timer_id_ = 0;
  timer_id_t waiting_for_death_timer_id_ = 0;
  timer_id_t waiting_for_death_eof_timer_id_ = 0;
  timer_id_t pending_disable_timer_id_ = 0;
  pthread_t send_thread_id_{};
  pthread_t rcv_thread_id_{};
  bool is_send_thread_created_ = false;
  bool is_rcv_thread_created_ = false;
  int logfile_seqno_ = 0;
  bool misconfig_error_log_ = false;
  bool bind_error_log_ = false;
  bool netmon_error_log_ = false;
  bool open_error_log_ = false;
  int nim_msg_error_cnt_ = 0;
  nim_comm_status_t nim_comm_stat_ = NIM_COMM_STAT_OK;
  int nim_comm_error_code_ = 0;
  int my_index_ = -1;
};

// Registry order; null at the end.
NIM_control* nim_control_get_first();
NIM_control* nim_control_get_next(NIM_control* c);

// Daemon-wide operations over the registry (main thread).
NIM_control* find_nim_control_by_address(unsigned long addr);       // NOT_CONNECTED, OPEN, HEARTBEATING
NIM_control* find_open_nim_control_by_address(unsigned long addr);  // OPEN, HEARTBEATING
NIM_control* find_disc_nim_control_by_interface(const char* interface_name);
void shutdown_NIMs();
void restart_NIMs();
void nim_stop_monitoring();
void nim_resume_monitoring();
void nim_stop_heartbeating();
void nim_resume_heartbeating();
void nim_close_and_reopen_others_same_net(int adap);
void dms_start_nims();
void dms_stop_nims();
// Serves one message of every control with one waiting (the main loop's input step).
void nim_check_all_incoming();
// Re-arms itself every security refresh period; called once when the main loop starts.
void nim_security_refresh_hb_timer_fct(void*);
