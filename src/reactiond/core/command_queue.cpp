/*
 * Hands jobs from add() to a fixed set of threads through one mutex-guarded State that each thread
 * shares. start() launches the threads once, loop() takes jobs from the front, and stop() sets a
 * flag that is never cleared, so a stopped queue cannot be started again.
 */
#include "reactiond/core/command_queue.h"

namespace reaction {

CommandQueue::CommandQueue(unsigned threads, std::size_t maxQueued)
    : s_(std::make_shared<State>()), nthreads_(threads ? threads : 1), max_(maxQueued ? maxQueued : 1) {}

CommandQueue::~CommandQueue() { stop(); }

void CommandQueue::start() {
  std::lock_guard<std::mutex> l(s_->mu);
  if (started_ || s_->stopping) return;
  started_ = true;
  for (unsigned i = 0; i < nthreads_; ++i) threads_.emplace_back(loop, s_);
}

bool CommandQueue::add(std::unique_ptr<RunCommand>& job) {
  std::lock_guard<std::mutex> l(s_->mu);
  // Jobs already running do not count toward the bound.
  if (s_->stopping || s_->jobs.size() >= max_) return false;
  s_->jobs.push_back(std::move(job));
  s_->cv.notify_one();
  return true;
}

void CommandQueue::loop(std::shared_ptr<State> s) {
  for (;;) {
    std::unique_ptr<RunCommand> job;
    {
      std::unique_lock<std::mutex> l(s->mu);
      s->cv.wait(l, [&] { return s->stopping || !s->jobs.empty(); });
      // Tested before a job is taken, so stopping wins over jobs still waiting.
      if (s->stopping) break;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
      ++s->running;
    }
    // Run without the lock, so the other threads can take jobs meanwhile.
    job->startCommand();
    job.reset();  // drops its hold on the event
    std::lock_guard<std::mutex> l(s->mu);
    --s->running;
  }
}

void CommandQueue::stop() {
  // Joined after the lock is released, since a finishing thread needs it to lower the running
  // count. A command thread must not call stop(): it would join itself.
  std::vector<std::thread> threads;
  std::deque<std::unique_ptr<RunCommand>> dropped;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->stopping = true;
    s_->cv.notify_all();
    threads.swap(threads_);
    dropped.swap(s_->jobs);
  }
  // A thread running a command leaves only when the command has ended: the
  // daemon goes on to free what its completion record is written through.
  for (std::thread& t : threads) t.join();
}

std::size_t CommandQueue::waiting() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->jobs.size();
}

unsigned CommandQueue::running() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->running;
}

}  // namespace reaction
