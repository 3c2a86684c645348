/*
 * Runs one loop with two ways of waiting: without a heartbeat it blocks in the queue, and with one
 * it polls the queue, runs the timer and sleeps on wake_ until the next event is near. Callers
 * allocate requests; the loop handles and deletes them. The heartbeat, its timer and its interval
 * belong to the loop's thread and have no lock, so other threads change them only by queueing a
 * request.
 */
#include "netmon/runtime/send_thread.h"

#include <algorithm>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/standard_thread.h"
#include "hb_common/util/timer_time.h"

send_thread::send_thread(local_adapter& adapter) : adapter_(adapter), send_thread_timer_(10) {
  // Started in the constructor body, when the queue, timer and flags that run() uses are already
  // constructed.
  create_standard_thread(&send_thread_id_, &send_thread::thread_main, this, kSendThreadStack);
}

void send_thread::queue(send_thread_req_type type, const nim_adap_addr_union_t& addr, nim_block packet, int length,
                        timeval how_often) {
  auto* request = new send_thread_queue_elem{type, addr, length, std::move(packet), how_often};
  // Count before queueing: the thread may take the element the moment it is
  // queued, and its decrement must find the count already raised. Counted
  // after, the decrement was lost, the count stayed above zero with the queue
  // empty, and the heartbeating loop never waited again (a core at 100%).
  wake_.incrementCount();
  // Raised before the element is visible, lowered only once it is handled: the
  // thread is never taken for idle between taking a request and sending it.
  unhandled_.fetch_add(1);
  packet_queue_.queueElement(request);
}

void send_thread::queue_hb_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length,
                                  timeval how_often) {
  // Until the handshake is done the packet is dropped here and freed with the parameter; the
  // caller gets no result and the log no line.
  if (!adapter_.handshake_done_fct()) return;
  nim_logf(4, "Queuing HB packet. Length %d. How often: %d.%06d.\n", length, static_cast<int>(how_often.tv_sec),
           static_cast<int>(how_often.tv_usec));
  queue(SEND_QUEUE_REQ_START_HB, addr, std::move(packet), length, how_often);
}

void send_thread::queue_non_hb_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length) {
  if (!adapter_.handshake_done_fct()) return;
  queue(SEND_QUEUE_REQ_PACKET, addr, std::move(packet), length, timeval{0, 0});
}

// Echoes are not held to the handshake, unlike heartbeats and daemon packets.
void send_thread::queue_echo_packet(const nim_adap_addr_union_t& addr, nim_block packet, int length) {
  queue(SEND_QUEUE_REQ_ECHO_PACKET, addr, std::move(packet), length, timeval{0, 0});
}

// Goes through the same queue as the packets, so heartbeating ends only when the send thread
// reaches this request, not when this call returns.
void send_thread::stop_sending_hb(const nim_adap_addr_union_t& addr) {
  nim_logf(4, "Queuing STOP HB packet.\n");
  queue(SEND_QUEUE_REQ_STOP_HB, addr, nullptr, 0, timeval{0, 0});
}

void* send_thread::thread_main(void* self) {
  static_cast<send_thread*>(self)->run();
  return nullptr;
}

// Send thread only. The pending event is removed along with the packet, so no old schedule keeps
// firing beside a new one; clearing the flag makes run() go back to blocking in the queue.
void send_thread::stop_heartbeating() {
  send_thread_timer_.unschedule(send_hb_timer_id_);
  send_hb_timer_id_ = 0;
  heartbeat_packet_.reset();
  hb_packet_len_ = 0;
  is_heartbeating_.store(false);
}

void send_thread::send_heartbeat_now() {
  if (heartbeat_packet_ != nullptr) adapter_.send(hb_packet_dest_, hb_packet_len_, heartbeat_packet_.get());
}

// An event fires once and is scheduled again here, after the send. With an interval of 1 s and a
// send that takes 0.2 s, heartbeats therefore start 1.2 s apart and never pile up behind a slow
// line.
void send_thread::hb_timer_fct(void* self_ptr) {
  auto* self = static_cast<send_thread*>(self_ptr);
  nim_logf(20, "Time to send a heartbeat.\n");
  self->send_heartbeat_now();
  if (self->is_heartbeating_.load())
    self->send_hb_timer_id_ =
        self->send_thread_timer_.delta_schedule(&send_thread::hb_timer_fct, self, nim_now(), self->how_often_);
}

void send_thread::handle(send_thread_queue_elem& request) {
  nim_logf(20, "send_thread_main: got a request. type: %d\n", request.req_type);
  switch (request.req_type) {
    case SEND_QUEUE_REQ_PACKET:
      adapter_.send(request.addr, request.pack_len, request.msg.get());
      break;
    case SEND_QUEUE_REQ_START_HB:
      // A new START_HB replaces the running heartbeat. Without this step the old event would stay
      // scheduled and two chains of heartbeats would run.
      stop_heartbeating();
      heartbeat_packet_ = std::move(request.msg);
      hb_packet_len_ = request.pack_len;
      hb_packet_dest_ = request.addr;
      how_often_ = request.how_often;
      is_heartbeating_.store(true);
      // The first heartbeat goes out at once; the interval is counted from the end of this send.
      send_heartbeat_now();
      send_hb_timer_id_ = send_thread_timer_.delta_schedule(&send_thread::hb_timer_fct, this, nim_now(), how_often_);
      break;
    case SEND_QUEUE_REQ_ECHO_PACKET:
      adapter_.send_raw(request.addr, request.pack_len, request.msg.get());
      break;
    case SEND_QUEUE_REQ_STOP_HB:
      stop_heartbeating();
      break;
  }
}

void send_thread::run() {
  nim_logf(2, "send_thread_main() starting.\n");
  timeval stamp{0, 0};
  for (;;) {
    send_thread_queue_elem* request = nullptr;
    if (is_heartbeating_.load()) {
      void* element = nullptr;
      if (packet_queue_.tryDequeElement(&element)) {
        nim_logf(20, "send_thread_main: Queue is non-empty.\n");
        // Each element taken must lower the count that queue() raised for it. A count left over
        // would end the wait below at once on each pass.
        wake_.decrementCount();
        request = static_cast<send_thread_queue_elem*>(element);
      }
      timeval now = nim_now();
      timeval delta{0, 0};
      int moved = Timer_compute_delta(now, stamp, delta);
      // Only steps back of a whole second or more are corrected; 0.4 s is let pass. Events are
      // scheduled from nim_now(), so after a larger step the next heartbeat would otherwise be
      // late by the size of the step.
      if (moved < 0 && delta.tv_sec > 0) {
        nim_logf(1, "(send thread) Time went backwards by %d seconds.\n", static_cast<int>(delta.tv_sec));
        send_thread_timer_.readjust_backward(delta);
      } else if (moved > 0 && delta.tv_sec > kSendThreadStuckSeconds) {
        nim_logf(1, "Send thread blocked for %d seconds.\n", static_cast<int>(delta.tv_sec));
        report_stuck_thread(static_cast<int>(delta.tv_sec), "send thread");
      }
      // Runs before the request taken above is handled, so a heartbeat that is due goes out ahead
      // of it and a full queue cannot starve heartbeating.
      send_thread_timer_.execute_events(now);
    } else {
      is_thread_idle_.store(true);
      void* element = nullptr;
      // Blocks until a request arrives. By then queue() has raised unhandled_, so
      // is_thread_idle_fct() is already false although the idle flag is cleared only below.
      packet_queue_.dequeElement(&element);
      wake_.decrementCount();
      is_thread_idle_.store(false);
      request = static_cast<send_thread_queue_elem*>(element);
      // Waiting for work is not being stuck: measure the next pass from here.
      stamp = nim_now();
    }
    if (request != nullptr) {
      handle(*request);
      delete request;
      unhandled_.fetch_sub(1);
      // Goes round again without waiting, so queued requests are sent back to back.
      continue;
    }
    if (!is_heartbeating_.load()) continue;
    timeval wait{2, 0};
    send_thread_timer_.time_until_next_event(nim_now(), wait);
    // Caps the sleep at 2 s. With an interval of 30 s, an uncapped sleep would look to the check
    // above like a thread blocked for 30 s.
    if (Timer_is_sooner(timeval{2, 0}, wait)) wait = timeval{2, 0};
    nim_logf(20, "send_thread_main(): sleep for %ld usec.\n", static_cast<long>(wait.tv_sec * 1000000L + wait.tv_usec));
    // A request queued since the poll above has already raised the count, so the wait ends at once
    // and the request is not left until the next heartbeat.
    wake_.waitForCount(wait);
  }
}
