/*
 * Rebuilds a message from fragments offered one at a time, then serves its data as one byte
 * stream. offer() appends only the next fragment of the message in progress; any other fragment
 * discards the partial message, and only one numbered 1 starts a new one. The cursor refers to the
 * message and does not copy it, so the message must outlive it.
 */
#include "proto/tav_peer/reassembly.h"

#include <cstring>
#include <utility>

namespace tpeer {

std::size_t Message::total_data() const {
  std::size_t n = 0;
  for (const Header& h : headers) n += h.data_len;
  return n;
}

Bytes Message::joined_data() const {
  Bytes out;
  out.reserve(total_data());
  for (std::size_t i = 0; i < frags.size(); ++i) out.insert(out.end(), data(i), data(i) + data_len(i));
  return out;
}

Offer Reassembler::offer(Bytes frag, const Header& h) {
  // A complete message that was not taken is dropped by the next offer, so take() has to come
  // first.
  if (complete_) clear();
  bool had = partial();
  if (had) {
    const Header& first = msg_.headers.front();
    const Header& last = msg_.headers.back();
    if (h.seqno == first.seqno && h.incarnation == first.incarnation && h.frag_no == last.frag_no + 1 &&
        h.frag_count == first.frag_count) {
      msg_.frags.push_back(std::move(frag));
      msg_.headers.push_back(h);
      if (h.frag_no == h.frag_count) {
        complete_ = true;
        return Offer::kComplete;
      }
      return Offer::kContinued;
    }
    clear();
  }
  if (h.frag_no != 1) return had ? Offer::kDiscarded : Offer::kDropped;
  msg_.frags.push_back(std::move(frag));
  msg_.headers.push_back(h);
  if (h.frag_count == 1) {
    complete_ = true;
    return Offer::kComplete;
  }
  return had ? Offer::kRestarted : Offer::kStarted;
}

Message Reassembler::take() {
  Message m = std::move(msg_);
  clear();
  return m;
}

void DataCursor::settle() {
  while (frag_ < m_.frags.size() && off_ >= m_.data_len(frag_)) {
    ++frag_;
    off_ = 0;
  }
}

std::size_t DataCursor::remaining() const {
  std::size_t n = 0;
  for (std::size_t i = frag_; i < m_.frags.size(); ++i) n += m_.data_len(i) - (i == frag_ ? off_ : 0);
  return n;
}

// The length is checked up front, so a short read consumes nothing. With fragments of 10 and 6
// bytes, reading 12 copies 10, settles onto the second fragment and copies 2, leaving off_ at 2.
bool DataCursor::read(void* out, std::size_t n) {
  if (remaining() < n) return false;
  auto* o = static_cast<std::uint8_t*>(out);
  while (n) {
    settle();
    std::size_t take = m_.data_len(frag_) - off_;
    if (take > n) take = n;
    if (o) {
      std::memcpy(o, m_.data(frag_) + off_, take);
      o += take;
    }
    off_ += take;
    n -= take;
  }
  settle();
  return true;
}

bool DataCursor::skip(std::size_t n) { return read(nullptr, n); }

// Being const, this walks copies of the position past used-up and empty fragments instead of
// calling settle().
std::size_t DataCursor::fragment() const {
  std::size_t f = frag_, o = off_;
  while (f < m_.frags.size() && o >= m_.data_len(f)) {
    ++f;
    o = 0;
  }
  return f;
}

std::size_t DataCursor::left_in_fragment() const {
  std::size_t f = fragment();
  if (f >= m_.frags.size()) return 0;
  return f == frag_ ? m_.data_len(f) - off_ : m_.data_len(f);
}

void DataCursor::next_fragment() {
  std::size_t f = fragment();
  if (f < m_.frags.size()) {
    frag_ = f + 1;
    off_ = 0;
  }
}

}  // namespace tpeer
