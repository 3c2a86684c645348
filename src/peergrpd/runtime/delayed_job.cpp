/*
 * Queues timer jobs by due time and runs them when the daemon-wide current time reaches them.
 * Creating or rescheduling a job adds its delay to that time and puts it into its heap;
 * dispatchAll() takes due jobs out and passes each to executeEvent(), and nextEvent() tells the
 * loop how long it may sleep. The two running-job variables let a destructor tell executeEvent()
 * that the job is gone.
 */
#include "peergrpd/runtime/delayed_job.h"

#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
TimeClass& currentTimeRef() {
  // Never destroyed: lines written while other statics go still read it.
  static TimeClass* t = new TimeClass(0, 0);
  return *t;
}
std::uint32_t globalPicoSecondTime = 0;
std::uint32_t glob_job_ID = 0;

// The job whose main() is running, and whether its owner deleted it meanwhile.
DelayedJob* gRunningJob = nullptr;
bool gRunningJobDeleted = false;
}  // namespace

PriorityQueue& DelayedJob::HighQueue() {
  static PriorityQueue q;
  return q;
}

PriorityQueue& DelayedJob::LowQueue() {
  static PriorityQueue q;
  return q;
}

const TimeClass& DelayedJob::getCurrentTime() { return currentTimeRef(); }

void DelayedJob::setCurrentTime(const TimeClass& t) {
  TimeClass& cur = currentTimeRef();
  // Setting the same moment again keeps the counter going, so jobs created before and after that
  // call at one moment keep their order when their due times are equal.
  if (t != cur) {
    cur = t;
    globalPicoSecondTime = 0;
  }
}

DelayedJob::DelayedJob(const char* jobName, unsigned long secs, unsigned long usecs,
                       char priority)
    : TimeClass(TimeClass(secs, usecs) + getCurrentTime()),
      picoSecondTime(globalPicoSecondTime++),
      name(jobName ? jobName : ""),
      queue(priority ? &HighQueue() : &LowQueue()),
      jobId(++glob_job_ID) {
  SET_CLASSNAME("DelayedJob");
  queue->add(*this);
  if (TRACEABLE(TRACE_EVENT)) {
    GS_TRACE(TRACE_EVENT) << "Creating event: ";
    // Describe(), reached through trace(), runs the base version here, because the derived part is
    // not built yet.
    DelayedJob::trace();
    _traceStream << "." << endl;
  }
}

DelayedJob::~DelayedJob() {
  if (this == gRunningJob) gRunningJobDeleted = true;
  queue->erase(*this);
}

void DelayedJob::reschedule(const TimeClass& delay) {
  // Taken out before sec and usec change, since the heap is ordered by them.
  queue->erase(*this);
  TimeClass due = delay + getCurrentTime();
  if (TRACEABLE(TRACE_EVENT)) {
    GS_TRACE(TRACE_EVENT) << "Rescheduling event: ";
    trace();
    _traceStream << ". Old time: " << DueTime() << ", new time: " << due << endl;
  }
  sec = due.sec;
  usec = due.usec;
  picoSecondTime = globalPicoSecondTime++;
  queue->add(*this);
  // Undoes the mark that executeEvent() sets before main(), so a job rescheduling itself is not
  // deleted.
  deleteBit = 0;
}

void DelayedJob::reschedule(unsigned long secs, unsigned long usecs) {
  reschedule(TimeClass(secs, usecs));
}

void DelayedJob::trace() { _traceStream << Describe(); }

std::string DelayedJob::Describe() const {
  return gsform("%s[ptr=%p,ID=%d]", name, static_cast<const void*>(this), static_cast<int>(jobId));
}

bool DelayedJob::IsQueued() const { return queue->holds(*this); }

bool DelayedJob::IsHighPriority() const { return queue == &HighQueue(); }

void executeEvent(DelayedJob* job) {
  job->verify_magic_number("executeEvent", __FILE__, __LINE__);
  if (TRACEABLE(TRACE_EVENT)) {
    GS_TRACE(TRACE_EVENT) << "Executing event: ";
    job->trace();
    _traceStream << ". Current Time: " << DelayedJob::getCurrentTime()
                 << ", event time: " << job->DueTime() << endl;
  }
  // Saved and restored so that a nested executeEvent() leaves the outer run's record intact.
  DelayedJob* outerJob = gRunningJob;
  bool outerDeleted = gRunningJobDeleted;
  gRunningJob = job;
  gRunningJobDeleted = false;
  job->deleteBit = 1;
  job->main();
  bool deleted = gRunningJobDeleted;
  gRunningJob = outerJob;
  gRunningJobDeleted = outerDeleted;
  // The local flag is tested first, since reading deleteBit of a job that is gone would touch
  // freed memory.
  if (!deleted && job->deleteBit) delete job;
}

void DelayedJob::dispatchAll() {
  const TimeClass& now = getCurrentTime();
  for (PriorityQueue* q : {&HighQueue(), &LowQueue()}) {
    // A job that reschedules itself with no delay is due again at once and keeps this loop
    // running. A high job queued by a low one waits for the next call, even when due.
    while (DelayedJob* job = q->min()) {
      if (now < job->DueTime()) break;
      q->remove(0);
      executeEvent(job);
      RuntimeServeSignals();
    }
  }
}

TimeClass DelayedJob::nextEvent(unsigned long secs, unsigned long usecs, timeval* tv) {
  DelayedJob* cand = HighQueue().min();
  DelayedJob* low = LowQueue().min();
  if (low && (!cand || low->DueTime() < cand->DueTime())) cand = low;
  TimeClass r(secs, usecs);
  // At time 100, with a high job due at 105 and a low one at 103, the low job is chosen and the
  // wait is 3.
  if (cand) r = cand->DueTime() - getCurrentTime();
  if (tv) r.TCtotimeval(tv);
  return r;
}

TimeClass DelayedJob::nextEvent() {
  DelayedJob* cand = HighQueue().min();
  DelayedJob* low = LowQueue().min();
  if (low && (!cand || low->DueTime() < cand->DueTime())) cand = low;
  TimeClass r;
  if (cand) {
    r = cand->DueTime() - getCurrentTime();
  } else {
    // Null tells empty heaps from a job that is due now.
    r.makeNull();
  }
  return r;
}

void DelayedJob::dumpQueue() {
  if (!_traceStream.OutputOn()) return;
  _traceStream << "currentTime:" << getCurrentTime() << ",nextEvent" << nextEvent()
               << "\nhighPriorityQueue: ";
  HighQueue().print(_traceStream);
  _traceStream << "\nlowPriorityQueue: ";
  LowQueue().print(_traceStream);
  _traceStream << endl;
}
