/*
 * Keeps a set of node numbers as bits together with its lowest member, highest member and count.
 * Searches trust those three fields to stop early, so each change to the bits must update them
 * too. A record needs clear_bitmap, or a full fill from elsewhere, before nodes are added or
 * removed.
 */
#include "pulsard/protocol/node_bitmap.h"

#include <cstring>

namespace {

bool valid(int node) { return node >= 0 && node <= kMaxNodeNumber; }
// The caller must check the range first. Node 10 is in byte 1, shifted right by 5, which is mask
// 0x20.
bool bit(const node_bitmap& b, int n) { return (b.bitmap[n / 8] >> (7 - n % 8)) & 1; }

}  // namespace

void clear_bitmap(node_bitmap& b) {
  std::memset(&b, 0, sizeof b);
  // These empty bounds lie outside the node range on opposite sides, so the first add replaces
  // both without a special case.
  b.first_set = kNodeCount;
  b.last_set = -1;
  b.num_set = 0;
}

bool node_is_in_bitmap(int node, const node_bitmap& b) { return valid(node) && bit(b, node); }
bool bitmap_is_empty(const node_bitmap& b) { return b.num_set == 0; }
int first_node_in_bitmap(const node_bitmap& b) { return b.first_set; }
int last_node_in_bitmap(const node_bitmap& b) { return b.last_set; }

int next_node_in_bitmap(const node_bitmap& b, int node) {
  if (b.num_set == 0 || node >= b.last_set) return kNodeCount;
  // Keeps the index inside the bit array even if last_set is too large.
  int last = b.last_set > kMaxNodeNumber ? kMaxNodeNumber : b.last_set;
  // Passing -1 starts a walk at node 0; lower values do the same.
  for (int n = node < -1 ? 0 : node + 1; n <= last; ++n)
    if (bit(b, n)) return n;
  return kNodeCount;
}

int prev_node_in_bitmap(const node_bitmap& b, int node) {
  if (b.num_set == 0 || node <= b.first_set) return -1;
  int first = b.first_set < 0 ? 0 : b.first_set;
  for (int n = node > kNodeCount ? kMaxNodeNumber : node - 1; n >= first; --n)
    if (bit(b, n)) return n;
  return -1;
}

void add_node_to_bitmap(int node, node_bitmap& b) {
  // Adding a present node must stop here, or num_set would count it twice.
  if (!valid(node) || bit(b, node)) return;
  b.bitmap[node / 8] |= static_cast<std::uint8_t>(0x80 >> (node % 8));
  if (node < b.first_set) b.first_set = node;
  if (node > b.last_set) b.last_set = node;
  ++b.num_set;
}

void remove_node_from_bitmap(int node, node_bitmap& b) {
  if (!valid(node) || !bit(b, node)) return;
  // Neighbours first, while the bounds still describe the set with node in it.
  int next = node == b.first_set ? next_node_in_bitmap(b, node) : b.first_set;
  // For a sole member the searches find nothing and give 2049 and -1, the empty bounds.
  int prev = node == b.last_set ? prev_node_in_bitmap(b, node) : b.last_set;
  b.bitmap[node / 8] &= static_cast<std::uint8_t>(~(0x80 >> (node % 8)));
  --b.num_set;
  b.first_set = next;
  b.last_set = prev;
  if (b.num_set == 0) {
    b.first_set = kNodeCount;
    b.last_set = -1;
  }
}

void array_to_bitmap(int max_node, const int* node_array, node_bitmap& b) {
  if (max_node > kNodeCount) max_node = kNodeCount;
  if (max_node < 0) max_node = 0;
  int first = max_node, last = -1, count = 0;
  std::uint8_t byte = 0;
  for (int n = 0; n < max_node; ++n) {
    if (node_array[n]) {
      byte |= static_cast<std::uint8_t>(0x80 >> (n % 8));
      if (first == max_node) first = n;
      last = n;
      ++count;
    }
    // A byte is stored when full or at the last node. With max_node 10 and nodes 0 and 9 set, byte
    // 0 becomes 0x80 and byte 1 becomes 0x40; later bytes keep their old content.
    if (n % 8 == 7 || n == max_node - 1) {
      b.bitmap[n / 8] = byte;
      byte = 0;
    }
  }
  b.num_set = count;
  b.first_set = first;
  b.last_set = last;
}
