#include "peergrpd/broadcast/cache/pb_sticky_cache.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

#define PB_CONTAINER_QUEUE (&pbContainerQueue)

PBStickyCache::PBStickyCache() = default;

PBStickyCache::~PBStickyCache() {
  HA_ASSERT(false == iterationInProgress);
  deleteAll();
}

void PBStickyCache::insert(PBContainer* pbContainer) {
  HA_ASSERT(!(PB_CONTAINER_QUEUE->contains(pbContainer)));
  HA_ASSERT(false == iterationInProgress);
  pbContainer->IncrementReferenceCount();
  pbContainerQueue.addAsLast(pbContainer);
}

int PBStickyCache::remove(PBContainer* pbContainer) {
  HA_ASSERT(false == iterationInProgress);
  EqualitySequence::Cursor c;
  if (!pbContainerQueue.locate(pbContainer, c)) return false;
  pbContainerQueue.removeAt(c);
  pbContainer->DecrementReferenceCount();
  return true;
}

void PBStickyCache::deleteAll() {
  HA_ASSERT(false == iterationInProgress);
  while (!pbContainerQueue.isEmpty()) {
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
  if (!pbContainerQueue.setToNext(pbContainerQueueCursor)) return nullptr;
  return static_cast<PBContainer*>(pbContainerQueue.elementAt(pbContainerQueueCursor));
}

void PBStickyCache::endIteration() {
  HA_ASSERT(true == iterationInProgress);
  iterationInProgress = false;
}
