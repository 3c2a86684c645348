#include "reactiond/core/command_queue.h"

namespace reaction {

CommandQueue::CommandQueue(unsigned threads, std::size_t maxQueued)
    : s_(std::make_shared<State>()), nthreads_(threads ? threads : 1), max_(maxQueued ? maxQueued : 1) {}

CommandQueue::~CommandQueue() { stop(std::chrono::seconds(5)); }

void CommandQueue::start() {
  std::lock_guard<std::mutex> l(s_->mu);
  if (started_ || s_->stopping) return;
  started_ = true;
  s_->threads = nthreads_;
  for (unsigned i = 0; i < nthreads_; ++i) threads_.emplace_back(loop, s_);
}

bool CommandQueue::add(std::unique_ptr<RunCommand>& job) {
  std::lock_guard<std::mutex> l(s_->mu);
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
      if (s->stopping) break;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
      ++s->running;
    }
    job->startCommand();
    job.reset();  // drops its hold on the event
    std::lock_guard<std::mutex> l(s->mu);
    --s->running;
  }
  std::lock_guard<std::mutex> l(s->mu);
  ++s->left;
  s->left_cv.notify_all();
}

bool CommandQueue::stop(std::chrono::milliseconds limit) {
  std::vector<std::thread> threads;
  std::deque<std::unique_ptr<RunCommand>> dropped;
  bool all;
  {
    std::unique_lock<std::mutex> l(s_->mu);
    s_->stopping = true;
    s_->cv.notify_all();
    all = s_->left_cv.wait_for(l, limit, [this] { return s_->left == s_->threads; });
    threads.swap(threads_);
    dropped.swap(s_->jobs);
  }
  for (std::thread& t : threads) {
    if (all) t.join();
    else t.detach();  // still running a command: its own time limit ends it
  }
  return all;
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
