/*
 * Stores data pointers in singly linked chains, one per bucket, and finds them again by key or by
 * whole element. The hash of the key picks the chain; the callbacks given at construction then
 * decide equality, so elements that compare equal must also have keys that hash alike. Walks go
 * through the buckets in rising order and through each chain in order of insertion. A cursor holds
 * raw record pointers, which ties its use to what is deleted meanwhile.
 */
#include "peergrpd/runtime/hash_key_set.h"

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// hashValue is declared before hashArray and so is set first, which the allocation relies on. The
// trailing () zeroes the buckets, making each chain start empty.
HashKeySet::HashKeySet(int (*cmp)(void*, void*), unsigned int (*hash)(const void*, int),
                       void* (*key)(void*), int (*keyCmp)(const void*, const void*), int buckets)
    : comparisonFunc(cmp),
      hashFunc(hash),
      hashingKey(key),
      keyComparisonFunc(keyCmp),
      hashValue(buckets > 0 ? buckets : 1),
      hashArray(new HashElement*[hashValue]()) {}

HashKeySet::~HashKeySet() {
  for (int b = 0; b < hashValue; ++b) {
    HashElement* e = hashArray[b];
    while (e) {
      HashElement* n = e->next;
      delete e;
      e = n;
    }
  }
  delete[] hashArray;
}

bool HashKeySet::bucketOf(const void* key, int* bucket) const {
  unsigned int b = hashFunc(key, hashValue);
  if (b >= static_cast<unsigned int>(hashValue)) {
    GS_TRACE(TRACE_ERROR) << "HashKeySet: hash function gave bucket " << b << " of " << hashValue
                          << endl;
    ha_assert("hashFunc(key, hashValue) < hashValue", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  *bucket = static_cast<int>(b);
  return true;
}

bool HashKeySet::insert(void* element) {
  int b;
  if (!bucketOf(hashingKey(element), &b)) return false;
  // link points at the pointer to be changed, either the bucket head or a record's next, so an
  // empty chain needs no special case.
  HashElement** link = &hashArray[b];
  while (*link) {
    if (comparisonFunc((*link)->dataPointer, element) == 0) return false;
    link = &(*link)->next;
  }
  *link = new HashElement{element, nullptr};
  ++elementCount;
  return true;
}

bool HashKeySet::deleteElement(void* element) {
  int b;
  if (!bucketOf(hashingKey(element), &b)) return false;
  for (HashElement** link = &hashArray[b]; *link; link = &(*link)->next) {
    // Compares whole elements, whereas locateElement compares keys only.
    if (comparisonFunc((*link)->dataPointer, element) == 0) {
      HashElement* gone = *link;
      *link = gone->next;
      delete gone;
      --elementCount;
      return true;
    }
  }
  return false;
}

bool HashKeySet::locateElement(const void* key, Cursor& c) const {
  c.invalidate();
  int b;
  if (!bucketOf(key, &b)) return false;
  HashElement* prev = nullptr;
  for (HashElement* e = hashArray[b]; e; prev = e, e = e->next) {
    if (keyComparisonFunc(hashingKey(e->dataPointer), key) == 0) {
      c.indexIntoHashTable = b;
      c.elementPtr = e;
      // Kept so that deleteElementAt can unlink the record without walking the chain again.
      c.previousElement = prev;
      c.cursorIsValid = 1;
      return true;
    }
  }
  return false;
}

bool HashKeySet::deleteElementAt(Cursor& c) {
  if (!c.isValid()) return false;
  HashElement* e = c.elementPtr;
  // No predecessor means the record heads its bucket. The stored predecessor must still be in the
  // chain: after another call has deleted it or the record itself, this cursor must not be used.
  // Inserting does no harm, as new records go to the tail.
  if (c.previousElement) {
    c.previousElement->next = e->next;
  } else {
    hashArray[c.indexIntoHashTable] = e->next;
  }
  delete e;
  c.invalidate();
  --elementCount;
  return true;
}

bool HashKeySet::deleteMultiple(int (*deletionFunc)(void*)) {
  if (elementCount == 0) return false;
  for (int b = 0; b < hashValue; ++b) {
    HashElement** link = &hashArray[b];
    while (*link) {
      // Only a result of exactly 1 removes; other non-zero values keep the element. The data isn't
      // touched after this call, so the callback may free it when it returns 1, but it must not
      // change the set.
      if (deletionFunc((*link)->dataPointer) == 1) {
        // link stays where it is after a removal and now leads to the successor, so neighbouring
        // matches are both removed.
        HashElement* gone = *link;
        *link = gone->next;
        delete gone;
        --elementCount;
      } else {
        link = &(*link)->next;
      }
    }
  }
  return true;
}

void HashKeySet::Cursor::invalidate() {
  cursorIsValid = 0;
  elementPtr = nullptr;
  previousElement = nullptr;
}

bool HashKeySet::Cursor::setToFirst() {
  HashKeySet* s = hashKeySetPointer;
  invalidate();
  if (s->elementCount == 0) return false;
  for (int b = 0; b < s->hashValue; ++b) {
    if (s->hashArray[b]) {
      indexIntoHashTable = b;
      elementPtr = s->hashArray[b];
      previousElement = nullptr;
      cursorIsValid = 1;
      return true;
    }
  }
  return false;
}

bool HashKeySet::Cursor::setToNext() {
  HashKeySet* s = hashKeySetPointer;
  if (s->elementCount == 0 || !isValid()) return false;
  if (elementPtr->next) {
    previousElement = elementPtr;
    elementPtr = elementPtr->next;
    return true;
  }
  // The chain is used up: from bucket 3 the search goes on at 4, skipping empty buckets, and the
  // new head has no predecessor.
  for (int b = indexIntoHashTable + 1; b < s->hashValue; ++b) {
    if (s->hashArray[b]) {
      indexIntoHashTable = b;
      elementPtr = s->hashArray[b];
      previousElement = nullptr;
      return true;
    }
  }
  invalidate();
  return false;
}
