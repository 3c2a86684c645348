#include "tavd/rst/rst.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "tavd/alloc/memory.h"
#include "tavd/alloc/pools.h"
#include "tavd/core/trace_points.h"

struct rst_node {
  std::uint32_t priority;
  void* object;
  rst_node* left;
  rst_node* right;
};

namespace {

constexpr int kPrintLevels = 24;
const rst_tree* g_last = nullptr;  // the tree last operated on, for rst_print

int cmp_text(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }

int compare(const rst_tree* t, const void* a, const void* b) {
  switch (t->key_kind) {
    case 0: return rst_cmp_handles(static_cast<const kz_resource_handle_t*>(a), static_cast<const kz_resource_handle_t*>(b));
    case 1: return rst_cmp_handles(static_cast<const rst_key1*>(a)->handle, static_cast<const rst_key1*>(b)->handle);
    case 2: return cmp_text(static_cast<const rst_key2*>(a)->name, static_cast<const rst_key2*>(b)->name);
    case 3: return cmp_text(static_cast<const rst_key3*>(a)->name, static_cast<const rst_key3*>(b)->name);
    default: {
      const char* x;
      const char* y;
      std::memcpy(&x, static_cast<const char*>(a) + kRstKind4Offset, sizeof x);
      std::memcpy(&y, static_cast<const char*>(b) + kRstKind4Offset, sizeof y);
      return cmp_text(x, y);
    }
  }
}

void trace_step(const rst_tree* t, const char* step) {
  if (!traced(TRC_RSTREE, 3)) return;
  g_last = t;
  tavd_trace(TRC_RSTREE, 3, 1, "---- %s (%d).\n", step, static_cast<int>(t->key_kind));
  int rc = rst_print();
  if (rc) tavd_trace(TRC_RSTREE, 3, 2, "**** rst_print() returned %d.\n", rc);
}

rst_node* rotate_right(rst_node* n) {
  rst_node* l = n->left;
  n->left = l->right;
  l->right = n;
  return l;
}
rst_node* rotate_left(rst_node* n) {
  rst_node* r = n->right;
  n->right = r->left;
  r->left = n;
  return r;
}

// Inserts below *at; 1 when inserted, 0 with *found set on an equal key.
int insert_at(rst_tree* t, rst_node** at, void* object, void** found) {
  rst_node* n = *at;
  if (!n) {
    n = static_cast<rst_node*>(alloc_element(POOL_RSN));
    unsigned state = t->random_state;
    n->priority = static_cast<std::uint32_t>(rand_r(&state));
    t->random_state = state;
    n->object = object;
    *at = n;
    ++t->count;
    return 1;
  }
  int c = compare(t, object, n->object);
  if (c == 0) {
    *found = n->object;
    return 0;
  }
  if (c < 0) {
    if (!insert_at(t, &n->left, object, found)) return 0;
    if (n->left->priority < n->priority) {
      *at = rotate_right(n);
      trace_step(t, "post-insert right rotation");
    }
  } else {
    if (!insert_at(t, &n->right, object, found)) return 0;
    if (n->right->priority < n->priority) {
      *at = rotate_left(n);
      trace_step(t, "post-insert left rotation");
    }
  }
  return 1;
}

// Removes the node at *at, rotating it down until it has at most one child.
void remove_node(rst_tree* t, rst_node** at) {
  rst_node* n = *at;
  if (!n->left || !n->right) {
    *at = n->left ? n->left : n->right;
    free_element(POOL_RSN, n);
    --t->count;
    return;
  }
  if (n->left->priority < n->right->priority) {
    *at = rotate_right(n);
    trace_step(t, "pre-delete right rotation");
    remove_node(t, &(*at)->right);
    trace_step(t, "post-delete right rotation");
  } else {
    *at = rotate_left(n);
    trace_step(t, "pre-delete left rotation");
    remove_node(t, &(*at)->left);
    trace_step(t, "post-delete left rotation");
  }
}

void in_order(const rst_node* n, void** out, std::uint32_t* i) {
  if (!n) return;
  in_order(n->left, out, i);
  out[(*i)++] = n->object;
  in_order(n->right, out, i);
}

int visit(const rst_node* n, rst_visit_fn fn, void* arg, bool stop) {
  if (!n) return 0;
  if (int rc = visit(n->left, fn, arg, stop); rc && stop) return rc;
  int rc = fn(n->object, arg);
  if (rc && stop) return rc;
  return visit(n->right, fn, arg, stop);
}

void clean(rst_tree* t, rst_node* n) {
  if (!n) return;
  clean(t, n->left);
  clean(t, n->right);
  if (t->key_kind == 2) {
    free_element(POOL_NNB, n->object);
  } else if (t->key_kind == 3) {
    std::memset(n->object, 0, sizeof(void*));
    tavd_free(n->object);
  }
  free_element(POOL_RSN, n);
}

std::string key_text(const rst_tree* t, const void* o) {
  char b[128];
  if (t->key_kind <= 1) {
    const kz_resource_handle_t* h =
        t->key_kind == 0 ? static_cast<const kz_resource_handle_t*>(o) : static_cast<const rst_key1*>(o)->handle;
    std::snprintf(b, sizeof b, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h->header, h->location, h->id1, h->id2,
                  h->id3, h->id4);
    return b;
  }
  const char* s;
  if (t->key_kind == 2) s = static_cast<const rst_key2*>(o)->name;
  else if (t->key_kind == 3) s = static_cast<const rst_key3*>(o)->name;
  else std::memcpy(&s, static_cast<const char*>(o) + kRstKind4Offset, sizeof s);
  return s ? s : "";
}

int print(const rst_tree* t, const rst_node* n, int depth) {
  std::string indent(static_cast<std::size_t>(depth), '\t');
  if (depth >= kPrintLevels) return n ? 1 : 0;
  if (!n) {
    tavd_trace(TRC_RSTREE, 3, 3, "%sNULL\n", indent.c_str());
    return 0;
  }
  tavd_trace(TRC_RSTREE, 3, 3, "%s%s (%u)\n", indent.c_str(), key_text(t, n->object).c_str(), n->priority);
  int a = print(t, n->left, depth + 1);
  int b = print(t, n->right, depth + 1);
  return a || b;
}

bool check(const rst_tree* t, const rst_node* n, const void** prev) {
  if (!n) return true;
  if (n->left && n->left->priority < n->priority) return false;
  if (n->right && n->right->priority < n->priority) return false;
  if (!check(t, n->left, prev)) return false;
  if (*prev && compare(t, *prev, n->object) >= 0) return false;
  *prev = n->object;
  return check(t, n->right, prev);
}

}  // namespace

int rst_cmp_handles(const kz_resource_handle_t* a, const kz_resource_handle_t* b) {
  if (a->header != b->header) return a->header < b->header ? -1 : 1;
  if ((a->header & 0x6000) == 0x4000 && a->location != b->location) return a->location < b->location ? -1 : 1;
  const std::uint32_t x[4] = {a->id1, a->id2, a->id3, a->id4}, y[4] = {b->id1, b->id2, b->id3, b->id4};
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void rst_init(rst_tree* tree, std::uint32_t key_kind) {
  tree->root = nullptr;
  tree->count = 0;
  tree->random_state = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(tree));
  tree->key_kind = key_kind;
}

int rst_insert(rst_tree* tree, void** object) {
  g_last = tree;
  trace_step(tree, "pre-insert");
  void* found = nullptr;
  int rc = insert_at(tree, &tree->root, *object, &found);
  if (!rc) *object = found;
  trace_step(tree, "post-insert");
  return rc;
}

int rst_find(rst_tree* tree, void** object) {
  g_last = tree;
  for (rst_node* n = tree->root; n;) {
    int c = compare(tree, *object, n->object);
    if (c == 0) {
      *object = n->object;
      return 1;
    }
    n = c < 0 ? n->left : n->right;
  }
  return 0;
}

int rst_delete(rst_tree* tree, void** object) {
  g_last = tree;
  trace_step(tree, "pre-delete");
  rst_node** at = &tree->root;
  while (*at) {
    int c = compare(tree, *object, (*at)->object);
    if (c == 0) {
      *object = (*at)->object;
      remove_node(tree, at);
      trace_step(tree, "post-delete");
      return 1;
    }
    at = c < 0 ? &(*at)->left : &(*at)->right;
  }
  return 0;
}

void rst_array(rst_tree* tree, void*** array, std::uint32_t* count) {
  g_last = tree;
  *array = nullptr;
  *count = 0;
  if (!tree->count) return;
  *array = static_cast<void**>(tavd_malloc(sizeof(void*) * tree->count));
  in_order(tree->root, *array, count);
}

void rst_visit(rst_tree* tree, rst_visit_fn fn, void* argument) {
  g_last = tree;
  visit(tree->root, fn, argument, false);
}

int rst_visit_rc(rst_tree* tree, rst_visit_fn fn, void* argument) {
  g_last = tree;
  return visit(tree->root, fn, argument, true);
}

void rst_clean(rst_tree* tree) {
  g_last = tree;
  clean(tree, tree->root);
  tree->root = nullptr;
  tree->count = 0;
}

int rst_print() {
  if (!g_last) return 0;
  int cut = print(g_last, g_last->root, 0);
  if (cut) tavd_trace(TRC_RSTREE, 3, 4, "**** Not all levels printed; there are more than %d levels.\n", kPrintLevels);
  return cut;
}

bool rst_check_invariants(const rst_tree* tree) {
  const void* prev = nullptr;
  return check(tree, tree->root, &prev);
}
