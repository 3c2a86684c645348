// An EqualitySequence kept in ascending key order with unique keys. Keys and
// their order come from the user's functions; the data is never owned.
#pragma once

#include "peergrpd/runtime/equality_sequence.h"

class KeySortedSet : public EqualitySequence {
 public:
  // compareFunction(key1, key2): negative, 0 or positive; extractKey(element): its key.
  KeySortedSet(int (*compareFunction)(void*, void*), void* (*extractKey)(void*));
  ~KeySortedSet() override = default;

  // Inserts in key order; false, adding nothing, when the key is present.
  bool add(void* element);
  // Puts the cursor on the element whose key compares equal; searches the
  // whole sequence.
  bool locateElementWithKey(void* key, Cursor& c) const;

 private:
  int (*compareFunction)(void*, void*);
  void* (*extractKey)(void*);
};
