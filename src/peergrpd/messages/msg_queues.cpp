// The group's incoming and future message queues: singly linked through each
// message's nextQueued, read in arrival order. The checks are of the group's
// own bookkeeping, so a failure is a fatal inconsistency.
#include <string>

#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
// Dumps the message, and its group if it has one, before asserting. Callers have no code for
// carrying on afterwards: AppendIncomingMessage, for one, goes on to use the tail pointer it has
// just found null.
[[noreturn]] void QueueFatal(SDaemonMessage* m, const std::string& line, const char* assertion) {
  GS_TRACE(TRACE_ERROR) << line << endl;
  m->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  if (m->Group()) m->Group()->WriteData(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}
}  // namespace

// Adds this message at the tail. It must not be in a queue already, since clearing nextQueued
// would cut off whatever stood behind it.
void SDaemonMessage::AppendIncomingMessage() {
  SGroup* g = myGroup;
  if (g->queuedMessageCount != 0) {
    if (g->lastQueuedMessage == nullptr)
      QueueFatal(this, "Queued msg count [" + std::to_string(g->queuedMessageCount) + "] but last queue pointer is NULL!",
                 "NULL != myGroup->lastQueuedMessage");
    // The old tail has to be called before lastQueuedMessage moves on, or the message would be
    // appended to itself.
    g->lastQueuedMessage->AppendMessage(this);
    g->lastQueuedMessage = this;
  } else {
    g->incomingMessageQueue = this;
    g->lastQueuedMessage = this;
  }
  // The tail must end the chain: RemoveIncomingMessage takes this pointer as the new head and
  // treats a non-null one as fatal once the count is 0.
  nextQueued = nullptr;
  ++g->queuedMessageCount;
  if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG | TRACE_DEBUG3) << "queued incoming message, now have [" << g->queuedMessageCount
                                         << "] on queue." << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG | TRACE_DEBUG3));
  }
}

// Unlinks this message, which must be the head, and returns the new head, not the removed message.
// With A and B queued, A's call returns B and leaves a count of 1; B's call returns null and
// clears the tail. The message is not deleted here and keeps its old nextQueued.
SDaemonMessage* SDaemonMessage::RemoveIncomingMessage() {
  SGroup* g = myGroup;
  if (g->queuedMessageCount == 0)
    QueueFatal(this, "Reading a daemon message, but queue is empty??", "0 != myGroup->queuedMessageCount");
  if (g->incomingMessageQueue != this)
    QueueFatal(this, "Not reading the first message in the queue!?!", "this == myGroup->incomingMessageQueue");
  g->incomingMessageQueue = nextQueued;
  --g->queuedMessageCount;
  if (g->queuedMessageCount == 0) {
    g->lastQueuedMessage = nullptr;
    if (g->incomingMessageQueue != nullptr)
      QueueFatal(this, "On last message, but next pointer wasn't NULL!", "NULL == myGroup->incomingMessageQueue");
  }
  GS_TRACE(TRACE_DEBUG) << "dequeued message for reading, now have [" << g->queuedMessageCount
                        << "] queued messages." << endl;
  return g->incomingMessageQueue;
}

void SDaemonMessage::AppendIncomingFutureMessage() {
  SGroup* g = myGroup;
  // Emptiness is judged by the head pointer here, whereas the incoming queue goes by its count;
  // head, tail and count must therefore change together.
  if (g->incomingFutureMessageQueue != nullptr) {
    if (g->lastFutureQueuedMessage == nullptr)
      QueueFatal(this,
                 "Queued future msg count [" + std::to_string(g->queuedFutureMessageCount) +
                     "] but last queue pointer is NULL!",
                 "NULL != myGroup->lastFutureQueuedMessage");
    g->lastFutureQueuedMessage->AppendMessage(this);
    g->lastFutureQueuedMessage = this;
  } else {
    g->incomingFutureMessageQueue = this;
    g->lastFutureQueuedMessage = this;
  }
  nextQueued = nullptr;
  ++g->queuedFutureMessageCount;
  // Unlike queuedFutureMessageCount, this counter is not lowered when RemoveIncomingFutureMessage
  // takes the message off.
  ++g->futureMessageCount;
  if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG | TRACE_DEBUG3) << "queued incoming future message, now have ["
                                         << g->queuedFutureMessageCount << "] on queue." << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG | TRACE_DEBUG3));
  }
}

// Same contract as RemoveIncomingMessage, on the future queue's own head, tail and count: only the
// head may be removed, and null is returned when it was the last.
SDaemonMessage* SDaemonMessage::RemoveIncomingFutureMessage() {
  SGroup* g = myGroup;
  if (g->queuedFutureMessageCount == 0)
    QueueFatal(this, "Reading a future daemon message, but queue is empty??",
               "0 != myGroup->queuedFutureMessageCount");
  if (g->incomingFutureMessageQueue != this)
    QueueFatal(this, "Not reading the first message in the queue!?!",
               "this == myGroup->incomingFutureMessageQueue");
  g->incomingFutureMessageQueue = nextQueued;
  --g->queuedFutureMessageCount;
  if (g->queuedFutureMessageCount == 0) {
    g->lastFutureQueuedMessage = nullptr;
    if (g->incomingFutureMessageQueue != nullptr)
      QueueFatal(this, "On last future message, but next pointer wasn't NULL!",
                 "NULL == myGroup->incomingFutureMessageQueue");
  }
  GS_TRACE(TRACE_DEBUG) << "dequeued future message for reading, now have [" << g->queuedFutureMessageCount
                        << "] queued messages." << endl;
  return g->incomingFutureMessageQueue;
}

// Reads and deletes messages from first onwards until ReadMessage returns null, and returns how
// many were read; a null first gives 0. Pointers to these messages, first included, are dead
// afterwards.
int SDaemonMessage::ReadQueuedMessages(SDaemonMessage* first, Boolean meBeGL, Boolean future) {
  GS_TRACE(TRACE_DEBUG) << (future ? "Reading incoming future message queue!" : "Reading incoming message queue!")
                        << endl;
  int count = 0;
  SDaemonMessage* m = first;
  while (m) {
    // The successor has to be in hand before the delete, as the message cannot be asked for it
    // later. This loop does not touch the group's head or count itself, so a message still linked
    // when deleted would leave the queue pointing at freed memory.
    SDaemonMessage* next = m->ReadMessage(meBeGL, future);
    delete m;
    m = next;
    ++count;
  }
  GS_TRACE(TRACE_DEBUG) << "Read [" << count << "] incoming messages." << endl;
  return count;
}
