// Timer jobs: everything the daemon does later rather than now.
//
// A job is due at a moment of the daemon-wide current time (set once per pass
// of the dispatch loop) and lives in the high- or the low-priority heap. The
// loop runs every due high job, then every due low job, and sleeps until the
// next. Jobs due at the same moment run in the order they were created or
// rescheduled. After main() returns the job is deleted, unless main()
// rescheduled it (or called KeepAfterRun()).
//
// Dispatch thread only. A job's owner may delete it at any time, also from
// inside its own main(); the loop then leaves it alone.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "peergrpd/runtime/priority_queue.h"
#include "peergrpd/runtime/time_class.h"

class DelayedJob : public TimeClass {
 public:
  // Due secs/usecs after the current time; a non-zero priority puts it into
  // the high-priority heap. The name is kept by pointer: it must outlive the job.
  DelayedJob(const char* name, unsigned long secs, unsigned long usecs, char priority);
  // Takes the job out of its heap when it is there.
  virtual ~DelayedJob();
  DelayedJob(const DelayedJob&) = delete;
  DelayedJob& operator=(const DelayedJob&) = delete;

  // Moves the job to the current time plus the delay, queued again if it was
  // not; a job rescheduling itself from main() survives that run.
  void reschedule(const TimeClass& delay);
  void reschedule(unsigned long secs, unsigned long usecs);

  // The job's work.
  virtual void main() = 0;
  // Writes Describe() into the trace line being built.
  virtual void trace();
  // "name[ptr=...,ID=n]"; the kinds of job that say more add to it.
  virtual std::string Describe() const;

  // Earlier due time first; for equal times the smaller creation counter.
  bool operator<(const DelayedJob& o) const {
    if (sec != o.sec) return sec < o.sec;
    if (usec != o.usec) return usec < o.usec;
    return picoSecondTime < o.picoSecondTime;
  }

  bool IsQueued() const;
  bool IsHighPriority() const;
  const char* Name() const { return name; }
  std::uint32_t JobId() const { return jobId; }
  const TimeClass& DueTime() const { return *this; }

  // The daemon-wide current time.
  static const TimeClass& getCurrentTime();
  // Used by the dispatch loop only; a change restarts the creation counter.
  static void setCurrentTime(const TimeClass& t);
  // Runs every due job, high heap first.
  static void dispatchAll();
  // Time until the next job (0 when due), or secs/usecs when none; also in *tv.
  static TimeClass nextEvent(unsigned long secs, unsigned long usecs, timeval* tv);
  // The same with a null time when none is queued.
  static TimeClass nextEvent();
  // One trace line with the current time and both heaps.
  static void dumpQueue();
  static PriorityQueue& HighQueue();
  static PriorityQueue& LowQueue();

 protected:
  // Keep the job after this run without queueing it again.
  void KeepAfterRun() { deleteBit = 0; }

 private:
  friend class PriorityQueue;
  friend void executeEvent(DelayedJob* job);

  std::uint32_t picoSecondTime;
  const char* name;
  PriorityQueue* queue;
  std::uint16_t index = PriorityQueue::kNotQueued;
  std::uint16_t deleteBit = 0;
  std::uint32_t jobId;
};

// Runs one job and deletes it afterwards unless it was kept.
void executeEvent(DelayedJob* job);
