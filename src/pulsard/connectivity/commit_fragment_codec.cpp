#include "pulsard/connectivity/commit_fragment_codec.h"

#include <cstring>

#include "hb_common/util/byte_cursor.h"

std::vector<std::uint8_t> encode_commit_fragment(const commit_fragment_hdr& h, const std::uint8_t* piece) {
  std::vector<std::uint8_t> out(kCommitFragmentHeaderSize + h.num_bytes);
  ByteWriter w(out.data(), out.size(), kHostOrder);
  w.u32(h.init_byte_offset);
  w.u32(h.num_bytes);
  w.u32(h.tot_bytes);
  w.bytes(piece, h.num_bytes);
  return out;
}

bool decode_commit_fragment(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_fragment_hdr& h,
                            const std::uint8_t*& piece) {
  ByteReader r(data, len, order);
  if (!r.u32(h.init_byte_offset) || !r.u32(h.num_bytes) || !r.u32(h.tot_bytes)) return false;
  if (h.num_bytes > r.remaining()) return false;
  piece = r.cursor();
  return true;
}

std::vector<std::uint8_t> encode_commit_fragment_ack(const commit_fragment_ack& a) {
  const std::uint32_t n = a.num_frags > COMMIT_FRAGMENT_MAX_FRAGMENTS ? COMMIT_FRAGMENT_MAX_FRAGMENTS : a.num_frags;
  std::vector<std::uint8_t> out(4 + 8 * static_cast<std::size_t>(n));
  ByteWriter w(out.data(), out.size(), kHostOrder);
  w.u32(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    w.u32(a.frags[i].offset);
    w.u32(a.frags[i].nbytes);
  }
  return out;
}

bool decode_commit_fragment_ack(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_fragment_ack& a) {
  ByteReader r(data, len, order);
  if (!r.u32(a.num_frags) || a.num_frags > COMMIT_FRAGMENT_MAX_FRAGMENTS) return false;
  for (std::uint32_t i = 0; i < a.num_frags; ++i)
    if (!r.u32(a.frags[i].offset) || !r.u32(a.frags[i].nbytes)) return false;
  return true;
}
