// The two threads of each interface-module control.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/nim/nim_context.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/nim/nim_handlers_daemon.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/services/thread_setup.h"
#include "pulsard/services/thread_table.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/timer_time.h"

namespace {

void* const kStopMarker = reinterpret_cast<void*>(1);  // never a message address

// Pacing shared by every module's send thread; a lost update only shifts a pause.
std::mutex g_pacing_mutex;
int g_pacing_count = 0;
timeval g_pacing_last{0, 0};

// Waits up to ms for fd to become readable, or for wake_fd (when there is one)
// to be written: 1 fd readable, 0 not (woken or timed out), -1 error.
int wait_readable(int fd, int wake_fd, int ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (fd < 0 && wake_fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  // A negative descriptor is left out of the poll.
  int r = ::poll(p, 2, ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (p[1].revents != 0) return 0;
  return r > 0 && p[0].revents != 0 ? 1 : 0;
}

}  // namespace

void NIM_control::wake_send_thread() {
  // Taking the lock orders the flag's store before the waiter's next check.
  { std::lock_guard<std::mutex> l(socket_ready_mutex_); }
  socket_ready_cv_.notify_all();
}

// The receive thread's wait ends at once rather than at its time-out: the main
// thread joins the thread when it stops the module (the daemon's exit, a
// restart of the module) and waits meanwhile. A time-out's end falls anywhere
// in its 2 s, so a daemon's exit took 0 to 2 s longer at random, and nodes
// that stopped their daemons together came out of it up to 2 s apart.
void NIM_control::wake_receive_thread() {
  if (receive_wake_fd_ < 0) return;
  std::uint64_t one = 1;
  ssize_t ignored = ::write(receive_wake_fd_, &one, sizeof one);
  (void)ignored;
}

void nim_send_pacing() {
  std::lock_guard<std::mutex> l(g_pacing_mutex);
  if (++g_pacing_count > 7) {
    g_pacing_count = 0;
    timeval now{0, 0};
    GET_MONOTONIC_TIME(now);
    (void)Timer_pacing_delay(now, g_pacing_last, 5000);
  }
}

void* nim_send_thread_main(void* arg) {
  auto* c = static_cast<NIM_control*>(arg);
  thread_tunable_init(kThreadNimSend);
  const int idle = nim_ctx().timing.send_idle_ms;
  {
    std::unique_lock<std::mutex> l(c->socket_ready_mutex_);
    while (!c->threads_should_exit_.load() && !c->is_socket_ready_.load())
      c->socket_ready_cv_.wait_for(l, std::chrono::milliseconds(idle));
  }
  for (;;) {
    void* e = nullptr;
    c->packets_to_nim_->dequeElement(&e);
    if (e == kStopMarker) break;
    auto* m = static_cast<NIM_message*>(e);
    if (!c->threads_should_exit_.load()) {
      nim_message_stat_t s = m->send();
      if (s != NIM_MESSAGE_OK)
        print_error("nim_send_thread_main", 274, nim_prog(), static_cast<long>(c->network_offset_),
                    static_cast<int>(s), errno);
    }
    delete m;
    nim_send_pacing();
  }
  if (NIM_comm* comm = c->nim_comm_.get()) comm->shutdown_writer();
  pulsar_imsg(879, nim_prog(), static_cast<long>(c->network_offset_), "nim_send_thread_main", c->interface_name_);
  (void)pulsar_ttab_del(pthread_self(), 1);
  return nullptr;
}

void* nim_receive_thread_main(void* arg) {
  auto* c = static_cast<NIM_control*>(arg);
  thread_tunable_init(kThreadNimReceive);
  const int poll_ms = nim_ctx().timing.receive_poll_ms;
  NIM_comm* comm = c->nim_comm_.get();
  // Accept phase: only the module this control started is taken (SO_PEERCRED).
  while (!c->threads_should_exit_.load()) {
    int r = wait_readable(comm->get_socket(), c->receive_wake_fd_, poll_ms);
    if (r < 0) {
      print_error("nim_receive_thread_main", 49, nim_prog(), log_current_offset());
      continue;
    }
    if (r == 0) continue;
    nim_comm_status_t status = NIM_COMM_STAT_OK;
    int error = 0;
    comm->accept(status, error);
    if (status == NIM_COMM_STAT_OK) {
      c->is_socket_ready_ = true;
      c->wake_send_thread();
      break;
    }
    if (error == EPERM)
      ccst_printf("nim_receive_thread_main",
                  "Refused a connection on the socket of interface %s: it is not the module started for it.\n",
                  c->interface_name_);
  }
  // Read phase.
  while (!c->threads_should_exit_.load()) {
    int r = wait_readable(comm->get_socket(), c->receive_wake_fd_, poll_ms);
    if (r < 0) {
      print_error("nim_receive_thread_main", 49, nim_prog(), log_current_offset());
      continue;
    }
    if (r == 0) continue;
    auto* h = new nim_handlers_daemon(c);
    auto* m = new NIM_message(comm, kNimMessageSize, h);
    nim_msg_type_t type;
    nim_msg_version_t version;
    nim_message_stat_t s = m->read(type, version);
    if (s == NIM_MESSAGE_OK && c->answer_heartbeat_here(*m)) {
      delete m;
      delete h;
      continue;
    }
    c->packets_from_nim_->queueElement(m);
    selectCounter.incrementCount();
    // End of file, and any failure that leaves the stream out of step, end the reading.
    if (s == NIM_MESSAGE_EOF || s == NIM_MESSAGE_MESSAGE_TOO_BIG || s == NIM_MESSAGE_RECEIVE_INV_DATA ||
        s == NIM_MESSAGE_RECEIVE_ERROR)
      break;
  }
  pulsar_imsg(879, nim_prog(), static_cast<long>(c->network_offset_), "nim_receive_thread_main", c->interface_name_);
  (void)pulsar_ttab_del(pthread_self(), 1);
  return nullptr;
}
