// Hb_node_list: a set of node numbers with a fixed capacity (2049 everywhere in the
// node connectivity table: nodes 0..2048).
//
// Node n is bit 0x80000000 >> (n mod 32) of word n / 32. Setting or clearing a node
// beyond the capacity is the daemon's own inconsistency and stops it; callers check
// numbers that come from packets first. Iteration is ascending from the lowest set
// node. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "pulsard/protocol/node_bitmap.h"

enum Hb_node_list_rc : int {
  Hb_node_list_NO_ERROR = 0,
  Hb_node_list_invalid_node = 1,
  Hb_node_list_no_more_nodes = 2,
};

inline constexpr int kNodeListWords = (kNodeCount + 31) / 32;  // 65

class Hb_node_list {
 public:
  explicit Hb_node_list(int capacity = kNodeCount);

  void set_node(int n);
  void reset_node(int n);
  void set_all_nodes();
  void reset_all_nodes();
  // The lowest set node; false with Hb_node_list_no_more_nodes when empty.
  bool get_first_node(int& n);
  // The next set node after the last one returned.
  bool get_next_node(int& n);
  // Whether n is set (false, with Hb_node_list_invalid_node, beyond the capacity).
  bool node_status(int n, bool& flag);
  bool contains(int n) const { return n >= 0 && n < capacity_ && (bitmap_[n / 32] & (0x80000000u >> (n % 32))) != 0; }
  // Whether a node is set here and in words (a 65-word set of the same layout).
  bool exists_common_nodes(const std::uint32_t* words) const;
  bool empty() const;
  int count() const;

  int capacity() const { return capacity_; }
  Hb_node_list_rc Error() const { return myError; }
  const std::vector<std::uint32_t>& words() const { return bitmap_; }
  bool operator==(const Hb_node_list& o) const { return bitmap_ == o.bitmap_; }

 private:
  Hb_node_list_rc myError = Hb_node_list_NO_ERROR;
  std::vector<std::uint32_t> bitmap_;
  int current_node_ = -1;
  int capacity_;
};
