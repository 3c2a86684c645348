// A thread object: start() runs the virtual run() on a new thread with the
// creator's signal mask. The object must outlive its thread: join() or
// syncStop() before it is destroyed (the destructor joins a thread that is still
// running, so destroying a running object blocks until run() returns).
//
// An exception that leaves run() is handed to handleException on the same
// thread and then dropped; the thread ends normally. start() on an object whose
// thread is still running throws CException; after join() it may start again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace norq_base {

class CRunnable {
 public:
  // stackSize 0 = default; detached threads cannot be joined (the object must
  // then live until run() returns). The last two words are kept for callers.
  CRunnable(unsigned long stackSize = 0, int detached = 0, int a = 1, int b = 1);
  virtual ~CRunnable();
  CRunnable(const CRunnable&) = delete;
  CRunnable& operator=(const CRunnable&) = delete;

  // Starts the thread with `argument` for run(). Any thread.
  void start(void* argument = nullptr);
  // Waits for run() to end. Not from the object's own thread.
  void join();
  // Whether run() has started and not yet ended.
  bool getRunning() const { return running_.load(); }
  // Asks run() to end (stopRequested() turns true) and waits for it.
  void syncStop();
  bool stopRequested() const { return stop_.load(); }
  // Waits up to `ms` for stopRequested(); true when it was requested.
  bool waitForStop(long ms);
  pthread_t getThreadId() const { return tid_; }

 protected:
  // [own thread] The thread start() made (or, for an RMRunnable given to
  // RMRmcp::startCallbackThread, a framework callback thread).
  virtual void run(void* argument) = 0;
  // [own thread] Called with the exception that left run().
  virtual void handleException(std::exception_ptr e);
  // [own thread] Hook for synchronous signals; the default does nothing.
  virtual void handleSyncSignals(int signo);

 private:
  void body(void* arg);
  unsigned long stack_;
  bool detached_;
  std::thread thread_;
  pthread_t tid_{};
  std::atomic<bool> running_{false}, stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace norq_base
