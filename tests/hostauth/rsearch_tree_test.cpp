// Guards the randomised search tree: search order and heap order of
// priorities survive every insert and delete, duplicates are refused, and
// cleaning releases every object once.
#include "hostauth/tree/rsearch_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

int cmp_int(const void *a, const void *b) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return (x > y) - (x < y);
}

std::vector<int *> g_cleaned;
void clean_int(void *o) { g_cleaned.push_back(static_cast<int *>(o)); }

// Checks both invariants below n; returns the number of nodes.
unsigned check(const rsearch_node_t *n, const int *lo, const int *hi, bool *ok) {
  if (n == nullptr)
    return 0;
  int v = *static_cast<const int *>(n->rsn_object);
  if ((lo && v <= *lo) || (hi && v >= *hi))
    *ok = false;
  for (const rsearch_node_t *c : {n->rsn_left, n->rsn_right})
    if (c && c->rsn_priority < n->rsn_priority)
      *ok = false;
  return 1 + check(n->rsn_left, lo, &v, ok) + check(n->rsn_right, &v, hi, ok);
}

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cleaned.clear();
    std::memset(&tree_, 0, sizeof(tree_));
    ASSERT_EQ(sec__rst_init(&tree_, cmp_int, clean_int), 0);
  }
  void TearDown() override { sec__rst_clean(&tree_); }
  void expect_invariants() {
    bool ok = true;
    unsigned n = check(tree_.rst_node, nullptr, nullptr, &ok);
    EXPECT_TRUE(ok) << "search order or priority heap order broken";
    EXPECT_EQ(n, tree_.rst_node_cnt);
  }
  int *add(int v) {
    values_.push_back(std::make_unique<int>(v));
    void *o = values_.back().get();
    EXPECT_EQ(sec__rst_insert(&tree_, &o), 1);
    return values_.back().get();
  }
  rsearch_tree_t tree_;
  std::vector<std::unique_ptr<int>> values_;
};

TEST_F(Tree, InitRefusesTreeAlreadySetUpAndNullCallbacks) {
  EXPECT_EQ(sec__rst_init(&tree_, cmp_int, clean_int), -1);
  rsearch_tree_t fresh;
  std::memset(&fresh, 0, sizeof(fresh));
  EXPECT_EQ(sec__rst_init(&fresh, nullptr, clean_int), -1);
  EXPECT_EQ(sec__rst_init(&fresh, cmp_int, nullptr), -1);
  EXPECT_EQ(sec__rst_init(nullptr, cmp_int, clean_int), -1);
  EXPECT_EQ(std::memcmp(tree_.rst_magic, "rtsr", 4), 0);
}

TEST_F(Tree, OperationsRefuseBadArguments) {
  rsearch_tree_t unset;
  std::memset(&unset, 0, sizeof(unset));
  int v = 1;
  void *o = &v;
  void *null_obj = nullptr;
  void **arr = nullptr;
  unsigned cnt = 0;
  EXPECT_EQ(sec__rst_insert(&unset, &o), -1);
  EXPECT_EQ(sec__rst_find(&unset, &o), -1);
  EXPECT_EQ(sec__rst_delete(&unset, &o), -1);
  EXPECT_EQ(sec__rst_array(&unset, &arr, &cnt), -1);
  EXPECT_EQ(sec__rst_clean(&unset), -1);
  EXPECT_EQ(sec__rst_insert(&tree_, nullptr), -1);
  EXPECT_EQ(sec__rst_insert(&tree_, &null_obj), -1);
  EXPECT_EQ(sec__rst_find(&tree_, &null_obj), -1);
  EXPECT_EQ(sec__rst_array(&tree_, nullptr, &cnt), -1);
  EXPECT_EQ(sec__rst_array(&tree_, &arr, nullptr), -1);
}

TEST_F(Tree, DuplicateInsertHandsBackStoredObject) {
  int *stored = add(7);
  int other = 7;
  void *o = &other;
  EXPECT_EQ(sec__rst_insert(&tree_, &o), 0);
  EXPECT_EQ(o, stored);
  EXPECT_EQ(tree_.rst_node_cnt, 1u);
}

TEST_F(Tree, DescendingInsertsComeOutAscending) {
  for (int v = 200; v > 0; v--)
    add(v);
  expect_invariants();
  void **arr = nullptr;
  unsigned cnt = 0;
  ASSERT_EQ(sec__rst_array(&tree_, &arr, &cnt), 0);
  ASSERT_EQ(cnt, 200u);
  for (unsigned i = 0; i < cnt; i++)
    EXPECT_EQ(*static_cast<int *>(arr[i]), static_cast<int>(i) + 1);
  std::free(arr);
}

TEST_F(Tree, EmptyTreeGivesNullArray) {
  void **arr = reinterpret_cast<void **>(0x1);
  unsigned cnt = 9;
  ASSERT_EQ(sec__rst_array(&tree_, &arr, &cnt), 0);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(cnt, 0u);
}

TEST_F(Tree, DeletingRootOfThreeKeepsBothOrders) {
  add(2);
  add(1);
  add(3);
  int key = *static_cast<int *>(tree_.rst_node->rsn_object);
  void *o = &key;
  ASSERT_EQ(sec__rst_delete(&tree_, &o), 1);
  EXPECT_NE(o, &key) << "delete must hand back the stored object";
  EXPECT_EQ(*static_cast<int *>(o), key);
  EXPECT_EQ(tree_.rst_node_cnt, 2u);
  expect_invariants();
  void *again = &key;
  EXPECT_EQ(sec__rst_find(&tree_, &again), 0);
  EXPECT_TRUE(g_cleaned.empty()) << "delete must not call the clean-up";
}

TEST_F(Tree, RandomInsertsAndDeletesKeepInvariantsAgainstReferenceSet) {
  std::mt19937 rng(12345);
  std::set<int> ref;
  std::vector<std::unique_ptr<int>> keep;
  for (int i = 0; i < 3000; i++) {
    int v = static_cast<int>(rng() % 500);
    keep.push_back(std::make_unique<int>(v));
    void *o = keep.back().get();
    if (rng() % 3 == 0) {
      int rc = sec__rst_delete(&tree_, &o);
      EXPECT_EQ(rc, ref.erase(v) ? 1 : 0);
    } else {
      int rc = sec__rst_insert(&tree_, &o);
      EXPECT_EQ(rc, ref.insert(v).second ? 1 : 0);
    }
    void *f = keep.back().get();
    EXPECT_EQ(sec__rst_find(&tree_, &f), ref.count(v) ? 1 : 0);
  }
  expect_invariants();
  EXPECT_EQ(tree_.rst_node_cnt, ref.size());
}

TEST_F(Tree, CleanReleasesEveryObjectOnceAndKeepsTreeUsable) {
  std::set<int *> added;
  for (int v : {5, 3, 8, 1, 4})
    added.insert(add(v));
  ASSERT_EQ(sec__rst_clean(&tree_), 0);
  EXPECT_EQ(std::set<int *>(g_cleaned.begin(), g_cleaned.end()), added);
  EXPECT_EQ(g_cleaned.size(), added.size());
  EXPECT_EQ(tree_.rst_node, nullptr);
  EXPECT_EQ(tree_.rst_node_cnt, 0u);
  add(9);
  EXPECT_EQ(tree_.rst_node_cnt, 1u);
}

}  // namespace
