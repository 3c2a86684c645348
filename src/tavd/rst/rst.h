// Randomized binary search trees (treaps) for the daemon's in-memory indexes. A
// tree stores pointers to its owner's objects and never copies them; it is told at
// creation which of five key kinds it orders by:
//   0 the object is a resource handle (handle order, below)
//   1 the object is an rst_key1: its third pointer leads to a resource handle
//   2 the object is an rst_key2: its first pointer leads to a text (strcmp)
//   3 the object is an rst_key3: its second pointer leads to a text (strcmp)
//   4 the pointer at byte offset 32 of the object leads to a text (strcmp)
// Handle order: the 16-bit header word unsigned; for equal headers whose bits 13 and
// 14 are exactly 0x4000 (a handle with a node id), then the 16-bit word after it;
// then the four id words in turn, unsigned.
//
// Nodes come from element pool 1. Main thread only, and not re-entrant: a visit
// function must not operate on another tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_cu/kz_types.h"

struct rst_node;

struct rst_tree {
  rst_node* root;
  std::uint32_t count;
  std::uint32_t random_state;  // seeded with the header's address, advanced with rand_r
  std::uint32_t key_kind;      // 0..4
};

struct rst_key1 {
  void* word0;
  void* word1;
  const kz_resource_handle_t* handle;
};
struct rst_key2 {
  const char* name;
};
struct rst_key3 {
  void* word0;
  const char* name;
};
inline constexpr std::size_t kRstKind4Offset = 32;

// Orders two handles by handle order: <0, 0, >0.
int rst_cmp_handles(const kz_resource_handle_t* a, const kz_resource_handle_t* b);

void rst_init(rst_tree* tree, std::uint32_t key_kind);
// 1 when inserted; 0 when an object with an equal key is stored, which is then
// handed back in *object and nothing changes.
int rst_insert(rst_tree* tree, void** object);
// 1 with the stored object of an equal key in *object, else 0.
int rst_find(rst_tree* tree, void** object);
// 1 with the removed object in *object, else 0.
int rst_delete(rst_tree* tree, void** object);
// Every object in ascending key order in a new array (tavd_malloc; the caller frees
// it with tavd_free); an empty tree gives no array and 0.
void rst_array(rst_tree* tree, void*** array, std::uint32_t* count);
typedef int (*rst_visit_fn)(void* object, void* argument);
// Calls fn for every object in ascending order.
void rst_visit(rst_tree* tree, rst_visit_fn fn, void* argument);
// The same, stopping at the first non-zero result, which it returns (0 otherwise).
int rst_visit_rc(rst_tree* tree, rst_visit_fn fn, void* argument);
// Removes every node, children before parents; objects of a kind-2 tree go back to
// element pool 7, those of a kind-3 tree have their first word cleared and are
// freed; other objects stay with their owner.
void rst_clean(rst_tree* tree);
// Writes the tree last operated on to the trace (category search tree), one line per
// node indented by its depth, at most 24 levels; non-zero when it was cut short.
int rst_print();

// For tests: true when keys ascend in order and every priority is at most its
// children's.
bool rst_check_invariants(const rst_tree* tree);
