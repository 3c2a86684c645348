/*
 * Keeps sets of node numbers as growing bit maps and as range lists, converts between the two, and
 * computes differences and removals on the lists. Each map's count follows its bits, which lets
 * emptiness be seen without a scan. The slot functions create a map on the first add and free it
 * when the last node goes, so a null slot means an empty set. Registration sets build on them, but
 * keep a lone first node in the structure itself.
 */
#include "tavd/nodes/node_maps.h"

#include <algorithm>

#include "tavd/log/log.h"

// Node 37 is bit 5 of word 1, so an empty map grows to two words. A bit already set returns 0 and
// leaves the count alone.
int node_map::set(std::uint32_t n) {
  if (n / 32 >= words.size()) words.resize(n / 32 + 1, 0);
  std::uint32_t bit = 1u << (n % 32);
  if (words[n / 32] & bit) return 0;
  words[n / 32] |= bit;
  ++count;
  return 1;
}

int node_map::clear(std::uint32_t n) {
  // test also refuses numbers beyond the last word, so the indexing below stays in range.
  if (!test(n)) return 0;
  words[n / 32] &= ~(1u << (n % 32));
  --count;
  return 1;
}

node_map_ptr new_node_map(std::uint32_t highest) {
  auto m = std::make_unique<node_map>();
  m->highest = highest;
  // Rounds up to whole words: highest 31 needs one word, highest 32 needs two.
  m->words.assign((highest + 1 + 31) / 32, 0);
  return m;
}

// Node 0 is left out: bits 0, 3, 4, 5 and 9 give the ranges 3-5 and 9-9.
node_list_ptr make_node_list_from_bit_map(const node_map& map) {
  auto list = std::make_unique<node_list>();
  std::uint32_t limit = static_cast<std::uint32_t>(map.words.size() * 32);
  // Range ends are 16-bit, so numbers from 65536 up are not listed.
  if (limit > 0x10000) limit = 0x10000;
  for (std::uint32_t n = 1; n < limit; ++n) {
    if (!map.test(n)) continue;
    std::uint32_t last = n;
    while (last + 1 < limit && map.test(last + 1)) ++last;
    list->ranges.push_back({static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(last)});
    n = last;
  }
  return list;
}

// Ranges are cut at highest: 3-10 with highest 5 sets 3, 4 and 5. The 32-bit counter lets a range
// ending at 65535 finish.
node_map_ptr make_bit_map_from_node_list(const node_list& list, std::uint32_t highest) {
  node_map_ptr m = new_node_map(highest);
  for (const node_range& r : list.ranges)
    for (std::uint32_t n = r.first; n <= r.last && n <= highest; ++n) m->set(n);
  if (!m->count) return nullptr;
  return m;
}

bool node_in_list(const node_list& list, std::uint16_t node) {
  for (const node_range& r : list.ranges)
    if (node >= r.first && node <= r.last) return true;
  return false;
}

int add_node_to_nlm(node_map** slot, std::uint32_t node) {
  if (!*slot) *slot = new node_map;
  return (*slot)->set(node);
}

int check_node_in_nlm(const node_map* map, std::uint32_t node) { return map && map->test(node) ? 1 : 0; }

// The slot must own a heap-allocated map, since it is deleted here once its count is 0.
void remove_node_from_nlm(node_map** slot, std::uint32_t node) {
  if (!*slot) return;
  (*slot)->clear(node);
  if ((*slot)->count == 0) {
    delete *slot;
    *slot = nullptr;
  }
}

namespace {

// Appends [a, b] to out, merging with the previous range when adjacent.
void emit(node_list& out, std::uint32_t a, std::uint32_t b) {
  if (a > b) return;
  // The sum is wider than 16 bits, so 65535 does not wrap to 0. After 3-5, adding 6-8 yields one
  // range 3-8.
  if (!out.ranges.empty() && out.ranges.back().last + 1u == a) {
    out.ranges.back().last = static_cast<std::uint16_t>(b);
    return;
  }
  out.ranges.push_back({static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)});
}

// The nodes of x not in y.
node_list_ptr minus(const node_list* x, const node_list* y) {
  // Taking 3-4 and 8-12 from 1-10 emits 1-2, moves a to 5, emits 5-7, then a becomes 13 and the
  // range is done. Both lists must be ascending and disjoint.
  auto out = std::make_unique<node_list>();
  if (!x) return nullptr;
  std::size_t j = 0;
  for (const node_range& r : x->ranges) {
    std::uint32_t a = r.first, b = r.last;
    while (y && j < y->ranges.size() && y->ranges[j].last < a) ++j;
    // A separate cursor, because one range of y can cut several of x: 2-6 affects both 1-3 and
    // 5-7.
    std::size_t k = j;
    while (a <= b) {
      if (!y || k >= y->ranges.size() || y->ranges[k].first > b) {
        emit(*out, a, b);
        break;
      }
      const node_range& s = y->ranges[k];
      if (s.first > a) emit(*out, a, s.first - 1u);
      // Kept in 32 bits so that a range ending at 65535 moves a past b and ends the loop.
      a = static_cast<std::uint32_t>(s.last) + 1;
      ++k;
    }
  }
  if (out->ranges.empty()) return nullptr;
  return out;
}

}  // namespace

// A null second list yields the whole first list. only_second may be null; if given but not
// wanted, it is reset to none.
void get_diff_node_lists(const node_list* first, const node_list* second, node_list_ptr* only_first,
                         node_list_ptr* only_second, bool want_second) {
  *only_first = minus(first, second);
  if (only_second) *only_second = want_second ? minus(second, first) : nullptr;
}

int remove_node_from_ranges(node_list* list, std::uint16_t node) {
  for (std::size_t i = 0; i < list->ranges.size(); ++i) {
    node_range& r = list->ranges[i];
    if (node < r.first || node > r.last) continue;
    // Tested first, because shrinking a one-node range would leave first above last.
    if (r.first == node && r.last == node) {
      list->ranges.erase(list->ranges.begin() + static_cast<long>(i));
    } else if (r.first == node) {
      ++r.first;
    } else if (r.last == node) {
      --r.last;
    } else {
      // Removing 5 from 3-8 leaves 3-4 and 6-8. The range is shortened before the insert, which
      // may move the vector's storage and end the reference r.
      node_range tail{static_cast<std::uint16_t>(node + 1), r.last};
      r.last = static_cast<std::uint16_t>(node - 1);
      list->ranges.insert(list->ranges.begin() + static_cast<long>(i) + 1, tail);
    }
    return 1;
  }
  return 0;
}

namespace {

// A kind is also its own bit in flags; this gives its index in single and maps, or -1 for other
// values.
int slot_of(int kind) {
  switch (kind) {
    case 1: return 0;
    case 2: return 1;
    case 16: return 2;
    default: return -1;
  }
}

}  // namespace

reg_node_sets::~reg_node_sets() {
  for (node_map*& m : maps) {
    delete m;
    m = nullptr;
  }
}

int add_node_to_reg_nlm(reg_node_sets* s, std::uint32_t node, int kind) {
  int i = slot_of(kind);
  TAVD_ASSERT(s && i >= 0, kind, 0, "registration node set kind");
  std::uint16_t bit = static_cast<std::uint16_t>(kind);
  // While the bit is set, single holds the only node and the map is null. For kind 2, adding 7
  // sets the bit and single[1]; adding 9 clears both and puts 7 and 9 in a map.
  if (s->flags & bit) {
    if (s->single[i] == node) return 0;
    // A second node: the slot becomes a map of both.
    std::uint16_t first = s->single[i];
    s->flags &= static_cast<std::uint16_t>(~bit);
    s->single[i] = 0;
    add_node_to_nlm(&s->maps[i], first);
    return add_node_to_nlm(&s->maps[i], node);
  }
  if (!s->maps[i]) {
    // The bit, not the number, marks the slot as used, so node 0 can be held directly.
    s->flags |= bit;
    s->single[i] = static_cast<std::uint16_t>(node);
    return 1;
  }
  return add_node_to_nlm(&s->maps[i], node);
}

void remove_node_from_reg_nlm(reg_node_sets* s, std::uint32_t node, int kind) {
  int i = slot_of(kind);
  TAVD_ASSERT(s && i >= 0, kind, 0, "registration node set kind");
  std::uint16_t bit = static_cast<std::uint16_t>(kind);
  if (s->flags & bit) {
    if (s->single[i] == node) {
      s->flags &= static_cast<std::uint16_t>(~bit);
      s->single[i] = 0;
    }
    return;
  }
  // A map reduced to one node stays a map; once emptied it is null, and the next add stores its
  // node directly again.
  remove_node_from_nlm(&s->maps[i], node);
}

bool check_node_in_reg_nlm(const reg_node_sets* s, std::uint32_t node, int kind) {
  int i = slot_of(kind);
  // Unlike add and remove, which assert, a null set or an unknown kind simply answers false.
  if (!s || i < 0) return false;
  if (s->flags & static_cast<std::uint16_t>(kind)) return s->single[i] == node;
  return check_node_in_nlm(s->maps[i], node) != 0;
}
