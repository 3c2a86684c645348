// Guards the daemon's containers: the linked sequence with cursors, the
// key-sorted set with unique keys, and the fixed-bucket hash set whose cursor
// walks bucket by bucket; cursor misuse stops the daemon.
#include <gtest/gtest.h>

#include <vector>

#include "peergrpd/runtime/equality_sequence.h"
#include "peergrpd/runtime/hash_key_set.h"
#include "peergrpd/runtime/key_sorted_set.h"

namespace {

// The containers hold pointers to items, so each test owns its items and must keep them alive
// while a container refers to them.
struct Item {
  int key;
};

// Receives pointers to keys, as returned by keyOf, not to items. The sign gives the order: 1
// against 3 yields -2, so 1 comes first. Plain subtraction is enough for the small keys used here
// but would overflow for very distant ones.
int compareKeys(void* a, void* b) {
  return *static_cast<int*>(a) - *static_cast<int*>(b);
}
void* keyOf(void* e) { return &static_cast<Item*>(e)->key; }

// Walks with a cursor from first to last. setToFirst returns false on an empty sequence, so the
// result is then empty and elementAt is not called.
std::vector<int> keysOf(const EqualitySequence& seq) {
  std::vector<int> out;
  EqualitySequence::Cursor c;
  for (bool more = seq.setToFirst(c); more; more = seq.setToNext(c))
    out.push_back(static_cast<Item*>(seq.elementAt(c))->key);
  return out;
}

TEST(KeySortedSetTest, KeepsAscendingOrderAndRefusesDuplicateKeys) {
  // The items go in as 5, 1, 3, an order that is neither ascending nor descending, so the expected
  // 1, 3, 5 cannot come from adding at one end only.
  Item a{5}, b{1}, c{3}, dup{3};
  KeySortedSet set(compareKeys, keyOf);
  EXPECT_TRUE(set.add(&a));
  EXPECT_TRUE(set.add(&b));
  EXPECT_TRUE(set.add(&c));
  EXPECT_EQ(keysOf(set), (std::vector<int>{1, 3, 5}));
  EXPECT_FALSE(set.add(&dup)) << "a second element with key 3 must be refused";
  EXPECT_EQ(set.numberOfElements(), 3);
  EXPECT_EQ(keysOf(set), (std::vector<int>{1, 3, 5}));
  EqualitySequence::Cursor cur;
  int want = 3;
  ASSERT_TRUE(set.locateElementWithKey(&want, cur));
  // Comparing the address shows that the first item with key 3 stayed and dup did not replace it.
  EXPECT_EQ(set.elementAt(cur), &c);
  int missing = 4;
  EXPECT_FALSE(set.locateElementWithKey(&missing, cur));
  // The cursor was valid after the lookup of 3, so this shows that a failed lookup clears it and
  // does not leave it on the old element.
  EXPECT_FALSE(cur.isValid());
}

TEST(EqualitySequenceTest, AddFirstAndLastOnEmptyGiveTheSameSequence) {
  Item x{7};
  EqualitySequence first, last;
  first.addAsFirst(&x);
  last.addAsLast(&x);
  EXPECT_EQ(keysOf(first), keysOf(last));
  EXPECT_EQ(first.numberOfElements(), 1);
  EXPECT_EQ(first.firstElement(), &x);
  first.removeFirst();
  EXPECT_TRUE(first.isEmpty());
  last.removeFirst();
}

TEST(EqualitySequenceTest, LocateComparesPointersNotContents) {
  Item x{1}, twin{1};
  EqualitySequence seq;
  seq.addAsLast(&x);
  EXPECT_TRUE(seq.contains(&x));
  EXPECT_FALSE(seq.contains(&twin)) << "an equal but different object is not the element";
  seq.removeFirst();
}

// Predicate for removeAll, where a non-zero result means remove. arg is the pointer given as
// removeAll's second argument, here the vector of keys.
int keyIsIn(void* data, void* arg) {
  const auto* keys = static_cast<std::vector<int>*>(arg);
  for (int k : *keys)
    if (static_cast<Item*>(data)->key == k) return 1;
  return 0;
}

TEST(EqualitySequenceTest, RemoveAllVisitsEveryElementOnce) {
  struct Case {
    std::vector<int> remove;
    std::vector<int> left;
  };
  // Adjacent removals catch a walk that steps over the element after a removed one: for {2, 3} it
  // would remove 2, go on to 4 and leave 3 behind. Removing at either end checks that the first
  // and last links are mended.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, {}},     // all: empties it
      {{2, 3}, {1, 4, 5}},       // two adjacent
      {{1}, {2, 3, 4, 5}},       // the first
      {{1, 2}, {3, 4, 5}},       // the first two
      {{5}, {1, 2, 3, 4}},       // the last
      {{}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    Item items[5] = {{1}, {2}, {3}, {4}, {5}};
    EqualitySequence seq;
    for (auto& it : items) seq.addAsLast(&it);
    // A copy, because the cases are const while removeAll takes its argument as a plain void
    // pointer.
    std::vector<int> remove = c.remove;
    int n = seq.removeAll(keyIsIn, &remove);
    EXPECT_EQ(n, static_cast<int>(c.remove.size()));
    EXPECT_EQ(keysOf(seq), c.left);
    while (!seq.isEmpty()) seq.removeFirst();
  }
}

TEST(EqualitySequenceTest, CursorMisuseStopsTheDaemon) {
  EqualitySequence seq;
  EqualitySequence::Cursor invalid;
  // EXPECT_DEATH runs the call in a child process, so seq is unharmed for the next check. The
  // second argument is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(seq.setToNext(invalid), "cursor.isValid\\(\\)");
  // An empty sequence has no first position, so this ends in the same cursor check as above.
  EXPECT_DEATH(seq.firstElement(), "cursor.isValid\\(\\)");
}

// Maps a key to a bucket from 0 to n - 1, for instance 35 % 16 = 3. This holds for keys of zero or
// more; a negative remainder would turn into a huge unsigned number.
unsigned int modHash(const void* key, int n) {
  return static_cast<unsigned int>(*static_cast<const int*>(key) % n);
}
// Compares whole items, whereas compareKeysConst below compares bare keys. The set is given both,
// so the two must agree on which items are equal.
int compareItems(void* a, void* b) {
  return static_cast<Item*>(a)->key - static_cast<Item*>(b)->key;
}
int compareKeysConst(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TEST(HashKeySetTest, WalkIsBucketByBucketInInsertionOrder) {
  // 19 goes in before 3 so that insertion order and key order differ within one bucket.
  Item items[] = {{19}, {3}, {4}, {35}, {20}};
  HashKeySet set(compareItems, modHash, keyOf, compareKeysConst, 16);
  for (auto& it : items) EXPECT_TRUE(set.insert(&it));
  Item dup{35};
  EXPECT_FALSE(set.insert(&dup)) << "an element equal to a present one must be refused";
  HashKeySet::Cursor c(&set);
  std::vector<int> seen;
  for (bool more = c.setToFirst(); more; more = c.setToNext())
    seen.push_back(static_cast<Item*>(set.elementAt(c))->key);
  // Bucket 3 holds 19, 3, 35 in that order; bucket 4 holds 4, 20.
  EXPECT_EQ(seen, (std::vector<int>{19, 3, 35, 4, 20}));
  // The same cursor is used again after its walk has ended: locateElement sets it to a new
  // position.
  for (int k : {3, 19, 35}) {
    ASSERT_TRUE(set.locateElement(&k, c)) << k;
    EXPECT_EQ(static_cast<Item*>(set.elementAt(c))->key, k);
  }
}

TEST(HashKeySetTest, DeletingThroughTheCursorEndsTheWalk) {
  // With 16 buckets, 1 and 17 share bucket 1 while 2 sits alone in bucket 2, so an element does
  // follow 17 in the walk.
  Item a{1}, b{17}, x{2};
  HashKeySet set(compareItems, modHash, keyOf, compareKeysConst, 16);
  set.insert(&a);
  set.insert(&b);
  set.insert(&x);
  HashKeySet::Cursor c(&set);
  int k = 17;
  ASSERT_TRUE(set.locateElement(&k, c));
  EXPECT_TRUE(set.deleteElementAt(c));  // from the middle of a chain
  EXPECT_FALSE(c.isValid());
  // Unlike EqualitySequence, where stepping an invalid cursor stops the daemon, this cursor just
  // returns false. A loop that deletes through it must therefore position it again before going
  // on.
  EXPECT_FALSE(c.setToNext());
  EXPECT_FALSE(set.deleteElementAt(c));
  EXPECT_EQ(set.numberOfElements(), 2);
  int one = 1;
  EXPECT_TRUE(set.locateElement(&one, c)) << "the chain must still hold the element before";
  EXPECT_TRUE(set.deleteElement(&x));
  EXPECT_FALSE(set.deleteElement(&x));
}

int isOdd(void* e) { return static_cast<Item*>(e)->key % 2; }
int never(void*) { return 0; }

TEST(HashKeySetTest, DeleteMultipleReportsOnlyAnEmptySet) {
  HashKeySet set(compareItems, modHash, keyOf, compareKeysConst, 4);
  EXPECT_FALSE(set.deleteMultiple(never)) << "an empty set has nothing to walk";
  // With 4 buckets, 1, 5 and 9 form one chain and 2 and 6 another. Deleting the odd keys thus
  // empties a whole chain of three neighbours and must leave the other chain in order.
  Item items[] = {{1}, {2}, {5}, {9}, {6}};
  for (auto& it : items) set.insert(&it);
  EXPECT_TRUE(set.deleteMultiple(never)) << "true even when nothing matched";
  EXPECT_EQ(set.numberOfElements(), 5);
  EXPECT_TRUE(set.deleteMultiple(isOdd));
  EXPECT_EQ(set.numberOfElements(), 2);
  HashKeySet::Cursor c(&set);
  std::vector<int> seen;
  for (bool more = c.setToFirst(); more; more = c.setToNext())
    seen.push_back(static_cast<Item*>(set.elementAt(c))->key);
  EXPECT_EQ(seen, (std::vector<int>{2, 6}));
}

// Returns the bucket count itself, one past the last valid index: 8 for a table with buckets 0 to
// 7.
unsigned int badHash(const void*, int n) { return static_cast<unsigned int>(n); }

TEST(HashKeySetTest, AnOutOfRangeBucketStopsInsteadOfWritingPastTheTable) {
  HashKeySet set(compareItems, badHash, keyOf, compareKeysConst, 8);
  Item a{1};
  // The pattern looks for the hash function's name in the message, so a crash from a stray write
  // would not pass for the range check.
  EXPECT_DEATH(set.insert(&a), "hashFunc");
}

}  // namespace
