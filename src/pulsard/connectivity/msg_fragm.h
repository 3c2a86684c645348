// msg_fragm: the intervals of a message that have arrived, for reassembling a commit
// sent in fragments.
//
// Intervals are kept sorted by offset, neither overlapping nor touching (touching
// intervals merge). Sizes are 64-bit internally, so offsets and lengths taken from
// the wire cannot wrap. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct msg_fragm_elem {
  std::uint32_t offset;
  std::uint32_t nbytes;
};

class msg_fragm {
 public:
  msg_fragm(std::uint32_t initial_offset, std::uint32_t tot_bytes) : initial_offset_(initial_offset), tot_bytes_(tot_bytes) {}

  void add(std::uint32_t offset, std::uint32_t nbytes);
  // The first interval starts at the initial offset and covers tot_bytes.
  bool is_filled() const;
  bool is_empty() const { return list_.empty(); }
  // The piece lies inside one interval.
  bool is_present(std::uint32_t offset, std::uint32_t nbytes) const;
  // The gaps: before the first interval, between intervals, after the last one up to
  // tot_bytes.
  msg_fragm get_complement() const;
  const std::vector<msg_fragm_elem>& get_list() const { return list_; }
  void cleanup() { list_.clear(); }
  // "Initial offset: %d", "Tot bytes     : %d" and one "offset %d nbytes %d" line each.
  std::string dump() const;

  std::uint32_t initial_offset() const { return initial_offset_; }
  std::uint32_t tot_bytes() const { return tot_bytes_; }

 private:
  std::vector<msg_fragm_elem> list_;
  std::uint32_t initial_offset_;
  std::uint32_t tot_bytes_;
};
