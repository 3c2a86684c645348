#include "peergrpd/broadcast/cache/pb_message_cache.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

int SequenceNum_Compare(void* a, void* b) {
  const SequenceNum& x = *static_cast<SequenceNum*>(a);
  const SequenceNum& y = *static_cast<SequenceNum*>(b);
  if (x == y) return 0;
  return x > y ? 1 : -1;
}

void* SequenceNum_Extract(void* entry) { return &static_cast<PBMessageId*>(entry)->sequenceNum; }

namespace {

int removeProperty(void* data, void* fn) {
  auto deletion = reinterpret_cast<int (*)(void*)>(fn);
  return deletion(data);
}

}  // namespace

PBMessageCache::PBMessageCache() : messageIdList(SequenceNum_Compare, SequenceNum_Extract) {}

PBMessageCache::~PBMessageCache() {
  // Entries still here are freed; their containers belong to whoever took the
  // references (the group empties its caches before it goes).
  while (!messageIdList.isEmpty()) {
    delete static_cast<PBMessageId*>(messageIdList.firstElement());
    messageIdList.removeFirst();
  }
}

int PBMessageCache::append(SequenceNum sequenceNum, PBContainer* pbContainer) {
  if (messageIdList.locateElementWithKey(&sequenceNum, messageIdListCursor)) {
    GS_TRACE(TRACE_ERROR) << "Message number " << sequenceNum << " already present in recovery cache"
                          << endl;
    return false;
  }
  auto* entry = new PBMessageId{sequenceNum, pbContainer};
  if (!messageIdList.add(entry)) {
    delete entry;
    HA_NOT_REACHED_COND(1 == 0);
  }
  return true;
}

int PBMessageCache::remove(SequenceNum sequenceNum) {
  if (!messageIdList.locateElementWithKey(&sequenceNum, messageIdListCursor)) return false;
  delete static_cast<PBMessageId*>(messageIdList.elementAt(messageIdListCursor));
  messageIdList.removeAt(messageIdListCursor);
  return true;
}

int PBMessageCache::removeMultiple(int (*deletionFunction)(void*)) {
  return messageIdList.removeAll(removeProperty, reinterpret_cast<void*>(deletionFunction));
}

int PBMessageCache::lookupAndRemove(SequenceNum sequenceNum, PBContainer*& pbContainer) {
  if (!messageIdList.locateElementWithKey(&sequenceNum, messageIdListCursor)) return false;
  auto* entry = static_cast<PBMessageId*>(messageIdList.elementAt(messageIdListCursor));
  pbContainer = entry->pbContainer;
  delete entry;
  messageIdList.removeAt(messageIdListCursor);
  return true;
}

int PBMessageCache::lookup(SequenceNum sequenceNum, PBContainer*& pbContainer) {
  if (!messageIdList.locateElementWithKey(&sequenceNum, messageIdListCursor)) return false;
  pbContainer = static_cast<PBMessageId*>(messageIdList.elementAt(messageIdListCursor))->pbContainer;
  return true;
}

int PBMessageCache::initIteration(SequenceNum& sequenceNum, PBContainer*& pbContainer) {
  if (iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Multiple iteration attempt" << endl;
    HA_NOT_REACHED("Multiple iteration attempt");
  }
  iterationInProgress = true;
  if (messageIdList.isEmpty()) return false;
  if (!messageIdList.setToFirst(messageIdListCursor)) {
    GS_TRACE(TRACE_ERROR) << "Invalid cursor" << endl;
    return false;
  }
  auto* entry = static_cast<PBMessageId*>(messageIdList.elementAt(messageIdListCursor));
  sequenceNum = entry->sequenceNum;
  pbContainer = entry->pbContainer;
  return true;
}

int PBMessageCache::iterateNext(SequenceNum& sequenceNum, PBContainer*& pbContainer) {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Attempt to iterate without initialization" << endl;
    HA_NOT_REACHED("Attempt to iterate without initialization");
  }
  if (!messageIdListCursor.isValid()) {
    GS_TRACE(TRACE_ERROR) << "Invalid cursor" << endl;
    return false;
  }
  if (!messageIdList.setToNext(messageIdListCursor)) return false;
  auto* entry = static_cast<PBMessageId*>(messageIdList.elementAt(messageIdListCursor));
  sequenceNum = entry->sequenceNum;
  pbContainer = entry->pbContainer;
  return true;
}

void PBMessageCache::endIteration() {
  if (!iterationInProgress) {
    GS_TRACE(TRACE_ERROR) << "Attempt to end iteration before iteration started in group " << endl;
    HA_NOT_REACHED("Attempt to end iteration before iteration started");
  }
  iterationInProgress = false;
}

int pbs_blow_em_all_away(void* pbMessageId) {
  auto* entry = static_cast<PBMessageId*>(pbMessageId);
  if (entry->pbContainer) entry->pbContainer->DecrementReferenceCount();
  delete entry;
  return true;
}
