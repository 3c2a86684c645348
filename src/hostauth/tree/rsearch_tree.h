// Randomised search tree (treap): an ordered set of caller objects kept
// balanced on average by random node priorities in heap order (smallest at
// the root). The tree stores object pointers it never interprets; the
// clean-up callback given at set-up releases them when the tree is cleaned.
// No locking: insert, delete and clean need exclusive use, find may run in
// several threads at once.
#pragma once

#include <cstdint>

struct rsearch_node {
  std::int32_t rsn_priority;   // from rand_r on the tree's seed
  void *rsn_object;            // the caller's object
  rsearch_node *rsn_left;      // smaller objects
  rsearch_node *rsn_right;     // larger objects
};
typedef struct rsearch_node rsearch_node_t;

typedef int (*rsearch_comp_t)(const void *a, const void *b);  // like strcmp
typedef void (*rsearch_clean_t)(void *object);

struct rsearch_tree {
  char rst_magic[4];           // "rtsr" once set up
  rsearch_node_t *rst_node;    // root, or null
  unsigned int rst_node_cnt;   // number of nodes
  unsigned int rst_seed;       // priority generator state
  rsearch_comp_t rst_comp;
  rsearch_clean_t rst_clean;
};
typedef struct rsearch_tree rsearch_tree_t;

// Sets up a zeroed tree owned by the caller: 0, or -1 when the tree is null,
// already set up, or a callback is null. Zero a tree before setting it up again.
int sec__rst_init(rsearch_tree_t *tree, rsearch_comp_t comp_rtn, rsearch_clean_t clean_rtn);

// Adds *object: 1 added; 0 an equal object is stored already (*object is then
// the stored one, nothing added); -2 no memory; -1 bad arguments.
int sec__rst_insert(rsearch_tree_t *tree, void **object);

// Finds the stored object equal to *object: 1 and *object replaced by it, 0 none,
// -1 bad arguments. Does not change the tree.
int sec__rst_find(rsearch_tree_t *tree, void **object);

// Removes the stored object equal to *object: 1 and *object replaced by the
// removed object, which the caller now owns (no clean-up call); 0 none; -1 bad
// arguments.
int sec__rst_delete(rsearch_tree_t *tree, void **object);

// *array receives a malloc'ed array of the stored objects in ascending order
// (the caller frees the array, not the objects) and *obj_cnt their number; an
// empty tree gives null and 0. 0 success, -2 no memory, -1 bad arguments.
int sec__rst_array(rsearch_tree_t *tree, void ***array, unsigned int *obj_cnt);

// Releases every object through the clean-up callback and frees every node;
// the tree stays set up and empty. 0, or -1 for a tree not set up.
int sec__rst_clean(rsearch_tree_t *tree);
