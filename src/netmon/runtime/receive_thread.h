// The thread that reads the adapter and hands packets to the main thread.
//
// While enabled it reads one packet and one raw (ICMP) packet per pass and queues
// them, raising the main thread's attention count once per packet. Disabling is
// acknowledged by the thread itself once it no longer touches the sockets, so the
// main thread may close them after is_disabled_ack_fct() said true.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "netmon/runtime/local_adapter.h"
#include "proto/hb_module/nim_alloc.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/safe_queue.h"

enum rcv_thread_packet_type : int {
  RCV_QUEUE_PACKET = 1,
  RCV_QUEUE_RAW_PACKET = 2,
};

struct receive_thread_queue_elem {
  rcv_thread_packet_type packet_type;
  nim_adap_addr_union_t addr;  // source
  int pack_len;
  nim_block msg;
};

inline constexpr int kReceiveThreadStuckSeconds = 5;

class receive_thread {
 public:
  // Starts the thread, disabled; adapter must outlive the process's use of it.
  explicit receive_thread(local_adapter& adapter);
  ~receive_thread() = default;
  receive_thread(const receive_thread&) = delete;
  receive_thread& operator=(const receive_thread&) = delete;

  // Main thread.
  void enable() { is_enabled_.store(true); }
  void disable() {
    is_disabled_ack_.store(false);
    is_enabled_.store(false);
  }
  // True once after the thread acknowledged the disabling (clears the mark).
  bool is_disabled_ack_fct() { return is_disabled_ack_.exchange(false); }

  bool is_packet_available() const { return packet_queue_.numElements() > 0; }
  int get_Q_size() const { return packet_queue_.numElements(); }
  // The oldest queued packet, or null. Main thread.
  std::unique_ptr<receive_thread_queue_elem> get_packet();

  // Appends a packet and raises the attention count. Receive thread (tests may call).
  void queue_packet(const nim_adap_addr_union_t& source, nim_block packet, int length);
  void queue_raw_packet(const nim_adap_addr_union_t& source, nim_block packet, int length);

 private:
  static void* thread_main(void* self);
  void run();

  local_adapter& adapter_;
  SafeQueue packet_queue_;
  std::atomic<bool> is_enabled_{false};
  std::atomic<bool> is_disabled_ack_{false};
  pthread_t receive_thread_id_{};
};
