#include "netmon/runtime/command_receive_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/standard_thread.h"
#include "hb_common/util/timer_time.h"

command_receive_thread::command_receive_thread(NIM_comm* comm) : nim_comm_ptr_(comm) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  started_ = create_standard_thread(&command_receive_thread_id_, &command_receive_thread::thread_main, this,
                                    kCommandThreadStack);
  if (started_) nim_mark_command_thread_started();
}

command_receive_thread::~command_receive_thread() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void command_receive_thread::command_process_complete() {
  receive_thread_can_select_.incrementCount();
  incoming_command_sem_.decrementCount();
}

void command_receive_thread::stop() {
  if (!started_) return;
  stopping_.store(true);
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
  receive_thread_can_select_.incrementCount();
  pthread_join(command_receive_thread_id_, nullptr);
  started_ = false;
}

void* command_receive_thread::thread_main(void* self) {
  static_cast<command_receive_thread*>(self)->run();
  return nullptr;
}

void command_receive_thread::run() {
  timeval stamp{0, 0};
  while (!stopping_.load()) {
    timeval delta{0, 0};
    if (Timer_compute_delta(nim_now(), stamp, delta) > 0 && delta.tv_sec > kCommandThreadStuckSeconds) {
      nim_logf(1, "Command receive thread blocked for %d seconds.\n", static_cast<int>(delta.tv_sec));
      report_stuck_thread(static_cast<int>(delta.tv_sec), "command receive thread");
    }
    pollfd fds[2] = {{nim_comm_ptr_->get_socket(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int rc = poll(fds, 2, 3000);
    if (stopping_.load()) break;
    if (rc <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    incoming_command_sem_.incrementCount();
    attentionSemaphore.incrementCount();
    while (!stopping_.load() && receive_thread_can_select_.waitForCount(timeval{3600, 0}) < 1) {
    }
    receive_thread_can_select_.decrementCount();
    nim_logf(20, "Cmd Rcv thread returned from incoming_command_arrived\n");
    // The main thread's time with the command is its own: measure the next pass from here.
    stamp = nim_now();
  }
}
