// The entry trees of a whole ACL text, built in O(n log n) whatever the order
// of its entries. Entries are gathered one by one, each checked against the
// earlier ones of its tree (a duplicate is refused exactly as a strict
// sec__add_acle_to_trees refuses it), and the trees are made at the end:
// those of identities (types 4 and 16) balanced, the others as
// sec__add_acle_to_trees makes them. The trees, their order and the order of
// their entries are those of adding the same entries with
// sec__add_acle_to_trees, so the compiled buffer is the same byte for byte;
// only the shape of a search tree differs (a sorted text no longer makes a
// list of it). The entries wait in compact tables (no allocation per entry),
// and a tree's nodes are made in its order. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_acl/acl_types.h"

namespace acl {

class TreeBuilder {
 public:
  TreeBuilder() = default;
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Adds a copy of the entry (the caller keeps its own): 0, or 6 (memory) or
  // 43 (a duplicate) with the message recorded, the entry left out.
  int add(const sec_acle_s* entry);
  // Hands over the trees in a new array (*trees, *count; freed with
  // sec__free_acltrees) and empties the builder. 0, or 6 with nothing handed over.
  int take(sec_acltree_s*** trees, int* count);

 private:
  struct Item {
    std::uint64_t hash;         // of the identity, letters in either case alike
    std::uint32_t permissions;
    std::uint32_t at;           // the identity's offset in `text`
  };
  struct Group {
    kz_uint8_t type = 0;
    char mnemonic[SEC_ACL_MNEMONIC_MAX + 1] = {};  // of its first entry
    std::vector<Item> items;                       // in the order added
    std::string text;                              // the identities, each ending in a NUL
    // Open addressing over the items' hashes: item number + 1 (0 free), at
    // most half full.
    std::vector<std::uint32_t> slots;
  };
  // Whether the group holds the identity `id` (hash `hash`) already.
  static bool holds(const Group& g, const char* id, std::uint64_t hash);
  // Doubles the group's slots (its items entered again).
  static void grow_slots(Group& g);
  // Enters the group's last item into its slots (room for it made before).
  static void enter_last(Group& g);
  // The group's tree (null with the memory message recorded).
  static sec_acltree_s* tree_of(Group& g);

  std::vector<Group> groups_;  // in the order their first entry came
  std::map<std::pair<kz_uint8_t, std::string>, std::size_t> index_;
};

}  // namespace acl
