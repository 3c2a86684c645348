/*
 * Keeps untyped pointers in a circular doubly linked ring whose header node stands for no element,
 * so linking and unlinking need no special case at either end. Cursors point straight at ring
 * nodes. Insertions go through addAsPrevious() and removals through removeAt(), which keep
 * elementCount in step with the links. Removal frees the node, not the object its pointer refers
 * to.
 */
#include "peergrpd/runtime/equality_sequence.h"

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"

bool EqualitySequence::setToFirst(Cursor& c) const {
  if (elementCount == 0) {
    c.invalidate();
    return false;
  }
  c.value = header.next;
  return true;
}

bool EqualitySequence::setToNext(Cursor& cursor) const {
  HA_ASSERT(cursor.isValid());
  // The last element links back to the header, so the walk ends here with an invalid cursor;
  // calling again without repositioning it fails the assertion.
  if (cursor.value->next == &header) {
    cursor.invalidate();
    return false;
  }
  cursor.value = cursor.value->next;
  return true;
}

void* EqualitySequence::elementAt(const Cursor& cursor) const {
  HA_ASSERT(cursor.isValid());
  return cursor.value->dataPointer;
}

// A cursor on the header appends, because the header's predecessor is the tail. The cursor is left
// on the new element.
void EqualitySequence::addAsPrevious(void* dataPointer, Cursor& cursor) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "EqualitySequence::addAsPrevious");
  HA_ASSERT(cursor.isValid());
  auto* e = new EqualitySequenceElement(dataPointer);
  EqualitySequenceElement* at = cursor.value;
  e->next = at;
  e->prev = at->prev;
  // Must precede the change of at->prev, or e->next would be made to point at e itself.
  at->prev->next = e;
  at->prev = e;
  cursor.value = e;
  ++elementCount;
}

void EqualitySequence::addAsLast(void* dataPointer) {
  Cursor c(&header);
  addAsPrevious(dataPointer, c);
}

void EqualitySequence::addAsFirst(void* dataPointer) {
  Cursor c(header.next);  // the header itself when empty
  addAsPrevious(dataPointer, c);
}

// Compares addresses, not contents; of duplicates, the one nearest the front is found.
bool EqualitySequence::locate(void* dataPointer, Cursor& c) const {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "EqualitySequence::locate");
  for (EqualitySequenceElement* e = header.next; e != &header; e = e->next) {
    if (e->dataPointer == dataPointer) {
      c.value = e;
      return true;
    }
  }
  c.invalidate();
  return false;
}

bool EqualitySequence::contains(void* dataPointer) const {
  Cursor c;
  return locate(dataPointer, c);
}

void EqualitySequence::removeAt(Cursor& cursor) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "EqualitySequence::removeAt");
  HA_ASSERT(cursor.isValid());
  HA_ASSERT(!isEmpty());
  // A cursor on the header stands for no element; removing it would break the ring.
  HA_ASSERT(cursor.value != &header);
  EqualitySequenceElement* e = cursor.value;
  e->prev->next = e->next;
  e->next->prev = e->prev;
  delete e;
  cursor.invalidate();
  --elementCount;
}

void* EqualitySequence::firstElement() const {
  Cursor cursor;
  setToFirst(cursor);
  HA_ASSERT(cursor.isValid());
  return cursor.value->dataPointer;
}

void EqualitySequence::removeFirst() {
  Cursor cursor;
  setToFirst(cursor);
  HA_ASSERT(cursor.isValid());
  removeAt(cursor);
}

int EqualitySequence::removeAll(int (*removeProperty)(void*, void*), void* arg) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "EqualitySequence::removeAll");
  int removed = 0;
  Cursor c;
  if (!setToFirst(c)) return 0;
  for (;;) {
    if (removeProperty(c.value->dataPointer, arg)) {
      // Saved first because removeAt() deletes the node and invalidates c. With A, B, C and B
      // removed, back is A and the next step reaches C.
      Cursor back(c.value->prev);
      removeAt(c);
      ++removed;
      c.restore(back);
    }
    // From the header (after removing the first element) the walk goes on
    // with the new first element.
    if (c.value == &header) {
      if (!setToFirst(c)) break;
      continue;
    }
    if (!setToNext(c)) break;
  }
  return removed;
}
