// Timed operations on a thread of their own (one per schedule object), one at
// a time: a function or an RMCallback runs once at an absolute time, or every
// period until removed. Handles are never reused, so removing an operation
// that already ran (or that another thread removed) is harmless; removing one
// from inside itself, or while it runs, is allowed (a running one-shot
// operation simply finishes; a periodic one is not run again).
// removeOperationWait also waits until a running operation has ended, so the
// caller may then free what it was given.
//
// Threads: the operations (functions and RMCallback::callback) run on the
// schedule's thread and hold no framework lock; they may take the locks
// request threads hold (the schedule thread is never a request thread), but
// a caller of removeOperationWait must not hold a lock its operation takes.
// An operation that throws is traced and not run again. Operations may block
// for long. The destructor waits for the operation in hand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace norq_rmf2v {

class RMCallback {
 public:
  virtual ~RMCallback() = default;
  // [schedule] On the schedule's thread, no framework lock held.
  virtual void callback(void* argument) = 0;
};

typedef std::uint64_t RMScheduleHandle;

class RMSchedule {
 public:
  typedef void (*Function)(void* argument);
  RMSchedule();
  ~RMSchedule();
  RMSchedule(const RMSchedule&) = delete;
  RMSchedule& operator=(const RMSchedule&) = delete;

  // Once at `when` (CLOCK_REALTIME, as getCurrentTime gives).
  RMScheduleHandle addOperation(const char* name, Function fn, void* argument, const timespec& when);
  // Every `periodMs` milliseconds, first after one period.
  RMScheduleHandle addOperation(const char* name, Function fn, void* argument, unsigned periodMs);
  RMScheduleHandle addOperation(const char* name, RMCallback* cb, void* argument, const timespec& when);
  RMScheduleHandle addOperation(const char* name, RMCallback* cb, void* argument, unsigned periodMs);
  // 0 when it was pending (or running), -1 otherwise.
  int removeOperation(RMScheduleHandle handle);
  // The same, and when the operation is running on the schedule's thread,
  // returns once it has ended (at once when called from inside it).
  int removeOperationWait(RMScheduleHandle handle);
  unsigned pendingCount();
  static void getCurrentTime(timespec* now);
  // now + ms.
  static timespec after(unsigned ms);

 private:
  struct Op {
    std::string name;
    Function fn = nullptr;
    RMCallback* cb = nullptr;
    void* arg = nullptr;
    timespec when{};
    unsigned period = 0;
  };
  RMScheduleHandle add(Op op);
  void loop();
  std::mutex mu_;
  std::condition_variable cv_, ended_cv_;
  std::map<RMScheduleHandle, Op> ops_;
  RMScheduleHandle next_ = 0;
  RMScheduleHandle running_ = 0;
  bool running_removed_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace norq_rmf2v
