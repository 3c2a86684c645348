// Guards the plain containers of the topology daemon: hash tables (bucket counts,
// replacement, two-word keys, iteration), pointer queues, the circular list, the
// string helpers, the live-block count of counted allocation and the closing of
// inherited descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hb_common/util/circular_list.h"
#include "hb_common/util/close_files.h"
#include "hb_common/util/counted_alloc.h"
#include "hb_common/util/hash_table.h"
#include "hb_common/util/queue.h"
#include "hb_common/util/string_helpers.h"

namespace {

// Shared by the callbacks of a table walk, so a test must set it to zero before it counts.
int g_called = 0;
// Returns a nonzero number from the first call on; the walk test still expects 20 calls, so the
// return value does not end the walk.
int count_call(void*) { return ++g_called; }

TEST(HashTable, BucketCountAndPrimeSizes) {
  // Small requests are raised to 257 buckets, and prime gives the first prime not below its
  // argument: 2253 becomes 2267, while 1129 and 2 are prime already and stay.
  struct Case {
    int asked, buckets;
  } cases[] = {{10, 257}, {256, 257}, {257, 257}, {1129, 1129}, {prime(2253), 2267}};
  for (auto c : cases) {
    H_table_str* t = Hash_init("sizes", c.asked);
    EXPECT_EQ(t->size, c.buckets) << "table asked with " << c.asked;
    Hash_free(t);
  }
  EXPECT_EQ(prime(255), 257);
  EXPECT_EQ(prime(50), 53);
  EXPECT_EQ(prime(1127), 1129);
  EXPECT_EQ(prime(2), 2);
}

TEST(HashTable, InsertReplacesSearchAndDeleteReportPresence) {
  // The count of live blocks is taken before the table exists and compared after it is freed, so
  // table and entries must all have been released.
  long before = memchunks.load();
  H_table_str* t = Hash_init("adapters", 10);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(Hash_insert(5, t, &a), nullptr);
  // A request for 10 gives 257 buckets, so 5 and 262 share bucket 5 and the deletions below work
  // on a chain of two.
  EXPECT_EQ(Hash_insert(5 + 257, t, &b), nullptr) << "same bucket, other key: a second entry";
  EXPECT_EQ(Hash_entries(t), 2);
  EXPECT_EQ(Hash_insert(5, t, &c), &a) << "re-inserting a key hands back the old value";
  EXPECT_EQ(Hash_entries(t), 2) << "replacing must not add an entry";
  EXPECT_EQ(Hash_search(5, t), &c);
  EXPECT_EQ(Hash_search(5 + 257, t), &b);
  EXPECT_EQ(Hash_search(6, t), nullptr);
  EXPECT_EQ(Hash_delete(6, t), nullptr);
  EXPECT_EQ(Hash_delete(5, t), &c);
  EXPECT_EQ(Hash_delete(5, t), nullptr) << "a deleted key is gone";
  EXPECT_EQ(Hash_search(5 + 257, t), &b) << "deleting the chain head keeps the rest of the chain";
  // Cleaning drops the entries but neither the table nor the values, which are local variables
  // here.
  Hash_clean(t);
  EXPECT_EQ(Hash_entries(t), 0);
  EXPECT_EQ(Hash_search(5 + 257, t), nullptr);
  EXPECT_EQ(Hash_insert(7, t, &a), nullptr) << "a cleaned table stays usable";
  Hash_free(t);
  EXPECT_EQ(memchunks.load(), before) << "a freed table leaves no counted block behind";
}

TEST(HashTable, TwoWordKeysAndOneWordSearchOverThem) {
  H_table_str* t = Hash_init("by node and offset", 300);
  int x = 1, y = 2;
  Hash_insert2(40, 1, t, &x);
  Hash_insert2(40, 2, t, &y);
  EXPECT_EQ(Hash_entries(t), 2);
  EXPECT_EQ(Hash_search2(40, 2, t), &y);
  EXPECT_EQ(Hash_search2(40, 3, t), nullptr);
  EXPECT_EQ(Hash_search(40, t), &x) << "the one-word search matches the first entry by key alone";
  EXPECT_EQ(Hash_delete2(40, 1, t), &x);
  // With the entry (40, 1) gone, the one-word delete finds the remaining entry by its first word,
  // although it was inserted with two.
  EXPECT_EQ(Hash_delete(40, t), &y);
  Hash_free(t);
}

TEST(HashTable, IterationVisitsEveryEntryInChainOrderAndStaysAtEnd) {
  H_table_str* t = Hash_init("walk", 10);
  // Sized before the first insert, because the table stores pointers to the elements and a growing
  // vector would move them.
  std::vector<int> values(20);
  for (int i = 0; i < 20; ++i) {
    values[i] = i;
    Hash_insert(static_cast<unsigned long>(i * 100), t, &values[i]);
  }
  std::set<int> seen;
  H_cursor_str cur;
  // Starts below the first bucket number, so the first comparison holds for whichever bucket comes
  // first.
  int last_bucket = -1;
  for (void* p = Hash_first(t, &cur); p != nullptr; p = Hash_next(t, &cur)) {
    // Equal numbers are allowed, since entries of one chain share a bucket.
    EXPECT_GE(cur.bucket, last_bucket) << "buckets are visited in ascending order";
    last_bucket = cur.bucket;
    seen.insert(*static_cast<int*>(p));
  }
  // The set proves that no entry was missed but would hide one visited twice; the count of 20
  // calls below covers repeats for the callback walk.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(Hash_next(t, &cur), nullptr) << "past the end stays at the end";
  EXPECT_EQ(Hash_next(t, nullptr), nullptr);
  g_called = 0;
  Hash_table_call(t, count_call);
  EXPECT_EQ(g_called, 20);
  Hash_clean(t);
  EXPECT_EQ(Hash_first(t, &cur), nullptr);
  Hash_free(t);
}

TEST(HashTable, StringKeys) {
  EXPECT_EQ(IndexHash(""), 0u);
  EXPECT_EQ(IndexHash("a"), 0x61u);
  EXPECT_EQ(IndexHash("ab"), 0x61u ^ (0x62u << 8));
  // Bytes are combined by exclusive or, in turn unshifted and shifted by 8: "ab" gives 0x6261, and
  // the third byte falls on the low half again, 0x61 ^ 0x63 = 0x02, so "abc" gives 0x6202.
  EXPECT_EQ(IndexHash("abc"), 0x61u ^ (0x62u << 8) ^ 0x63u);
  // Taken as a signed char, this byte would be -1 and fill the upper bits too.
  EXPECT_EQ(IndexHash("\xff"), 0xFFu) << "bytes count as unsigned";
}

int is_key(void* e, void* key) { return *static_cast<int*>(e) == *static_cast<int*>(key); }
// Lets a search stop at the first element greater than the key, which is the place for a sorted
// insert.
int is_greater(void* e, void* key) { return *static_cast<int*>(e) > *static_cast<int*>(key); }
// A nonzero result marks the element for removal in the conditional delete.
int is_odd(void* e) { return *static_cast<int*>(e) % 2; }
void sum_into(void* e, void* acc, void*) { *static_cast<int*>(acc) += *static_cast<int*>(e); }

TEST(Queue, FifoOrderCodesAndSearches) {
  queue_str* q = queue_create();
  int v[6] = {0, 1, 2, 3, 4, 5};
  // The two bad arguments have codes of their own: -1 for a null queue, -2 for a null item.
  EXPECT_EQ(queue_insert(nullptr, &v[0]), -1);
  EXPECT_EQ(queue_insert(q, nullptr), -2);
  EXPECT_EQ(queue_insert(q, &v[1]), 0);
  EXPECT_EQ(queue_insert(q, &v[3]), 0);
  EXPECT_EQ(queue_insert(q, &v[5]), 0);
  int key = 2;
  // The queue holds 1 3 5, and 3 is the first element greater than 2, so it becomes 1 2 3 5. The
  // key only steers the search; the item put in is the last argument.
  EXPECT_EQ(queue_search_insert_before(q, is_greater, &key, &v[2]), 0) << "sorted insert before 3";
  key = 9;
  // No element exceeds 9, so 4 goes to the end: 1 2 3 5 4. The checks by index below rely on this
  // order, which is no longer sorted.
  EXPECT_EQ(queue_search_insert_before(q, is_greater, &key, &v[4]), 0) << "no match: appended";
  EXPECT_EQ(queue_num_items(q), 5);
  EXPECT_EQ(queue_get_nth_item(q, 0), &v[1]) << "item 0 is the head";
  EXPECT_EQ(queue_get_nth_item(q, 1), &v[2]);
  EXPECT_EQ(queue_get_nth_item(q, 4), &v[4]);
  EXPECT_EQ(queue_get_nth_item(q, 5), nullptr) << "an index past the end gives null";
  key = 3;
  EXPECT_EQ(queue_search(q, is_key, &key), &v[3]);
  EXPECT_EQ(queue_search_delete(q, is_key, &key), &v[3]);
  EXPECT_EQ(queue_search(q, is_key, &key), nullptr);
  int sum = 0;
  EXPECT_EQ(queue_apply_func(sum_into, q, &sum, nullptr), 0);
  // The 3 was taken out just before, so the queue is 1 2 5 4 and the sum is 12.
  EXPECT_EQ(sum, 1 + 2 + 5 + 4);
  EXPECT_EQ(queue_delete_item(q, &v[0]), -1) << "not queued";
  EXPECT_EQ(queue_delete_item(q, nullptr), -2);
  EXPECT_EQ(queue_delete_item(q, &v[5]), 0);
  // The queue is 1 2 4 after 5 was removed. Dropping the odd 1 leaves 2 and 4, which then come out
  // in that order.
  EXPECT_EQ(queue_apply_func_cond_delete(is_odd, q), 0);  // drops 1
  EXPECT_EQ(queue_delete_next_item(q), &v[2]);
  EXPECT_EQ(queue_delete_next_item(q), &v[4]);
  EXPECT_EQ(queue_delete_next_item(q), nullptr) << "an empty queue gives null";
  EXPECT_EQ(queue_delete_next_item(nullptr), nullptr);
  // Without a release function the elements are left alone, as they must be when they are local
  // variables.
  EXPECT_EQ(queue_destroy(q, nullptr), nullptr);
}

TEST(Queue, DestroyHandsEveryElementToTheReleaseFunction) {
  queue_str* q = queue_create();
  for (int i = 0; i < 3; ++i) {
    void* p = nullptr;
    cpp_malloc(&p, 8, "test");
    queue_insert(q, p);
  }
  // Taken after the three allocations, so the fall by exactly 3 counts the elements alone; the
  // queue's own storage does not show in this count.
  long before = memchunks.load();
  queue_destroy(q, ccst_free);
  EXPECT_EQ(memchunks.load(), before - 3);
}

TEST(CircularList, WalksOnceRoundFromTheRememberedPosition) {
  CircularList l;
  EXPECT_EQ(l.startIteration(), nullptr);
  EXPECT_EQ(l.getNextElement(), nullptr);
  int a = 1, b = 2, c = 3;
  l.addElement(&a);
  l.addElement(&b);  // after the present position (a): a b
  l.addElement(&c);  // after a again: a c b
  std::vector<int> seen;
  for (void* e = l.startIteration(); e != nullptr; e = l.getNextElement()) seen.push_back(*static_cast<int*>(e));
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 2}));
  // Leave off after one step and resume there.
  l.startIteration();
  // The walk has moved from a to c. Resuming begins with c itself and goes round to a, which gives
  // 3 2 1.
  l.getNextElement();
  seen.clear();
  for (void* e = l.startWhereLeftOff(); e != nullptr; e = l.getNextElement()) seen.push_back(*static_cast<int*>(e));
  EXPECT_EQ(seen, (std::vector<int>{3, 2, 1}));
  l.endIteration();
  // The previous walk began at c, yet after endIteration a new one starts at a again.
  EXPECT_EQ(l.startIteration(), &a);
  l.removeAllElements();
  EXPECT_EQ(l.startIteration(), nullptr);
}

TEST(StringHelpers, WordRemovalAndPairs) {
  // Removing the last word keeps the separator before it, and a separator at the very end belongs
  // to the last word: "a/b/" becomes "a/". A text with no separator becomes empty both ways.
  struct Case {
    const char* in;
    char sep;
    const char* first_removed;
    const char* last_removed;
  } cases[] = {
      {"x y z", ' ', "y z", "x y "},
      {"a/b/c", '/', "b/c", "a/b/"},
      {"a/b/", '/', "b/", "a/"},
      {"abc", '/', "", ""},
      {"/", '/', "", ""},
      {"", '/', "", ""},
  };
  for (auto c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    remove_first_word(buf, c.sep);
    EXPECT_STREQ(buf, c.first_removed) << "remove_first_word(\"" << c.in << "\")";
    // Both helpers change the buffer in place, so it is filled again before the second one.
    std::strcpy(buf, c.in);
    remove_last_word(buf, c.sep);
    EXPECT_STREQ(buf, c.last_removed) << "remove_last_word(\"" << c.in << "\")";
  }
  long before = memchunks.load();
  // The pair is one block and the two strings taken from it are blocks of their own, so three
  // releases bring the count back.
  char* pair = make_2_strings("ipnetmon", "-v");
  char *s1, *s2;
  EXPECT_EQ(get_2_strings(pair, &s1, &s2), 0);
  EXPECT_STREQ(s1, "ipnetmon");
  EXPECT_STREQ(s2, "-v");
  ccst_free(pair);
  ccst_free(s1);
  ccst_free(s2);
  EXPECT_EQ(memchunks.load(), before);
}

TEST(CountedAlloc, ZeroBytesGiveNullAndAreNotCounted) {
  long before = memchunks.load();
  // A non-null start shows that a request for zero bytes writes null into the result and does not
  // just leave it untouched.
  void* p = reinterpret_cast<void*>(0x1);
  cpp_malloc(&p, 0, "zero");
  EXPECT_EQ(p, nullptr);
  cpp_malloc(&p, -5, "negative");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(memchunks.load(), before);
  cpp_malloc(&p, 16, "some");
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(memchunks.load(), before + 1);
  ccst_free(p);
  // Releasing null must not lower the count, or the last check would come out one short.
  ccst_free(nullptr);
  EXPECT_EQ(memchunks.load(), before);
}

int g_pinned = 0;
void pin_hook(void*, int size) { g_pinned += size; }

TEST(CountedAlloc, NewBlocksAreOfferedForPinning) {
  set_pin_new_data_hook(pin_hook);
  void* p = nullptr;
  cpp_malloc(&p, 40, "pinned");
  // The hook is shared by the whole process, so it is removed right after the one allocation it
  // should see.
  set_pin_new_data_hook(nullptr);
  EXPECT_EQ(g_pinned, 40);
  ccst_free(p);
}

TEST(CloseFiles, ChildKeepsOnlyDescriptorsBelowTheLimit) {
  int keep = open("/dev/null", O_RDONLY), drop = open("/dev/null", O_RDONLY);
  ASSERT_GE(keep, 0);
  // The limit passed below is drop, so keep must lie under it. The system hands out the lowest
  // free number, which puts the second open above the first.
  ASSERT_GT(drop, keep);
  // The closing happens in a child so that the test process keeps its own descriptors.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = close_files(drop);
    bool kept = fcntl(keep, F_GETFD) != -1, dropped = fcntl(drop, F_GETFD) == -1;
    // The child reports through its exit status. _exit leaves without running the exit handlers
    // and buffered output it inherited from the test process.
    _exit(rc == 0 && kept && dropped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept a descriptor it should have closed";
  close(keep);
  close(drop);
}

}  // namespace
