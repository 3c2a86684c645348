/*
 * Stores a set of node numbers as bits in 32-bit words and walks it in ascending order. The walk's
 * position is kept in the object, so a list supports one walk at a time: get_first_node rewinds it
 * and get_next_node goes on from there.
 */
#include "pulsard/connectivity/hb_node_list.h"

#include <bit>

#include "hb_common/util/fatal.h"

Hb_node_list::Hb_node_list(int capacity)
    : bitmap_(static_cast<std::size_t>((capacity + 31) / 32), 0), capacity_(capacity) {}

void Hb_node_list::set_node(int n) {
  PULSAR_ASSERT(n >= 0 && n < capacity_);
  bitmap_[static_cast<std::size_t>(n / 32)] |= 0x80000000u >> (n % 32);
}

void Hb_node_list::reset_node(int n) {
  PULSAR_ASSERT(n >= 0 && n < capacity_);
  bitmap_[static_cast<std::size_t>(n / 32)] &= ~(0x80000000u >> (n % 32));
}

// Going node by node leaves the spare bits of the last word clear, which count, empty and the
// comparison rely on: 2049 nodes take 65 words, or 2080 bits.
void Hb_node_list::set_all_nodes() {
  for (int n = 0; n < capacity_; ++n) set_node(n);
}

void Hb_node_list::reset_all_nodes() {
  for (auto& w : bitmap_) w = 0;
}

bool Hb_node_list::get_first_node(int& n) {
  current_node_ = -1;
  return get_next_node(n);
}

bool Hb_node_list::get_next_node(int& n) {
  for (int i = current_node_ + 1; i < capacity_; ++i) {
    if (contains(i)) {
      current_node_ = i;
      n = i;
      myError = Hb_node_list_NO_ERROR;
      return true;
    }
  }
  // Parked at the end, the walk keeps returning false until get_first_node rewinds it.
  current_node_ = capacity_;
  myError = Hb_node_list_no_more_nodes;
  return false;
}

bool Hb_node_list::node_status(int n, bool& flag) {
  if (n < 0 || n >= capacity_) {
    myError = Hb_node_list_invalid_node;
    flag = false;
    return false;
  }
  myError = Hb_node_list_NO_ERROR;
  flag = contains(n);
  return true;
}

bool Hb_node_list::exists_common_nodes(const std::uint32_t* words) const {
  const std::size_t n = bitmap_.size() < kNodeListWords ? bitmap_.size() : kNodeListWords;
  for (std::size_t i = 0; i < n; ++i)
    if ((bitmap_[i] & words[i]) != 0) return true;
  return false;
}

bool Hb_node_list::empty() const {
  for (auto w : bitmap_)
    if (w != 0) return false;
  return true;
}

int Hb_node_list::count() const {
  int c = 0;
  for (auto w : bitmap_) c += std::popcount(w);
  return c;
}
