// node_bitmap: a set of node numbers 0..2048.
//
// Node n is bit 7 - (n mod 8) of byte n / 8 (most significant bit first). The record
// keeps the lowest and highest member and the count. Wire layout (272 bytes, also
// the in-memory size), see node_bitmap_codec.h:
//   0    i32  first_set  lowest member; 2049 when empty     message order
//   4    i32  last_set   highest member; -1 when empty      message order
//   8    i32  num_set    number of members                  message order
//   12   257 bytes bitmap
//   269  3 bytes padding
// Node numbers outside 0..2048 are never members: adding one does nothing. Main
// thread only.
#pragma once

#include <cstdint>

inline constexpr int kMaxNodeNumber = 2048;
inline constexpr int kNodeCount = kMaxNodeNumber + 1;  // 2049
inline constexpr int kNodeBitmapBytes = 257;

struct node_bitmap {
  std::int32_t first_set;
  std::int32_t last_set;
  std::int32_t num_set;
  std::uint8_t bitmap[kNodeBitmapBytes];
  std::uint8_t padding[3];
};

void clear_bitmap(node_bitmap& b);
bool node_is_in_bitmap(int node, const node_bitmap& b);
bool bitmap_is_empty(const node_bitmap& b);
int first_node_in_bitmap(const node_bitmap& b);
int last_node_in_bitmap(const node_bitmap& b);
// The smallest member above node; 2049 when the set is empty, node >= last_set or
// there is none.
int next_node_in_bitmap(const node_bitmap& b, int node);
// The largest member below node; -1 when the set is empty, node <= first_set or
// there is none.
int prev_node_in_bitmap(const node_bitmap& b, int node);
void add_node_to_bitmap(int node, node_bitmap& b);
void remove_node_from_bitmap(int node, node_bitmap& b);

// Packs max_node Booleans (index = node number, non-zero = member; max_node is taken
// as at most 2049) most significant bit first, writing only the bytes the bits reach
// (the last partial byte padded with zero bits); sets num_set, first_set (max_node
// when none is set) and last_set (-1 when none).
void array_to_bitmap(int max_node, const int* node_array, node_bitmap& b);
