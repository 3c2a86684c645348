// The interface module's log: one file written by its own thread.
//
// Any thread may log; lines are time-stamped and queued, and the log thread writes
// and flushes them, so a slow disk never stalls heartbeating: with 2000 or more lines
// waiting, further lines are dropped and counted ("%d MESSAGES SKIPPED"). Beyond
// 204799 bytes the file is rotated (three old generations) and the new file starts
// with a header naming the incarnation, the process and the adapter. Levels: 1
// errors, 2 events, 4 details, 20 traces; a line is written when its level is at or
// below the log's level.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "hb_common/util/safe_queue.h"

inline constexpr int kNimLogLineMax = 255;
inline constexpr long kNimLogWrapSize = 204799;
inline constexpr int kNimLogQueueLimit = 2000;

class nim_log {
 public:
  // Opens the file (rotating an existing one first; standard output when it cannot
  // be opened; the file also becomes the process's standard output and error) and
  // starts the log thread. Main thread, at start-up.
  nim_log(const std::string& filename, int level);
  // stop(), then closes the file. Main thread; no other thread may log afterwards.
  ~nim_log();
  // Queues the end marker and waits up to 2 s for the queue to drain; later lines
  // are written at once by their own thread. Main thread, at termination.
  void stop();
  nim_log(const nim_log&) = delete;
  nim_log& operator=(const nim_log&) = delete;

  // Builds and queues one line (written at once when called on the log thread). Any
  // thread; never blocks beyond the queue's short lock.
  void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vlog(int level, const char* format, va_list args);

  // 16 bytes per line: optionally the address, hex groups, the printable characters.
  void dump_mem(const void* start, int length, int level, bool print_address);

  void set_logging_level(int level) { log_level_.store(level); }
  int logging_level() const { return log_level_.load(); }
  const std::string& filename() const { return log_filename_; }

  // What the header of a wrapped file says about the adapter; main thread.
  void set_wrap_description(bool open, const std::string& address, const std::string& netmon_status);

 private:
  static void* thread_main(void* self);
  void write_line(const char* line);
  void open_file(bool at_start);
  void wrap_check(bool at_start);

  std::string log_filename_;
  std::atomic<int> log_level_{3};
  SafeQueue log_queue_;
  FILE* fp_ = nullptr;
  bool fp_is_stdout_ = false;
  int incarnation_number_ = 1;
  time_t start_time_;
  pthread_t log_thread_id_{};
  std::atomic<bool> thread_running_{false};
  std::atomic<bool> thread_done_{false};
  long skipped_ = 0;
  std::atomic<bool> queue_fault_reported_{false};
  std::mutex wrap_mutex_;
  bool wrap_open_ = false;
  std::string wrap_address_, wrap_netmon_;
};

// The module's log once created (null before and after); set by the runtime.
extern std::atomic<nim_log*> nim_log_p;

// Logs through nim_log_p; without a log, levels 1 and 2 go to standard error.
void nim_logf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
