// The thread that does all of the module's sending.
//
// It owns the stored heartbeat and its pacing timer table: once started, the
// heartbeat goes to its destination once per interval, measured from the end of the
// previous send. Other threads reach it only through its queue: single daemon
// packets (sent once, with retries), ICMP echoes and start/stop of heartbeating. A
// request queued while the thread waits for its next heartbeat wakes it: a daemon
// packet or an echo that waited out that sleep (up to 2 s) would arrive late for
// the protocol and the reachability checks that time it.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>

#include "netmon/runtime/local_adapter.h"
#include "proto/hb_module/nim_alloc.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/safe_queue.h"
#include "hb_common/util/timer.h"

enum send_thread_req_type : int {
  SEND_QUEUE_REQ_START_HB = 1,
  SEND_QUEUE_REQ_PACKET = 2,
  SEND_QUEUE_REQ_ECHO_PACKET = 3,
  SEND_QUEUE_REQ_STOP_HB = 4,
};

struct send_thread_queue_elem {
  send_thread_req_type req_type;
  nim_adap_addr_union_t addr;
  int pack_len;
  nim_block msg;      // owned by the request
  timeval how_often;  // START_HB
};

inline constexpr int kSendThreadStuckSeconds = 5;

class send_thread {
 public:
  // Starts the thread; adapter must outlive the process's use of it.
  explicit send_thread(local_adapter& adapter);
  // Never destroyed while the thread runs: the module ends the process instead.
  ~send_thread() = default;
  send_thread(const send_thread&) = delete;
  send_thread& operator=(const send_thread&) = delete;

  // Each queue operation takes over packet and returns at once. Any thread.
  void queue_hb_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length, timeval how_often);
  void queue_non_hb_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length);
  void queue_echo_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length);
  void stop_sending_hb(const nim_adap_addr_union_t& addr);

  bool any_packet_in_Q() const { return packet_queue_.numElements() > 0; }
  int get_Q_size() const { return packet_queue_.numElements(); }
  // True while the thread waits with nothing queued and no heartbeat to send.
  // A request the thread has taken off the queue but not yet handled counts as
  // work: the close that waits for this must not close the socket under a send.
  bool is_thread_idle_fct() const { return is_thread_idle_.load() && unhandled_.load() == 0; }
  bool is_heartbeating() const { return is_heartbeating_.load(); }

 private:
  static void* thread_main(void* self);
  static void hb_timer_fct(void* self);
  void run();
  void queue(send_thread_req_type type, const nim_adap_addr_union_t& addr, nim_block packet, int length,
             timeval how_often);
  void handle(send_thread_queue_elem& request);
  void stop_heartbeating();
  void send_heartbeat_now();

  local_adapter& adapter_;
  SafeQueue packet_queue_;
  CountingSemaphore wake_;
  Timer send_thread_timer_;  // send thread only
  timer_id_t send_hb_timer_id_ = 0;
  nim_adap_addr_union_t hb_packet_dest_{};
  nim_block heartbeat_packet_;
  int hb_packet_len_ = 0;
  timeval how_often_{1000, 0};
  std::atomic<bool> is_heartbeating_{false};
  std::atomic<bool> is_thread_idle_{true};
  std::atomic<int> unhandled_{0};  // queued or being handled
  pthread_t send_thread_id_{};
};
