/*
 * Polls the adapter on a thread of its own and passes what arrives to the main thread. Each packet
 * is wrapped in a heap element whose raw pointer goes through the queue; get_packet() turns it
 * back into an owning pointer. Control runs the other way through two atomic flags, one to enable
 * reading and one to acknowledge that it stopped.
 */
#include "netmon/runtime/receive_thread.h"

#include <unistd.h>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/standard_thread.h"
#include "hb_common/util/timer_time.h"

receive_thread::receive_thread(local_adapter& adapter) : adapter_(adapter) {
  create_standard_thread(&receive_thread_id_, &receive_thread::thread_main, this, kReceiveThreadStack);
}

std::unique_ptr<receive_thread_queue_elem> receive_thread::get_packet() {
  void* element = nullptr;
  if (!packet_queue_.tryDequeElement(&element)) return nullptr;
  return std::unique_ptr<receive_thread_queue_elem>(static_cast<receive_thread_queue_elem*>(element));
}

void receive_thread::queue_packet(const nim_adap_addr_union_t& source, nim_block packet, int length) {
  packet_queue_.queueElement(new receive_thread_queue_elem{RCV_QUEUE_PACKET, source, length, std::move(packet)});
  // Raised after the element is queued, so that a main thread woken by the count finds the packet
  // there.
  attentionSemaphore.incrementCount();
}

void receive_thread::queue_raw_packet(const nim_adap_addr_union_t& source, nim_block packet, int length) {
  packet_queue_.queueElement(new receive_thread_queue_elem{RCV_QUEUE_RAW_PACKET, source, length, std::move(packet)});
  attentionSemaphore.incrementCount();
}

void* receive_thread::thread_main(void* self) {
  static_cast<receive_thread*>(self)->run();
  return nullptr;
}

void receive_thread::run() {
  nim_logf(2, "receive_thread_main() starting.\n");
  timeval stamp{0, 0};
  timeval last_pacing{0, 0};
  bool was_enabled = false;
  int queued = 0;
  for (;;) {
    timeval delta{0, 0};
    if (Timer_compute_delta(nim_now(), stamp, delta) > 0 && delta.tv_sec > kReceiveThreadStuckSeconds) {
      // Only whole seconds are compared: a gap of 5.9 s passes, one of 6.0 s is reported.
      nim_logf(1, "Receive thread blocked for %d seconds.\n", static_cast<int>(delta.tv_sec));
      report_stuck_thread(static_cast<int>(delta.tv_sec), "receive thread");
    }
    if (is_enabled_.load()) {
      if (!was_enabled) nim_logf(4, "Receive thread (re-)enabled.\n");
      was_enabled = true;
      nim_adap_addr_union_t source{};
      int length = 0;
      nim_block packet;
      if (adapter_.receive_non_blocking(&source, &length, &packet)) {
        queue_packet(source, std::move(packet), length);
        // Ordinary and raw packets share one count, so 5 of one and 3 of the other reach the
        // pacing call, made with 5 ms.
        if (++queued % 8 == 0) pacing_delay(last_pacing, timeval{0, 5000});
      }
      nim_block raw;
      if (adapter_.receive_raw_non_blocking(&source, &length, &raw)) {
        queue_raw_packet(source, std::move(raw), length);
        if (++queued % 8 == 0) pacing_delay(last_pacing, timeval{0, 5000});
      }
    } else {
      if (was_enabled) nim_logf(4, "Receive thread has been disabled.\n");
      was_enabled = false;
      // Set again on each disabled pass, so a mark already taken by is_disabled_ack_fct() returns
      // about a second later. This pass made no read, and reads happen only on this thread.
      is_disabled_ack_.store(true);
      sleep(1);
    }
  }
}
