// Putting the fragments of one peer message together on the receiving side,
// and reading the message's data as one run of bytes. The fragments' headers
// are in host order and checked (check_fragment) before they are offered.
// Any thread; one Reassembler per peer session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/tav_peer/peer_format.h"
#include "proto/tav_peer/peer_header.h"

namespace tpeer {

// A complete message: its fragments in order, each with its header.
struct Message {
  std::vector<Bytes> frags;
  std::vector<Header> headers;

  const Header& first() const { return headers.front(); }
  // The data bytes of fragment i.
  const std::uint8_t* data(std::size_t i) const { return frags[i].data() + kHeaderSize; }
  std::size_t data_len(std::size_t i) const { return headers[i].data_len; }
  // The handle block of fragment i: rh_count records from rh_offset.
  const std::uint8_t* handles(std::size_t i) const { return frags[i].data() + headers[i].rh_offset; }
  std::size_t total_data() const;
  // The data of every fragment joined.
  Bytes joined_data() const;
};

// What became of an offered fragment.
enum class Offer {
  kStarted,         // a first fragment: the message goes on
  kContinued,       // continued the partial message, which goes on
  kComplete,        // the message is complete: take() it
  kDropped,         // not a first fragment and no partial message it continues
  kRestarted,       // did not continue the partial message, which was discarded; it starts a new one
  kDiscarded,       // did not continue the partial message, which was discarded; dropped as well
};

class Reassembler {
 public:
  // Takes a checked fragment. A fragment continues the partial message when its
  // sequence number and incarnation equal those of the first fragment, its
  // number is one more than the last one taken and its count is the same.
  Offer offer(Bytes frag, const Header& h);
  // The complete message (after kComplete); the reassembler is empty again.
  Message take();
  bool partial() const { return !msg_.frags.empty(); }
  void clear() { msg_ = Message{}; complete_ = false; }

 private:
  Message msg_;
  bool complete_ = false;
};

// Reads the data of a message's fragments in order as one stream of bytes.
class DataCursor {
 public:
  explicit DataCursor(const Message& m) : m_(m) {}
  // Copies the next n bytes; false (nothing consumed) when fewer remain.
  bool read(void* out, std::size_t n);
  bool skip(std::size_t n);
  std::size_t remaining() const;
  // The fragment the next byte comes from (frags.size() at the end).
  std::size_t fragment() const;
  // Bytes left in the current fragment's data.
  std::size_t left_in_fragment() const;
  // Moves to the start of the next fragment's data (the rest of this one skipped).
  void next_fragment();

 private:
  void settle();
  const Message& m_;
  std::size_t frag_ = 0, off_ = 0;
};

}  // namespace tpeer
