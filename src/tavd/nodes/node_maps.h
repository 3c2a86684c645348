// Sets of node numbers: bit maps and range-coded node lists. Main thread.
//
// A node map holds node number k in bit (k mod 32) of word (k / 32), with a count of
// the bits set. Validation builds maps over a domain's node numbers (0 to `highest`);
// the class and registration node sets are maps that grow (zero-filled) as larger
// node numbers are added and are freed when their last node goes. A map with no bit
// set is never handed out: "none" (null) stands for it.
//
// A node list is a sequence of ranges (first, last), ascending and disjoint; runs of
// consecutive set bits from node number 1 upward become one range each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct node_map {
  std::uint32_t highest = 0;  // highest node number the map covers (validation maps)
  std::uint32_t count = 0;    // bits set
  std::vector<std::uint32_t> words;

  bool test(std::uint32_t n) const { return n / 32 < words.size() && (words[n / 32] >> (n % 32)) & 1; }
  // 1 when the bit was clear (the map grows as needed).
  int set(std::uint32_t n);
  // 1 when the bit was set.
  int clear(std::uint32_t n);
};
using node_map_ptr = std::unique_ptr<node_map>;

// A map for node numbers 0 to highest, empty.
node_map_ptr new_node_map(std::uint32_t highest);

struct node_range {
  std::uint16_t first, last;
  bool operator==(const node_range&) const = default;
};
struct node_list {
  std::vector<node_range> ranges;
  bool operator==(const node_list&) const = default;
};
using node_list_ptr = std::unique_ptr<node_list>;

// The ranges of the map's nodes from 1 upward (an empty list when none).
node_list_ptr make_node_list_from_bit_map(const node_map& map);
// The map of the nodes of a list (none when it names none).
node_map_ptr make_bit_map_from_node_list(const node_list& list, std::uint32_t highest);
bool node_in_list(const node_list& list, std::uint16_t node);

// Growing sets of the class and registration node lists (node list maps).
int add_node_to_nlm(node_map** slot, std::uint32_t node);
int check_node_in_nlm(const node_map* map, std::uint32_t node);
void remove_node_from_nlm(node_map** slot, std::uint32_t node);

// The nodes in the first list and not in the second, and (when asked) the reverse;
// an output that would be empty is none, so equal lists give none for both.
void get_diff_node_lists(const node_list* first, const node_list* second, node_list_ptr* only_first,
                         node_list_ptr* only_second, bool want_second);

// Takes `node` out of a list: a range equal to it disappears, one that starts or ends
// at it shrinks, one that holds it inside splits. 1 when it was in a range.
int remove_node_from_ranges(node_list* list, std::uint16_t node);

// Per-registration node sets of the kinds 1 (nodes sent to), 2 (nodes that reported
// an error) and 16 (nodes whose function level is too low): a slot holds one node
// directly (its kind's bit set in `flags`) or a map.
struct reg_node_sets {
  std::uint16_t flags = 0;
  std::uint16_t single[3] = {0, 0, 0};
  node_map* maps[3] = {nullptr, nullptr, nullptr};
  ~reg_node_sets();
};
int add_node_to_reg_nlm(reg_node_sets* sets, std::uint32_t node, int kind);
void remove_node_from_reg_nlm(reg_node_sets* sets, std::uint32_t node, int kind);
bool check_node_in_reg_nlm(const reg_node_sets* sets, std::uint32_t node, int kind);
