/*
 * Holds containers in arrival order and pairs each link in the queue with one reference: insert
 * raises the count, remove and deleteAll lower it after unlinking. A walk opens with
 * initIteration, advances with iterateNext and is closed by endIteration. While it is open,
 * insert, remove, deleteAll and the destructor fail their check, because the walk's cursor points
 * into the same queue.
 */
#include "peergrpd/broadcast/cache/pb_sticky_cache.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

#define PB_CONTAINER_QUEUE (&pbContainerQueue)

// A failed check reports its condition as the daemon's other checks write
// it, with the integer Boolean constants this layer does not include.
#define STICKY_ASSERT(cond, text) \
  do {                            \
    if (!(cond)) ha_assert(text, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr); \
  } while (0)

PBStickyCache::PBStickyCache() = default;

PBStickyCache::~PBStickyCache() {
  STICKY_ASSERT(!iterationInProgress, "gkFALSE == iterationInProgress");
  deleteAll();
}

void PBStickyCache::insert(PBContainer* pbContainer) {
  // Refusing a container that is already queued keeps one link and one reference for each, so a
  // single remove undoes a single insert.
  STICKY_ASSERT(!(PB_CONTAINER_QUEUE->contains(pbContainer)),
                "!(PB_CONTAINER_QUEUE->contains( pbContainer))");
  STICKY_ASSERT(!iterationInProgress, "gkFALSE == iterationInProgress");
  pbContainer->IncrementReferenceCount();
  pbContainerQueue.addAsLast(pbContainer);
}

int PBStickyCache::remove(PBContainer* pbContainer) {
  STICKY_ASSERT(!iterationInProgress, "gkFALSE == iterationInProgress");
  // A local cursor does the search; the member cursor belongs to the walk.
  EqualitySequence::Cursor c;
  if (!pbContainerQueue.locate(pbContainer, c)) return false;
  pbContainerQueue.removeAt(c);
  pbContainer->DecrementReferenceCount();
  return true;
}

void PBStickyCache::deleteAll() {
  STICKY_ASSERT(!iterationInProgress, "gkFALSE == iterationInProgress");
  while (!pbContainerQueue.isEmpty()) {
    // Unlinked before its reference is dropped: the decrement may be the last one, and the queue
    // must not still point at the container then.
    auto* c = static_cast<PBContainer*>(pbContainerQueue.firstElement());
    pbContainerQueue.removeFirst();
    c->DecrementReferenceCount();
  }
}

bool PBStickyCache::contains(PBContainer* pbContainer) const {
  return pbContainerQueue.contains(pbContainer);
}

PBContainer* PBStickyCache::initIteration() {
  if (iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Multiple iteration attempt" << endl;
    HA_NOT_REACHED("Multiple iteration attempt");
  }
  iterationInProgress = true;
  if (pbContainerQueue.isEmpty()) {
    // The walk stays open with an invalid cursor, so an iterateNext after this returns null and
    // endIteration is still due.
    pbContainerQueueCursor.invalidate();
    return nullptr;
  }
  if (!pbContainerQueue.setToFirst(pbContainerQueueCursor)) {
    GS_TRACE(TRACE_ERROR) << "Invalid cursor" << endl;
    HA_NOT_REACHED("Invalid cursor");
  }
  return static_cast<PBContainer*>(pbContainerQueue.elementAt(pbContainerQueueCursor));
}

PBContainer* PBStickyCache::iterateNext() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Attempt to iterate without initialization" << endl;
    HA_NOT_REACHED("Attempt to iterate without initialization");
  }
  if (!pbContainerQueueCursor.isValid()) {
    GS_TRACE(TRACE_ERROR) << "Invalid cursor" << endl;
    return nullptr;
  }
  // Null at the end of the queue does not close the walk; inserts and removals stay barred until
  // endIteration.
  if (!pbContainerQueue.setToNext(pbContainerQueueCursor)) return nullptr;
  return static_cast<PBContainer*>(pbContainerQueue.elementAt(pbContainerQueueCursor));
}

void PBStickyCache::endIteration() {
  STICKY_ASSERT(iterationInProgress, "gkTRUE == iterationInProgress");
  iterationInProgress = false;
}
