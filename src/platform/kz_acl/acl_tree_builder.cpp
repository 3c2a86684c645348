/*
 * Gathers entries into groups by type and mechanism, then turns each group into a linked tree in
 * one pass. During add, an identity is appended to its group's text and found again through a hash
 * table of item numbers, so duplicates are caught without building nodes. take calls tree_of for
 * each group, which sorts the items where the type needs a search order and makes the nodes
 * through new_tree_node. Item offsets refer to the group's text, so they stay valid while that
 * string grows; raw pointers into it do not.
 */
#include "platform/kz_acl/acl_tree_builder.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_tree.h"

namespace acl {

namespace {

// The cast to unsigned char comes before tolower, for which a negative char value other than EOF
// is undefined.
unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// Hashes the lowered letters, so "User" and "USER" get the same value; the lookup in holds needs
// this to find spellings that differ in case.
std::uint64_t case_hash(const char* s) {
  std::uint64_t h = 1469598103934665603ull;
  for (; *s; ++s) h = (h ^ lower(*s)) * 1099511628211ull;
  return h;
}

// An item's place in a sort by identity as strcasecmp orders them: the first
// 16 letters, lower-cased, NUL-padded and packed most significant first
// (compared as numbers, they order as strcasecmp does), strcasecmp past them.
struct SortKey {
  std::uint64_t k0, k1;
  const char* id;
  std::uint32_t item;
};

SortKey key_of(const char* id, std::uint32_t item) {
  SortKey k{0, 0, id, item};
  std::size_t i = 0;
  for (; i < 16 && id[i]; ++i) {
    std::uint64_t& w = i < 8 ? k.k0 : k.k1;
    // The first letter lands in the top byte: "Ab" gives k0 = 0x6162000000000000 and k1 = 0.
    // Letter 8, counting from 0, starts k1 at its top byte in the same way.
    w |= std::uint64_t{lower(id[i])} << (8 * (7 - i % 8));
  }
  return k;
}

bool before(const SortKey& a, const SortKey& b) {
  if (a.k0 != b.k0) return a.k0 < b.k0;
  if (a.k1 != b.k1) return a.k1 < b.k1;
  return strcasecmp(a.id, b.id) < 0;
}

// Links the nodes [lo, hi) of a sorted run as a balanced search tree.
sec_acltree_s* balanced(const std::vector<sec_acltree_s*>& sorted, std::size_t lo, std::size_t hi) {
  if (lo >= hi) return nullptr;
  // The middle item becomes the root: of four items, item 2, with item 1 over item 0 on its left
  // and item 3 on its right. The range halves at each call, so the recursion stays shallow.
  std::size_t mid = lo + (hi - lo) / 2;
  sec_acltree_s* n = sorted[mid];
  n->left = balanced(sorted, lo, mid);
  n->right = balanced(sorted, mid + 1, hi);
  return n;
}

}  // namespace

bool TreeBuilder::holds(const Group& g, const char* id, std::uint64_t hash) {
  if (g.slots.empty()) return false;
  std::size_t mask = g.slots.size() - 1;
  // The mask works because the slot count is a power of two, 64 at first and then doubled. The
  // table is never full, so the probe reaches a free slot and stops.
  for (std::size_t i = hash & mask; g.slots[i]; i = (i + 1) & mask) {
    const Item& it = g.items[g.slots[i] - 1];
    if (it.hash == hash && strcasecmp(g.text.c_str() + it.at, id) == 0) return true;
  }
  return false;
}

void TreeBuilder::grow_slots(Group& g) {
  // The larger table is filled beside the old one and swapped in at the end, so running out of
  // memory here leaves the group's slots as they were.
  std::vector<std::uint32_t> bigger(std::max<std::size_t>(64, g.slots.size() * 2), 0);
  std::size_t m = bigger.size() - 1;
  for (std::uint32_t s : g.slots)
    if (s) {
      std::size_t i = g.items[s - 1].hash & m;
      while (bigger[i]) i = (i + 1) & m;
      bigger[i] = s;
    }
  g.slots.swap(bigger);
}

void TreeBuilder::enter_last(Group& g) {
  std::size_t mask = g.slots.size() - 1;
  std::size_t i = g.items.back().hash & mask;
  while (g.slots[i]) i = (i + 1) & mask;
  g.slots[i] = static_cast<std::uint32_t>(g.items.size());
}

int TreeBuilder::add(const sec_acle_s* e) {
  try {
    std::string mech;
    // The lowered mnemonic is part of the key, so spellings that differ only in case share a
    // group.
    if (has_mechanism(e->type))
      for (const char* p = e->mnemonic; *p; ++p) mech += static_cast<char>(lower(*p));
    auto key = std::make_pair(e->type, mech);
    auto it = index_.find(key);
    if (it == index_.end()) {
      groups_.emplace_back();
      groups_.back().type = e->type;
      // Sixteen bytes are copied into a field of seventeen that starts cleared, so the last byte
      // stays zero.
      std::memcpy(groups_.back().mnemonic, e->mnemonic, SEC_ACL_MNEMONIC_MAX);
      it = index_.emplace(key, groups_.size() - 1).first;
    }
    Group& g = groups_[it->second];
    const char* id = has_identity(e->type) && e->identity ? e->identity : "";
    bool single = e->type == SEC_ACLE_UNAUTH || e->type == SEC_ACLE_ANYOTHER;
    std::uint64_t hash = single ? 0 : case_hash(id);
    if ((single && !g.items.empty()) || (!single && holds(g, id, hash))) return duplicate_entry(e);
    std::size_t len = std::strlen(id);
    // Offsets and item numbers are stored in 32 bits; a group that would outgrow them is reported
    // like a lack of memory, through the handler below.
    if (g.items.size() >= 0x7FFFFFFFu || g.text.size() + len + 1 > 0xFFFFFFFFu) throw std::bad_alloc();
    // Growth first, so that nothing is half entered when memory runs out.
    if (g.items.size() == g.items.capacity()) g.items.reserve(std::max<std::size_t>(16, g.items.size() * 2));
    // With 64 slots, 32 items fit; the 33rd gives 66 > 64 and doubles the table first.
    if (!single && (g.items.size() + 1) * 2 > g.slots.size()) grow_slots(g);
    std::uint32_t at = static_cast<std::uint32_t>(g.text.size());
    g.text.append(id, len + 1);
    // Cannot throw, as the capacity was reserved above; the text and the item therefore go in
    // together.
    g.items.push_back({hash, e->permissions, at});
    if (!single) enter_last(g);
    return 0;
  } catch (const std::bad_alloc&) {
    return fail(kNoMemory, kMsgMemory, "sec__add_acle_to_trees", 0);
  }
}

sec_acltree_s* TreeBuilder::tree_of(Group& g) {
  std::vector<std::uint32_t> order;
  bool search = g.type == SEC_ACLE_USER || g.type == SEC_ACLE_GROUP;
  if (search) {
    std::vector<SortKey> keys;
    keys.reserve(g.items.size());
    // The keys point into the group's text, which must not change until the sort is done.
    for (std::uint32_t i = 0; i < g.items.size(); ++i) keys.push_back(key_of(g.text.c_str() + g.items[i].at, i));
    std::sort(keys.begin(), keys.end(), before);
    order.reserve(keys.size());
    for (const SortKey& k : keys) order.push_back(k.item);
  } else {
    for (std::uint32_t i = 0; i < g.items.size(); ++i) order.push_back(i);
  }
  // The nodes are made in the tree's order, so walks over it go through memory in order.
  std::vector<sec_acltree_s*> nodes;
  // Reserved before the first node exists, so push_back cannot throw and lose nodes already made.
  nodes.reserve(order.size());
  for (std::uint32_t i : order) {
    sec_acle_s e{};
    e.permissions = g.items[i].permissions;
    e.type = g.type;
    std::memcpy(e.mnemonic, g.mnemonic, sizeof e.mnemonic);
    // Borrowed only for the call, since new_tree_node makes its own copy; the cast is there
    // because the field is not const.
    e.identity = has_identity(g.type) ? const_cast<char*>(g.text.c_str() + g.items[i].at) : nullptr;
    sec_acltree_s* n = new_tree_node(&e);
    if (!n) {
      // The nodes are not linked yet, so each is freed singly.
      for (sec_acltree_s* made : nodes) {
        sec__release_acle(made->entry);
        std::free(made);
      }
      return nullptr;
    }
    nodes.push_back(n);
  }
  if (search) return balanced(nodes, 0, nodes.size());
  // Expanded entries: a list along the right links in the order they came.
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) nodes[k]->right = nodes[k + 1];
  return nodes.front();
}

int TreeBuilder::take(sec_acltree_s*** trees, int* count) {
  *trees = nullptr;
  *count = 0;
  if (groups_.empty()) return 0;
  std::size_t size = groups_.size() * sizeof(sec_acltree_s*);
  // Cleared, so that the handler below can pass every slot to sec__free_acltree, made or not.
  auto* out = static_cast<sec_acltree_s**>(std::calloc(groups_.size(), sizeof(sec_acltree_s*)));
  if (!out) return fail(kNoMemory, kMsgMemory, "sec__add_acle_to_trees", static_cast<int>(size));
  try {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      out[i] = tree_of(groups_[i]);
      if (!out[i]) {
        sec__free_acltrees(out, static_cast<int>(i));
        return kNoMemory;
      }
      // What the tree now holds is given back at once.
      groups_[i] = Group{};
    }
  } catch (const std::bad_alloc&) {
    for (std::size_t k = 0; k < groups_.size(); ++k) sec__free_acltree(out[k]);
    std::free(out);
    return fail(kNoMemory, kMsgMemory, "sec__add_acle_to_trees", 0);
  }
  *trees = out;
  *count = static_cast<int>(groups_.size());
  groups_.clear();
  index_.clear();
  return 0;
}

}  // namespace acl
