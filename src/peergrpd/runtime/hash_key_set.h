// A chained hash set of untyped data pointers with a fixed number of buckets.
//
// The set owns its chain records, never the data. The hash function must
// return an index below the bucket count; an index out of range is a fault of
// the daemon and stops it rather than letting the set write outside its table.
// A cursor that deletes its element becomes invalid: a deleting walk starts
// again with setToFirst or uses deleteMultiple. Dispatch thread only.
#pragma once

constexpr int DEFAULT_HASH_TABLE_LENGTH = 137;

class HashKeySet {
 public:
  struct HashElement {
    void* dataPointer;
    HashElement* next;
  };

  class Cursor {
   public:
    explicit Cursor(HashKeySet* set) : hashKeySetPointer(set) {}
    // False when the set is empty; else the head of the lowest non-empty bucket.
    bool setToFirst();
    // False (cursor unchanged) when empty or invalid; the next record of the
    // chain, else the head of the next non-empty bucket; false at the end.
    bool setToNext();
    bool isValid() const { return cursorIsValid != 0; }
    void invalidate();

    HashKeySet* hashKeySetPointer;
    int indexIntoHashTable = 0;
    HashElement* elementPtr = nullptr;
    HashElement* previousElement = nullptr;
    int cursorIsValid = 0;
  };

  HashKeySet(int (*comparisonFunc)(void*, void*), unsigned int (*hashFunc)(const void*, int),
             void* (*hashingKey)(void*), int (*keyComparisonFunc)(const void*, const void*),
             int hashValue = DEFAULT_HASH_TABLE_LENGTH);
  // Frees every chain record (not the data).
  virtual ~HashKeySet();
  HashKeySet(const HashKeySet&) = delete;
  HashKeySet& operator=(const HashKeySet&) = delete;

  // Appends to the element's chain; false when an equal element is present.
  bool insert(void* element);
  // Removes the first element comparing equal; false when none.
  bool deleteElement(void* element);
  // Puts the cursor on the first element whose key compares equal to key.
  bool locateElement(const void* key, Cursor& c) const;
  // The data of the cursor's record; the caller makes sure it is valid.
  void* elementAt(const Cursor& c) const { return c.elementPtr->dataPointer; }
  // Removes the cursor's record; the cursor becomes invalid.
  bool deleteElementAt(Cursor& c);
  // Removes every element for which deletionFunc returns 1; false only for an
  // empty set.
  bool deleteMultiple(int (*deletionFunc)(void*));
  int numberOfElements() const { return elementCount; }
  int BucketCount() const { return hashValue; }

 private:
  bool bucketOf(const void* key, int* bucket) const;

  int elementCount = 0;
  int (*comparisonFunc)(void*, void*);
  unsigned int (*hashFunc)(const void*, int);
  void* (*hashingKey)(void*);
  int (*keyComparisonFunc)(const void*, const void*);
  int hashValue;
  HashElement** hashArray;
};
