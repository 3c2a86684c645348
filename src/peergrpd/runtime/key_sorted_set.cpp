#include "peergrpd/runtime/key_sorted_set.h"

#include "peergrpd/runtime/trace_block.h"

KeySortedSet::KeySortedSet(int (*cmp)(void*, void*), void* (*key)(void*))
    : compareFunction(cmp), extractKey(key) {}

bool KeySortedSet::add(void* element) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "KeySortedSet::add");
  if (isEmpty()) {
    addAsFirst(element);
    return true;
  }
  void* key = extractKey(element);
  Cursor c;
  for (bool more = setToFirst(c); more; more = setToNext(c)) {
    int r = compareFunction(key, extractKey(c.value->dataPointer));
    if (r == 0) return false;
    if (r < 0) {
      addAsPrevious(element, c);
      return true;
    }
  }
  addAsLast(element);
  return true;
}

bool KeySortedSet::locateElementWithKey(void* key, Cursor& c) const {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "KeySortedSet::locateElementWithKey");
  for (bool more = setToFirst(c); more; more = setToNext(c)) {
    if (compareFunction(extractKey(c.value->dataPointer), key) == 0) return true;
  }
  c.invalidate();
  return false;
}
