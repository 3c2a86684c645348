/*
 * Tracks which byte ranges of a message are held, as a sorted list of intervals that neither
 * overlap nor touch. add keeps that form by merging, and the queries depend on it. Ends are
 * computed in 64 bits, since offset plus length can exceed 32.
 */
#include "pulsard/connectivity/msg_fragm.h"

#include <cstdio>

namespace {

std::uint64_t end_of(const msg_fragm_elem& e) { return std::uint64_t{e.offset} + e.nbytes; }

}  // namespace

void msg_fragm::add(std::uint32_t offset, std::uint32_t nbytes) {
  const std::uint64_t end = std::uint64_t{offset} + nbytes;
  std::size_t i = 0;
  while (i < list_.size() && end_of(list_[i]) < offset) ++i;
  if (i == list_.size()) {
    list_.push_back({offset, nbytes});
    return;
  }
  // This is the first interval that does not end before the new range. With {0,100} and {200,100}
  // held, adding {100,100} stretches the first to end at 200, which then touches the second,
  // leaving the single interval {0,300}.
  msg_fragm_elem& c = list_[i];
  if (end < c.offset) {
    list_.insert(list_.begin() + static_cast<long>(i), {offset, nbytes});
    return;
  }
  std::uint64_t c_end = end_of(c);
  if (offset < c.offset) c.offset = offset;
  if (end > c_end) c_end = end;
  c.nbytes = static_cast<std::uint32_t>(c_end - c.offset);
  // Absorb the following intervals that now touch or overlap.
  std::size_t j = i + 1;
  while (j < list_.size() && list_[j].offset <= c_end) {
    if (end_of(list_[j]) > c_end) c_end = end_of(list_[j]);
    ++j;
  }
  c.nbytes = static_cast<std::uint32_t>(c_end - c.offset);
  list_.erase(list_.begin() + static_cast<long>(i + 1), list_.begin() + static_cast<long>(j));
}

bool msg_fragm::is_filled() const {
  return !list_.empty() && list_.front().offset == initial_offset_ && list_.front().nbytes >= tot_bytes_;
}

bool msg_fragm::is_present(std::uint32_t offset, std::uint32_t nbytes) const {
  const std::uint64_t end = std::uint64_t{offset} + nbytes;
  // Touching ranges are merged, so a range is held only if one interval covers it. The first
  // interval reaching its end decides, as later ones start higher still.
  for (const msg_fragm_elem& e : list_)
    if (end_of(e) >= end) return e.offset <= offset;
  return false;
}

msg_fragm msg_fragm::get_complement() const {
  msg_fragm c(initial_offset_, tot_bytes_);
  std::uint64_t at = initial_offset_;
  for (const msg_fragm_elem& e : list_) {
    // The gaps come out sorted and apart, so they are appended directly without add.
    if (e.offset > at) c.list_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(e.offset - at)});
    if (end_of(e) > at) at = end_of(e);
  }
  if (at < tot_bytes_) c.list_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(tot_bytes_ - at)});
  return c;
}

std::string msg_fragm::dump() const {
  char line[80];
  std::snprintf(line, sizeof line, "Initial offset: %d\n", static_cast<int>(initial_offset_));
  std::string out = line;
  std::snprintf(line, sizeof line, "Tot bytes     : %d\n", static_cast<int>(tot_bytes_));
  out += line;
  for (const msg_fragm_elem& e : list_) {
    std::snprintf(line, sizeof line, "offset %d nbytes %d\n", static_cast<int>(e.offset), static_cast<int>(e.nbytes));
    out += line;
  }
  return out;
}
