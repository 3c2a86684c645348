#include "peergrpd/runtime/priority_queue.h"

#include <cstring>
#include <new>

#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

PriorityQueue::~PriorityQueue() {
  GS_TRACE(TRACE_WEIRD) << "~PriorityQueue:This should execute only at exit time" << endl;
  delete[] queue;
  queue = nullptr;
  noElements = 0;
  maxElements = 0;
}

void PriorityQueue::checkInvariant() const {
  if (!((nullptr != queue) && (maxElements >= INIT_QUEUE_SIZE) && (maxElements >= noElements)))
    ha_assert("(NULL!=queue)&&(maxElements>=INIT_QUEUE_SIZE)&&(maxElements>=noElements)",
              __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

PriorityQueue::Slot PriorityQueue::slotOf(DelayedJob* job) {
  return Slot{job->sec, job->usec, job->picoSecondTime, job};
}

void PriorityQueue::place(std::uint16_t i, const Slot& slot) {
  queue[i] = slot;
  slot.job->index = i;
}

void PriorityQueue::store(std::uint16_t i, DelayedJob* job) { place(i, slotOf(job)); }

bool PriorityQueue::holds(const DelayedJob& job) const {
  return job.index < noElements && queue[job.index].job == &job;
}

void PriorityQueue::add(DelayedJob& job) {
  if (!queue) {
    queue = new Slot[INIT_QUEUE_SIZE];
    maxElements = INIT_QUEUE_SIZE;
  }
  checkInvariant();
  if (noElements == maxElements) {
    if (maxElements == kMaxElements) {
      // The count and positions are 16 bits wide, so doubling past this would
      // wrap. A job refused here would never run while its owner counts on it
      // (a lost resend, a time-out that never fires), so a heap that cannot
      // grow ends the daemon as exhausted memory does: through the memory
      // handler, or bad_alloc where none is installed.
      GS_TRACE(TRACE_ERROR) << "Event queue is full with " << static_cast<unsigned>(noElements)
                            << " events; refusing event " << job.Name() << endl;
      job.index = kNotQueued;
      if (std::new_handler handler = std::get_new_handler()) handler();
      throw std::bad_alloc();
    }
    unsigned grown = 2u * maxElements;
    std::uint16_t newMax = grown > kMaxElements ? kMaxElements : static_cast<std::uint16_t>(grown);
    GS_TRACE(TRACE_MEMORY) << "We need more room in event queue. Going from "
                           << static_cast<unsigned>(maxElements) << " to "
                           << static_cast<unsigned>(newMax) << endl;
    Slot* bigger = new Slot[newMax];
    std::memcpy(bigger, queue, sizeof(Slot) * noElements);
    delete[] queue;
    queue = bigger;
    maxElements = newMax;
  }
  const Slot adding = slotOf(&job);
  std::uint16_t pos = noElements++;
  while (pos != 0) {
    std::uint16_t parent = static_cast<std::uint16_t>((pos - 1) / 2);
    if (!(adding < queue[parent])) break;
    place(pos, queue[parent]);
    pos = parent;
  }
  place(pos, adding);
  if (noElements % 50 == 0)
    GS_TRACE(TRACE_FYI) << "We've got " << static_cast<unsigned>(noElements) << " events" << endl;
}

void PriorityQueue::remove(std::uint16_t i) {
  checkInvariant();
  HA_ASSERT(i < noElements);
  queue[i].job->index = kNotQueued;
  const Slot moving = queue[--noElements];
  if (i == noElements) return;
  std::uint16_t pos = i;
  if (pos != 0 && moving < queue[(pos - 1) / 2]) {
    while (pos != 0) {
      std::uint16_t parent = static_cast<std::uint16_t>((pos - 1) / 2);
      if (!(moving < queue[parent])) break;
      place(pos, queue[parent]);
      pos = parent;
    }
  } else {
    for (;;) {
      unsigned left = 2u * pos + 1;
      if (left >= noElements) break;
      unsigned child = left;
      unsigned right = left + 1;
      if (right < noElements && queue[right] < queue[left]) child = right;
      if (!(queue[child] < moving)) break;
      place(pos, queue[child]);
      pos = static_cast<std::uint16_t>(child);
    }
  }
  place(pos, moving);
}

void PriorityQueue::erase(DelayedJob& job) {
  if (holds(job)) remove(job.index);
}

void PriorityQueue::print(TraceStream& ts) const {
  if (!ts.OutputOn()) return;
  ts << "{noElements=" << static_cast<unsigned>(noElements)
     << ",maxElements=" << static_cast<unsigned>(maxElements);
  for (unsigned i = 0; i < noElements; ++i) {
    ts << "\n  " << i << " --> ";
    queue[i].job->trace();
    ts << " at " << queue[i].job->DueTime();
  }
  ts << "\n}";
}
