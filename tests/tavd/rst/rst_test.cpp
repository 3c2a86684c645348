// Guards the daemon's randomized search trees: handle order (node-id handles compare
// their location word, others do not), equal keys refused with the stored object
// handed back, sorted arrays and visits, the treap invariants through many inserts
// and deletes, and clean-up returning objects where their kind says.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tavd/alloc/pools.h"
#include "tavd/rst/rst.h"

namespace {

// The two words between id1 and id4 stay zero, so handles built here can differ only in header,
// location, id1 and id4.
kz_resource_handle_t handle(std::uint16_t header, std::uint16_t location, std::uint32_t id1, std::uint32_t id4 = 0) {
  return kz_resource_handle_t{header, location, id1, 0, 0, id4};
}

TEST(Rst, HandleOrderAndEqualKeys) {
  const struct {
    kz_resource_handle_t a, b;
    int sign;
  } cases[] = {
      {handle(5, 0, 1), handle(6, 0, 0), -1},
      {handle(5, 1, 1), handle(5, 9, 1), 0},          // location counts only for node-id handles
      {handle(0x4005, 1, 1), handle(0x4005, 9, 1), -1},
      {handle(0x6005, 1, 1), handle(0x6005, 9, 1), 0},  // bits 13 and 14 must be exactly 0x4000
      {handle(5, 0, 1, 2), handle(5, 0, 1, 1), 1},
      {handle(5, 0, 0xFFFFFFFF), handle(5, 0, 1), 1},  // unsigned
  };
  for (const auto& c : cases) {
    int r = rst_cmp_handles(&c.a, &c.b);
    // Only the sign of the comparison counts, so it is folded to -1, 0 or 1 before it is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }

  rst_tree t;
  rst_init(&t, 0);
  // Header 5 is not a node-id header, so these two differ only in a location that is ignored:
  // equal keys, yet distinct addresses that show which object the tree holds.
  kz_resource_handle_t a = handle(5, 1, 1), b = handle(5, 2, 1);
  void* o = &a;
  EXPECT_EQ(rst_insert(&t, &o), 1);
  o = &b;
  EXPECT_EQ(rst_insert(&t, &o), 0) << "equal in handle order";
  EXPECT_EQ(o, &a) << "the stored object is handed back";
  EXPECT_EQ(t.count, 1u);
  kz_resource_handle_t absent = handle(9, 0, 0);
  o = &absent;
  EXPECT_EQ(rst_find(&t, &o), 0);
  EXPECT_EQ(rst_delete(&t, &o), 0);
  // The lookup key is b but the object removed is a. The call overwrites o, so the next delete
  // searches with a itself.
  o = &b;
  EXPECT_EQ(rst_delete(&t, &o), 1);
  EXPECT_EQ(o, &a);
  EXPECT_EQ(rst_delete(&t, &o), 0) << "deleting from an empty tree";
  EXPECT_EQ(t.count, 0u);
}

TEST(Rst, ManyInsertsAndDeletesStaySortedAndHeapOrdered) {
  std::mt19937 gen(7);
  std::vector<kz_resource_handle_t> hs;
  // Headers 0 to 7 and 500 values of id1 give only 4000 pairs for 2000 handles, so repeats are
  // likely. The index in id4 keeps each handle unique, which is why every insert must return 1.
  for (std::uint32_t i = 0; i < 2000; ++i) hs.push_back(handle(static_cast<std::uint16_t>(gen() % 8), 0, gen() % 500, i));
  std::shuffle(hs.begin(), hs.end(), gen);
  rst_tree t;
  rst_init(&t, 0);
  // The tree keeps the addresses of these elements, so the loop takes references, and hs must not
  // grow or be reordered while the tree is in use.
  for (auto& h : hs) {
    void* o = &h;
    ASSERT_EQ(rst_insert(&t, &o), 1);
  }
  ASSERT_TRUE(rst_check_invariants(&t));
  void** arr = nullptr;
  std::uint32_t n = 0;
  rst_array(&t, &arr, &n);
  ASSERT_EQ(n, hs.size());
  for (std::uint32_t i = 1; i < n; ++i)
    EXPECT_LT(rst_cmp_handles(static_cast<kz_resource_handle_t*>(arr[i - 1]), static_cast<kz_resource_handle_t*>(arr[i])), 0);
  std::free(arr);
  for (std::size_t i = 0; i < hs.size(); i += 2) {
    void* o = &hs[i];
    ASSERT_EQ(rst_delete(&t, &o), 1);
  }
  EXPECT_EQ(t.count, hs.size() / 2);
  EXPECT_TRUE(rst_check_invariants(&t));
  for (std::size_t i = 1; i < hs.size(); i += 2) {
    void* o = &hs[i];
    ASSERT_EQ(rst_find(&t, &o), 1);
    EXPECT_EQ(o, &hs[i]);
  }
  rst_clean(&t);
  EXPECT_EQ(t.count, 0u);
  // arr still holds the address freed above and n is still 2000, so these checks prove that an
  // empty tree overwrites both.
  rst_array(&t, &arr, &n);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(Rst, VisitsAndTextKindsAndCleanUp) {
  rst_tree t;
  rst_init(&t, 3);
  std::vector<rst_key3*> objs;
  for (const char* name : {"delta", "alpha", "echo", "charlie", "bravo"}) {
    // Clean-up frees kind-3 objects, so each needs its own heap allocation; the names are literals
    // and outlive the tree.
    auto* k = static_cast<rst_key3*>(std::calloc(1, sizeof(rst_key3)));
    k->name = name;
    void* o = k;
    ASSERT_EQ(rst_insert(&t, &o), 1);
  }
  std::vector<std::string> seen;
  rst_visit(&t, [](void* o, void* a) {
    static_cast<std::vector<std::string>*>(a)->push_back(static_cast<rst_key3*>(o)->name);
    return 0;
  }, &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}));
  int calls = 0;
  // The callback returns 0, 0, then 5, with two of the five objects still unvisited.
  EXPECT_EQ(rst_visit_rc(&t, [](void*, void* a) { return ++*static_cast<int*>(a) == 3 ? 5 : 0; }, &calls), 5);
  EXPECT_EQ(calls, 3) << "the visit stops at the first non-zero result";
  rst_clean(&t);  // frees the kind-3 objects

  rst_tree names;
  rst_init(&names, 2);
  for (const char* n : {"b", "a"}) {
    auto* k = static_cast<rst_key2*>(alloc_element(POOL_NNB));
    k->name = n;
    void* o = k;
    rst_insert(&names, &o);
  }
  // Read after both objects have left the pool, so clean-up alone must account for the rise of
  // two.
  std::uint32_t free_before = pool_free(POOL_NNB);
  rst_clean(&names);
  EXPECT_EQ(pool_free(POOL_NNB), free_before + 2) << "kind-2 objects go back to pool 7";
}

}  // namespace
