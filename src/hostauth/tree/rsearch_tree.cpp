#include "hostauth/tree/rsearch_tree.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char kMagic[4] = {'r', 't', 's', 'r'};

bool valid(const rsearch_tree_t *tree) {
  return tree != nullptr && std::memcmp(tree->rst_magic, kMagic, sizeof(kMagic)) == 0;
}

void rotate_right(rsearch_node_t **at) {
  rsearch_node_t *n = *at;
  rsearch_node_t *l = n->rsn_left;
  n->rsn_left = l->rsn_right;
  l->rsn_right = n;
  *at = l;
}

void rotate_left(rsearch_node_t **at) {
  rsearch_node_t *n = *at;
  rsearch_node_t *r = n->rsn_right;
  n->rsn_right = r->rsn_left;
  r->rsn_left = n;
  *at = r;
}

int insert_at(rsearch_tree_t *tree, rsearch_node_t **at, void **object) {
  rsearch_node_t *n = *at;
  if (n == nullptr) {
    auto *node = static_cast<rsearch_node_t *>(std::malloc(sizeof(rsearch_node_t)));
    if (node == nullptr)
      return -2;
    node->rsn_priority = rand_r(&tree->rst_seed);
    node->rsn_object = *object;
    node->rsn_left = nullptr;
    node->rsn_right = nullptr;
    *at = node;
    tree->rst_node_cnt++;
    return 1;
  }
  int c = tree->rst_comp(*object, n->rsn_object);
  if (c == 0) {
    *object = n->rsn_object;
    return 0;
  }
  if (c < 0) {
    int rc = insert_at(tree, &n->rsn_left, object);
    if (rc == 1 && n->rsn_left->rsn_priority < n->rsn_priority)
      rotate_right(at);
    return rc;
  }
  int rc = insert_at(tree, &n->rsn_right, object);
  if (rc == 1 && n->rsn_right->rsn_priority < n->rsn_priority)
    rotate_left(at);
  return rc;
}

void fill_array(const rsearch_node_t *n, void **array, unsigned int *placed, unsigned int cap) {
  while (n != nullptr) {
    fill_array(n->rsn_left, array, placed, cap);
    if (*placed < cap)
      array[*placed] = n->rsn_object;
    (*placed)++;
    n = n->rsn_right;
  }
}

void clean_nodes(rsearch_tree_t *tree, rsearch_node_t *n) {
  if (n == nullptr)
    return;
  clean_nodes(tree, n->rsn_left);
  clean_nodes(tree, n->rsn_right);
  tree->rst_clean(n->rsn_object);
  std::memset(n, 0, sizeof(*n));
  std::free(n);
}

}  // namespace

int sec__rst_init(rsearch_tree_t *tree, rsearch_comp_t comp_rtn, rsearch_clean_t clean_rtn) {
  if (tree == nullptr || valid(tree) || comp_rtn == nullptr || clean_rtn == nullptr)
    return -1;
  std::memcpy(tree->rst_magic, kMagic, sizeof(kMagic));
  tree->rst_node = nullptr;
  tree->rst_node_cnt = 0;
  tree->rst_seed = static_cast<unsigned int>(std::time(nullptr));
  tree->rst_comp = comp_rtn;
  tree->rst_clean = clean_rtn;
  return 0;
}

int sec__rst_insert(rsearch_tree_t *tree, void **object) {
  if (!valid(tree) || object == nullptr || *object == nullptr)
    return -1;
  return insert_at(tree, &tree->rst_node, object);
}

int sec__rst_find(rsearch_tree_t *tree, void **object) {
  if (!valid(tree) || object == nullptr || *object == nullptr)
    return -1;
  const rsearch_node_t *n = tree->rst_node;
  while (n != nullptr) {
    int c = tree->rst_comp(*object, n->rsn_object);
    if (c == 0) {
      *object = n->rsn_object;
      return 1;
    }
    n = c < 0 ? n->rsn_left : n->rsn_right;
  }
  return 0;
}

int sec__rst_delete(rsearch_tree_t *tree, void **object) {
  if (!valid(tree) || object == nullptr || *object == nullptr)
    return -1;
  rsearch_node_t **at = &tree->rst_node;
  while (*at != nullptr) {
    int c = tree->rst_comp(*object, (*at)->rsn_object);
    if (c != 0) {
      at = c < 0 ? &(*at)->rsn_left : &(*at)->rsn_right;
      continue;
    }
    rsearch_node_t *n = *at;
    if (n->rsn_left != nullptr && n->rsn_right != nullptr) {
      // Rotate the node down below its child of smaller priority and go on
      // with the node in the subtree it went into.
      if (n->rsn_left->rsn_priority >= n->rsn_right->rsn_priority) {
        rotate_left(at);
        at = &(*at)->rsn_left;
      } else {
        rotate_right(at);
        at = &(*at)->rsn_right;
      }
      continue;
    }
    *at = n->rsn_left != nullptr ? n->rsn_left : n->rsn_right;
    *object = n->rsn_object;
    std::memset(n, 0, sizeof(*n));
    std::free(n);
    tree->rst_node_cnt--;
    return 1;
  }
  return 0;
}

int sec__rst_array(rsearch_tree_t *tree, void ***array, unsigned int *obj_cnt) {
  if (!valid(tree) || array == nullptr || obj_cnt == nullptr)
    return -1;
  *array = nullptr;
  *obj_cnt = 0;
  if (tree->rst_node_cnt == 0)
    return 0;
  auto **out = static_cast<void **>(std::malloc(sizeof(void *) * tree->rst_node_cnt));
  if (out == nullptr)
    return -2;
  unsigned int placed = 0;
  fill_array(tree->rst_node, out, &placed, tree->rst_node_cnt);
  if (placed != tree->rst_node_cnt) {
    // The count disagrees with the nodes: the tree was changed behind our back.
    std::free(out);
    return -1;
  }
  *array = out;
  *obj_cnt = placed;
  return 0;
}

int sec__rst_clean(rsearch_tree_t *tree) {
  if (!valid(tree))
    return -1;
  clean_nodes(tree, tree->rst_node);
  tree->rst_node = nullptr;
  tree->rst_node_cnt = 0;
  return 0;
}
