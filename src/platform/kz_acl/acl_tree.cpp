/*
 * Creates entries, keeps them in linked trees and moves them out into lists. An entry handed to
 * the add functions is copied by new_tree_node, so the tree owns its copies and the caller keeps
 * its own record. Deleting releases an entry but leaves its node in place, and for that reason the
 * walks here test a node's entry before they use it. Adding through sec__add_acle_to_trees first
 * picks the tree by type and mechanism, then lets sec__add_acle_to_tree find the position. The
 * functions take no lock, so calls that share a tree must be serialized by the caller.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_utf8.h"

namespace acl {

char type_letter(kz_uint8_t type) {
  switch (type) {
    case SEC_ACLE_UNAUTH: return 'n';
    case SEC_ACLE_ANYOTHER: return 'o';
    case SEC_ACLE_USER: return 'u';
    case SEC_ACLE_EXPANDED: return 'e';
    case SEC_ACLE_GROUP: return 'g';
    default: return '?';
  }
}

bool valid_type(kz_uint8_t t) {
  return t == SEC_ACLE_UNAUTH || t == SEC_ACLE_ANYOTHER || t == SEC_ACLE_USER || t == SEC_ACLE_EXPANDED ||
         t == SEC_ACLE_GROUP;
}
bool has_mechanism(kz_uint8_t t) { return t == SEC_ACLE_USER || t == SEC_ACLE_EXPANDED; }
bool has_identity(kz_uint8_t t) { return has_mechanism(t) || t == SEC_ACLE_GROUP; }

}  // namespace acl

namespace {

const char* type_name(kz_uint8_t t) {
  switch (t) {
    case SEC_ACLE_UNAUTH: return "unauthenticated";
    case SEC_ACLE_ANYOTHER: return "anyother";
    case SEC_ACLE_USER: return "user";
    case SEC_ACLE_EXPANDED: return "user-expanded";
    case SEC_ACLE_GROUP: return "group";
    default: return "unknown";
  }
}

// The first node with an entry in a top-down walk, or null.
sec_acltree_s* first_entry_node(sec_acltree_s* tree) {
  std::vector<sec_acltree_s*> stack;
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    sec_acltree_s* n = stack.back();
    stack.pop_back();
    if (n->entry) return n;
    // The right child is pushed first so that the left one is popped first. A node's own entry is
    // tested before its children are pushed, so a tree with a filled root is answered at the first
    // step.
    if (n->right) stack.push_back(n->right);
    if (n->left) stack.push_back(n->left);
  }
  return nullptr;
}

}  // namespace

namespace acl {

int duplicate_entry(const sec_acle_s* e) {
  switch (e->type) {
    case SEC_ACLE_UNAUTH:
    case SEC_ACLE_ANYOTHER:
      return acl::fail(acl::kBadEntry, acl::kMsgDupPlain, acl::type_letter(e->type));
    case SEC_ACLE_GROUP:
      return acl::fail(acl::kBadEntry, acl::kMsgDupGroup, 'g', e->identity ? e->identity : "");
    default:
      return acl::fail(acl::kBadEntry, acl::kMsgDupUser, acl::type_letter(e->type), e->mnemonic,
                       e->identity ? e->identity : "");
  }
}

// Makes a deep copy with both links null, since calloc clears the node. The identity gets its own
// allocation, so the source record may point into text that is freed later. Each failure frees
// what was made before it, and the caller sees either a complete node or null.
sec_acltree_s* new_tree_node(const sec_acle_s* e) {
  auto* n = static_cast<sec_acltree_s*>(std::calloc(1, sizeof(sec_acltree_s)));
  if (!n) {
    acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__add_acle_to_tree", static_cast<int>(sizeof(sec_acltree_s)));
    return nullptr;
  }
  auto* copy = static_cast<sec_acle_s*>(std::calloc(1, sizeof(sec_acle_s)));
  if (!copy) {
    std::free(n);
    acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__add_acle_to_tree", static_cast<int>(sizeof(sec_acle_s)));
    return nullptr;
  }
  copy->permissions = e->permissions;
  std::memcpy(copy->mnemonic, e->mnemonic, sizeof copy->mnemonic);
  // The whole field is copied, so the last byte is set here to keep the string terminated whatever
  // the source held there.
  copy->mnemonic[SEC_ACL_MNEMONIC_MAX] = '\0';
  copy->type = e->type;
  if (e->identity) {
    copy->identity = strdup(e->identity);
    if (!copy->identity) {
      std::free(copy);
      std::free(n);
      acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__add_acle_to_tree", static_cast<int>(std::strlen(e->identity) + 1));
      return nullptr;
    }
  }
  n->entry = copy;
  return n;
}

}  // namespace acl

namespace {

using acl::duplicate_entry;
sec_acltree_s* new_node(const sec_acle_s* e) { return acl::new_tree_node(e); }
int duplicate(sec_acle_s* e) { return duplicate_entry(e); }

void replace_perms(sec_acle_s* existing, const sec_acle_s* e) {
  // The new bits take the place of the old ones and are not merged: an entry with 0x3 that meets a
  // duplicate with 0x5 ends with 0x5. The node and its identity stay as they were.
  existing->permissions = e->permissions;
  acl::trace(ACL_TRACE_INFO, 1, 101, "duplicate %s entry replaced: mech %s id %s", type_name(e->type),
             e->mnemonic[0] ? e->mnemonic : "<none>", e->identity ? e->identity : "<none>");
}

const char* id_of(const sec_acle_s* e) { return e->identity ? e->identity : ""; }

// The first (lowest) or, with first false, the last entry of a tree in tree
// order, skipping emptied nodes; null when it has none.
sec_acle_s* inorder_edge(sec_acltree_s* tree, bool first) {
  // An in-order walk, mirrored when first is false: it runs down the left (or right) links, then
  // steps back one node at a time. Emptied nodes are passed over but their other subtree is still
  // searched, so the edge is found even when the outermost nodes have lost their entries.
  std::vector<sec_acltree_s*> stack;
  sec_acltree_s* n = tree;
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = first ? n->left : n->right;
    }
    n = stack.back();
    stack.pop_back();
    if (n->entry) return n->entry;
    n = first ? n->right : n->left;
  }
  return nullptr;
}

}  // namespace

// Accepts null, which lets the tree functions pass the entry of an emptied node. The identity must
// be null or come from malloc; a parser record, whose identity points into the text, must not be
// passed.
void sec__release_acle(sec_acle_s* entry) {
  if (!entry) return;
  std::free(entry->identity);
  std::free(entry);
}

int sec__create_acle(kz_uint8_t type, kz_uint32_t permissions, const char* mnemonic, const char* identity, int to_utf8,
                     sec_acle_s** entry) {
  *entry = nullptr;
  // Cleared memory matters here: identity starts null, so the release on the error path is valid
  // before any identity was stored.
  auto* e = static_cast<sec_acle_s*>(std::calloc(1, sizeof(sec_acle_s)));
  if (!e) return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__create_acle", static_cast<int>(sizeof(sec_acle_s)));
  e->permissions = permissions;
  e->type = type;
  int rc = 0;
  // The record's mnemonic field holds 16 characters and the zero: a longer
  // one would overrun it.
  if (acl::has_mechanism(type) && mnemonic) {
    if (to_utf8) {
      // The length passed in counts the terminating zero, so the terminator is converted with the
      // text; strlen and strcpy below depend on finding it.
      std::size_t inlen = std::strlen(mnemonic) + 1, outlen = 0;
      char* m = nullptr;
      rc = acl__convert_to_utf8(mnemonic, &inlen, &m, &outlen);
      // The limit is applied to the converted text, because a character can take more bytes in
      // UTF-8 than it had before. A result of 16 bytes fits; 17 is refused.
      if (rc == 0 && std::strlen(m) > SEC_ACL_MNEMONIC_MAX)
        rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_create_acle", 3, 0);
      if (rc == 0) std::strcpy(e->mnemonic, m);
      std::free(m);
    } else if (std::strlen(mnemonic) > SEC_ACL_MNEMONIC_MAX) {
      rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec__create_acle", 3, 0);
    } else {
      std::strcpy(e->mnemonic, mnemonic);
    }
  }
  // Skipped once the mnemonic has failed, so the first error is the one returned.
  if (rc == 0 && acl::has_identity(type) && identity) {
    if (to_utf8) {
      std::size_t inlen = std::strlen(identity) + 1, outlen = 0;
      // The converted string goes straight into the entry, which owns it from then on;
      // sec__release_acle frees it.
      rc = acl__convert_to_utf8(identity, &inlen, &e->identity, &outlen);
    } else if (!(e->identity = strdup(identity))) {
      rc = acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__create_acle", static_cast<int>(std::strlen(identity) + 1));
    }
  }
  if (rc) {
    sec__release_acle(e);
    return rc;
  }
  *entry = e;
  return 0;
}

int sec__add_acle_to_tree(int strict, sec_acle_s* entry, sec_acltree_s** tree) {
  // Past this block the tree has at least one entry, which the cases below depend on when they use
  // the root or the result of first_entry_node without a null test.
  if (!*tree || !first_entry_node(*tree)) {
    if (*tree) {
      // A tree whose entries were all deleted holds only emptied nodes; kept,
      // they would make the new entry of type 1 or 2 a duplicate of nothing
      // and give a search tree nodes without an order.
      sec__free_acltree(*tree);
      *tree = nullptr;
    }
    sec_acltree_s* n = new_node(entry);
    if (!n) return acl::kNoMemory;
    *tree = n;
    return 0;
  }
  sec_acltree_s* root = *tree;
  switch (entry->type) {
    case SEC_ACLE_UNAUTH:
    case SEC_ACLE_ANYOTHER: {
      // These types have no identity to compare, so the one entry present is by itself the
      // duplicate.
      sec_acltree_s* n = first_entry_node(root);
      if (strict) return duplicate(entry);
      replace_perms(n->entry, entry);
      return 0;
    }
    case SEC_ACLE_EXPANDED: {
      // The walk goes to the end of the right links, both to look for a duplicate and to find the
      // place to append. Emptied nodes are stepped over and not refilled, since a new entry put
      // into one would come ahead of older entries and break the insertion order.
      sec_acltree_s* n = root;
      for (;;) {
        if (n->entry && strcasecmp(id_of(n->entry), id_of(entry)) == 0) {
          if (strict) return duplicate(entry);
          replace_perms(n->entry, entry);
          return 0;
        }
        if (!n->right) break;
        n = n->right;
      }
      sec_acltree_s* add = new_node(entry);
      if (!add) return acl::kNoMemory;
      n->right = add;
      return 0;
    }
    default: {
      sec_acltree_s* n = root;
      for (;;) {
        int c;
        if (n->entry) {
          c = strcasecmp(id_of(entry), id_of(n->entry));
          if (c == 0) {
            if (strict) return duplicate(entry);
            replace_perms(n->entry, entry);
            return 0;
          }
        } else {
          // An emptied node: the entry takes its place when it sorts between
          // the two subtrees, else the walk goes on to the side that holds
          // its neighbours.
          sec_acle_s* below = inorder_edge(n->left, false);
          sec_acle_s* above = inorder_edge(n->right, true);
          if (below && strcasecmp(id_of(entry), id_of(below)) <= 0) {
            c = -1;
          } else if (above && strcasecmp(id_of(entry), id_of(above)) >= 0) {
            c = 1;
          } else {
            sec_acltree_s* fill = new_node(entry);
            if (!fill) return acl::kNoMemory;
            n->entry = fill->entry;
            // Only the shell is freed; its entry now belongs to the emptied node, whose links to
            // both subtrees are kept.
            std::free(fill);
            return 0;
          }
        }
        // The address of the link is kept so that one assignment attaches a new node on either
        // side. Coming from an emptied node, the chosen link is never null, because a neighbour
        // was found on that side.
        sec_acltree_s** link = c > 0 ? &n->right : &n->left;
        if (!*link) {
          sec_acltree_s* add = new_node(entry);
          if (!add) return acl::kNoMemory;
          *link = add;
          return 0;
        }
        n = *link;
      }
    }
  }
}

int sec__add_acle_to_trees(sec_acle_s* entry, sec_acltree_s*** trees, int* count) {
  int found = -1;
  for (int i = 0; i < *count && found < 0; ++i) {
    // One entry is enough to identify a tree, as the entries gathered here share type and
    // mnemonic. A tree left without entries matches nothing and is passed over.
    sec_acltree_s* n = first_entry_node((*trees)[i]);
    if (!n || n->entry->type != entry->type) continue;
    if (acl::has_mechanism(entry->type) && strcasecmp(n->entry->mnemonic, entry->mnemonic) != 0) continue;
    found = i;
  }
  if (found < 0) {
    std::size_t size = (static_cast<std::size_t>(*count) + 1) * sizeof(sec_acltree_s*);
    // On failure realloc leaves the old block alone, so *trees and *count still describe a valid
    // array and nothing is lost.
    void* p = std::realloc(*trees, size);
    if (!p) return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__add_acle_to_trees", static_cast<int>(size));
    *trees = static_cast<sec_acltree_s**>(p);
    (*trees)[*count] = nullptr;
    // The count is raised once the new slot holds null. If the insertion below then fails, the
    // array ends in a null tree, which the searches and the freeing functions accept.
    found = (*count)++;
  }
  return sec__add_acle_to_tree(1, entry, &(*trees)[found]);
}

// The tree comes by value, so the caller's root pointer cannot change; this is why a node is
// emptied and not unlinked, even when it was the last one filled.
int sec__del_acle_from_tree(sec_acle_s* entry, sec_acltree_s* tree) {
  auto not_found = [&] {
    return acl::fail(acl::kNotInAcl, acl::kMsgNoSuchEntry, entry->type,
                     acl::has_mechanism(entry->type) ? entry->mnemonic : "", id_of(entry));
  };
  switch (entry->type) {
    case SEC_ACLE_UNAUTH:
    case SEC_ACLE_ANYOTHER: {
      // Type 1 and 2 entries carry no identity, so whichever entry the tree holds is the match.
      sec_acltree_s* n = first_entry_node(tree);
      if (!n) return not_found();
      sec__release_acle(n->entry);
      n->entry = nullptr;
      return 0;
    }
    case SEC_ACLE_EXPANDED:
      for (sec_acltree_s* n = tree; n; n = n->right)
        if (n->entry && std::strcmp(id_of(n->entry), id_of(entry)) == 0) {
          sec__release_acle(n->entry);
          n->entry = nullptr;
          return 0;
        }
      return not_found();
    case SEC_ACLE_USER:
    case SEC_ACLE_GROUP: {
      // Emptied nodes do not carry an order, so every node the order cannot
      // exclude is looked at.
      std::vector<sec_acltree_s*> stack;
      if (tree) stack.push_back(tree);
      while (!stack.empty()) {
        sec_acltree_s* n = stack.back();
        stack.pop_back();
        // An emptied node gives 0, which sends the search into both subtrees. A filled node with a
        // different identity gives a sign that rules out one side: looking for "c" at "f", only
        // the left child is pushed.
        int c = n->entry ? strcasecmp(id_of(entry), id_of(n->entry)) : 0;
        if (n->entry && c == 0) {
          sec__release_acle(n->entry);
          n->entry = nullptr;
          return 0;
        }
        if (n->right && c >= 0) stack.push_back(n->right);
        if (n->left && c <= 0) stack.push_back(n->left);
      }
      return not_found();
    }
    default:
      return acl::fail(acl::kNotInAcl, acl::kMsgNoSuchEntry, entry->type, "", "");
  }
}

void sec__free_acltree(sec_acltree_s* tree) {
  std::vector<sec_acltree_s*> stack;
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    sec_acltree_s* n = stack.back();
    stack.pop_back();
    // Both children must be on the stack before the node is freed, as its links are gone
    // afterwards.
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
    sec__release_acle(n->entry);
    std::free(n);
  }
}

void sec__free_acltrees(sec_acltree_s** trees, int count) {
  if (!trees) return;
  for (int i = count - 1; i >= 0; --i) sec__free_acltree(trees[i]);
  std::free(trees);
}

// Walks in order, so a search tree yields its identities sorted ignoring case, and a list along
// the right links yields its entries as they were added. The nodes remain and still have to be
// freed with sec__free_acltree.
int sec__acltree_to_aclelist(sec_acltree_s* tree, sec_aclelist_s* list) {
  std::vector<sec_acltree_s*> stack;
  sec_acltree_s* n = tree;
  while (n || !stack.empty()) {
    while (n) {
      stack.push_back(n);
      n = n->left;
    }
    n = stack.back();
    stack.pop_back();
    if (n->entry) {
      std::size_t size = (static_cast<std::size_t>(list->count) + 1) * sizeof(sec_acle_s*);
      void* p = std::realloc(list->entries, size);
      // When this fails, the entries moved so far belong to the list and the rest to the tree, so
      // freeing both releases each entry once.
      if (!p) return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__acltree_to_aclelist", static_cast<int>(size));
      list->entries = static_cast<sec_acle_s**>(p);
      list->entries[list->count++] = n->entry;
      // Clearing the node's pointer completes the transfer; without it, freeing the tree would
      // release an entry the list still refers to.
      n->entry = nullptr;
    }
    n = n->right;
  }
  return 0;
}
