// The thread that watches the daemon socket for the next command.
//
// It never reads a message: when the socket becomes readable it raises
// incoming_command_sem and the main thread's attention count, then waits until the
// main thread has read and handled the command (command_process_complete). So
// exactly one command is in hand at a time and only the main thread reads the
// socket.
#pragma once

#include <pthread.h>

#include <atomic>

#include "proto/hb_module/nim_comm.h"
#include "hb_common/util/counting_semaphore.h"

inline constexpr int kCommandThreadStuckSeconds = 9;

class command_receive_thread {
 public:
  // Starts the thread on comm's socket; comm must outlive stop(). Main thread.
  explicit command_receive_thread(NIM_comm* comm);
  // Stops the thread (stop()).
  ~command_receive_thread();
  command_receive_thread(const command_receive_thread&) = delete;
  command_receive_thread& operator=(const command_receive_thread&) = delete;

  // A command waits for the main thread.
  bool is_command_waiting() { return incoming_command_sem_.count() > 0; }
  // The main thread has finished with the command: the thread may watch again.
  void command_process_complete();
  // Ends and joins the thread within a moment. Main thread.
  void stop();

 private:
  static void* thread_main(void* self);
  void run();

  NIM_comm* nim_comm_ptr_;
  CountingSemaphore incoming_command_sem_;
  CountingSemaphore receive_thread_can_select_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  pthread_t command_receive_thread_id_{};
};
