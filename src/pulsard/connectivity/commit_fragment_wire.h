// Bodies of COMMIT_FRAGMENT and COMMIT_FRAGMENT_ACK, integers in the sender's order.
//
// COMMIT_FRAGMENT (12 + num_bytes bytes):
//   0   u32  init_byte_offset  where this piece sits in the commit message
//   4   u32  num_bytes         the piece's length, at most the fragment size
//   8   u32  tot_bytes         the whole commit message's length
//   12  num_bytes              the piece
// The commit message is a COMMIT body (member list, then auxiliary records) in the
// mayor's byte order.
// COMMIT_FRAGMENT_ACK (4 + 8 x num_frags bytes):
//   0        u32  num_frags    intervals listed, 0..100
//   4 + 8i   u32  offset       start of a received interval
//   8 + 8i   u32  nbytes       its length
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kCommitFragmentHeaderSize = 12;
inline constexpr int COMMIT_FRAGMENT_MAX_FRAGMENTS = 100;
inline constexpr std::uint32_t COMMIT_FRAGMENT_SIZE = 5120;  // default data bytes per piece

struct commit_fragment_hdr {
  std::uint32_t init_byte_offset;
  std::uint32_t num_bytes;
  std::uint32_t tot_bytes;
};

struct commit_fragment_interval {
  std::uint32_t offset;
  std::uint32_t nbytes;
};

struct commit_fragment_ack {
  std::uint32_t num_frags;
  commit_fragment_interval frags[COMMIT_FRAGMENT_MAX_FRAGMENTS];
};
