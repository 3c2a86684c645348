// The command queue of the event responses: jobs in first-in first-out order,
// run by a fixed number of command threads (four), so that up to that many
// commands run at once and the others start as threads come free, in queue
// order. The queue is bounded: a job beyond the bound is not queued (the
// caller records that), so hung commands can never make it grow without
// limit; a command runs until it ends (RunCommand).
//
// stop() closes the queue for good: jobs still waiting are never run, and it
// waits for the commands that run to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reactiond/core/command_job.h"

namespace reaction {

class CommandQueue {
 public:
  explicit CommandQueue(unsigned threads = 4, std::size_t maxQueued = 1024);
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  void start();
  // Queues a job; false (the job stays the caller's) when the queue is full or
  // stopped.
  bool add(std::unique_ptr<RunCommand>& job);
  // Returns once every thread has finished its current command.
  void stop();
  std::size_t waiting() const;
  unsigned running() const;
  std::size_t bound() const { return max_; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<RunCommand>> jobs;
    unsigned running = 0;
    bool stopping = false;
  };
  static void loop(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
  std::vector<std::thread> threads_;
  unsigned nthreads_;
  std::size_t max_;
  bool started_ = false;
};

}  // namespace reaction
