// The adapter health thread of the IP module.
//
// A probe of the local adapter takes seconds of pings and waits, so it runs here:
// the main thread hands missions over one queue and gets answers over another (each
// answer raises its attention count). While the adapter is open and no neighbour is
// watched the main thread polls continuously (a probe, then 4 s, then the next);
// while a neighbour is watched the heartbeat check asks for single answers.
// Everything but the thread's own loop runs on the main thread; the library is used
// by the thread only, except initIPv4, which runs while the thread is idle.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "netmon/ip/netmon_answer.h"
#include "hb_common/util/safe_queue.h"
#include "hb_common/util/timer.h"

inline constexpr int kNetmonPollSeconds = 4;
inline constexpr int kNetmonMapEntries = 64;
inline constexpr long kDiagWrapSize = 102400;

enum netmon_request_state_type_t : int {
  NIM_NETMON_REQ_STATE_DISPATCHED = 0,
  NIM_NETMON_REQ_STATE_DISPATCHED_ONCE = 1,
  NIM_NETMON_REQ_STATE_SCHED = 2,
  NIM_NETMON_REQ_STATE_IDLE = 3,
};

enum netmon_mapping_strategy : int { NMS_ALL = 0, NMS_SAME_TYPE = 1, NMS_DEFAULT = 2 };

class netmon_thread {
 public:
  // Starts the thread. detection_time gives the watched neighbour's detection time
  // for each mission; adapter_flags_only whether the adapter is judged by its flags
  // alone; on_status (send_notification answers) opens or closes the broadcast
  // socket and reports the status. All three are called on the calling threads of
  // activate/handle_response (the main thread), adapter_flags_only on this thread.
  netmon_thread(std::function<timeval()> detection_time, std::function<bool()> adapter_flags_only,
                std::function<void(const netmon_answer&)> on_status);
  ~netmon_thread() = default;
  netmon_thread(const netmon_thread&) = delete;
  netmon_thread& operator=(const netmon_thread&) = delete;

  // During an open, with the thread idle: keeps the addresses (at most 64 of each),
  // opens or rotates the diagnostics file and initialises the library; answers
  // unknown (address known), misconfigured (not on any interface) or internal error.
  void initIPv4(const std::string& diag_file, const sockaddr_in& local, const std::vector<sockaddr_in>& locals,
                const std::vector<sockaddr_in>& remotes, netmon_answer* answer);

  void activate();
  void invoke_once();
  bool is_dispatched() const {
    return request_state_ == NIM_NETMON_REQ_STATE_DISPATCHED || request_state_ == NIM_NETMON_REQ_STATE_DISPATCHED_ONCE;
  }
  netmon_request_state_type_t request_state() const { return request_state_; }
  void schedule();
  void deactivate();
  void close();

  bool is_response_available() const { return result_from_netmon_.numElements() > 0; }
  bool get_response(netmon_answer* answer);
  // Serves one answer: reports a changed answer when send_notification is set.
  void handle_response(bool send_notification);

  void reset_last_answer() { last_answer_.response = NIM_NETMON_ADAPTER_UNKNOWN; }
  void get_last_answer(netmon_answer* answer) const { *answer = last_answer_; }
  // Polls once a second, at most 8 times; true when the thread is idle.
  bool wait_until_thread_idle();
  bool is_working() const { return is_netmon_thread_working_.load(); }

  // The library's map function (called on this thread, or on the main thread within
  // initIPv4).
  int map_address(const sockaddr_in* address, const char* interface_name);

 private:
  static void* thread_main(void* self);
  static void netmon_sched_fct(void* self);
  void run();
  void find_status(const netmon_mission& mission);
  void queue_response(const netmon_answer& answer);
  void queue_mission(netmon_action_t action);
  void rotate_diag_if_due();
  void open_diag();
  void rebuild_map();

  std::function<timeval()> detection_time_;
  std::function<bool()> adapter_flags_only_;
  std::function<void(const netmon_answer&)> on_status_;
  SafeQueue work_for_netmon_;
  SafeQueue result_from_netmon_;
  pthread_t netmon_thread_id_{};
  bool is_first_init_ = true;
  netmon_answer last_answer_{};
  std::string diag_file_;
  FILE* diagfp_ = nullptr;
  sockaddr_in local_adapter_{};
  std::vector<sockaddr_in> other_local_adapters_;
  bool map_built_ = false;
  int map_count_ = 0;
  struct map_entry {
    std::uint32_t addr;
    int net;
  } map_Nmap_[kNetmonMapEntries]{};
  netmon_mapping_strategy strategy_ = NMS_DEFAULT;
  netmon_request_state_type_t request_state_ = NIM_NETMON_REQ_STATE_IDLE;
  timer_id_t netmon_timer_id_ = 0;
  std::atomic<bool> is_netmon_thread_working_{false};
};
