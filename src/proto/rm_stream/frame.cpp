#include "proto/rm_stream/frame.h"

namespace rmp {

std::uint32_t stream_length_word(const std::uint8_t* first8) { return load_u32(first8, kHostOrder); }

int read_stream_header(const std::uint8_t* p, std::size_t size, StreamInfo* out) {
  if (size < kStreamHeaderSize) return kStreamShort;
  // Both ends run on one node: the stream is in the machine's order, and the
  // version, order and type bytes are not read. The length and the count are
  // bounded, so that the buffer and the offset table stay inside the stream.
  std::uint32_t length = load_u32(p, kHostOrder);
  if (length < kStreamHeaderSize || length > kMaxStreamLength) return kStreamBadLength;
  if (length > size) return kStreamShort;
  std::uint32_t count = load_u32(p + 8, kHostOrder);
  if (count > (length - kStreamHeaderSize) / kStreamEntrySize) return kStreamBadCount;
  out->length = length;
  out->order = kHostOrder;
  out->count = count;
  return kStreamOk;
}

int stream_message(const std::uint8_t* p, const StreamInfo& info, std::uint32_t i, View* msg, std::uint8_t* kind) {
  std::uint32_t off = load_u32(p + kStreamHeaderSize + kStreamEntrySize * i, info.order);
  if (off > info.length || info.length - off < 4) return kRejOffsetOutside;
  std::uint32_t word = load_u32(p + off, info.order);
  std::uint32_t len = word & kMaxMessageLength;
  if (len > info.length - off) return kRejMessageLonger;
  *kind = static_cast<std::uint8_t>(word >> 24);
  std::uint32_t least = *kind == kNotification ? 20 : *kind == kResponse ? 40 : 4;
  // The handlers read their kind's fixed header unchecked: a shorter message is
  // refused here (code 4, beside the framing codes) rather than read past.
  if (len < least) return kRejMessageShort;
  *msg = View(p + off, len, info.order);
  return 0;
}

Bytes build_stream_header(const std::vector<std::uint32_t>& lengths, ByteOrder order) {
  std::size_t n = lengths.size();
  Bytes h(kStreamHeaderSize + kStreamEntrySize * n, 0);
  std::uint32_t at = static_cast<std::uint32_t>(h.size());
  for (std::size_t i = 0; i < n; ++i) {
    store_u32(h.data() + kStreamHeaderSize + kStreamEntrySize * i, at, order);
    at += lengths[i];
  }
  store_u32(h.data(), at, order);
  h[4] = kStreamVersion;
  h[5] = arch_of(order);
  h[6] = kProtoTypeRm;
  store_u32(h.data() + 8, static_cast<std::uint32_t>(n), order);
  return h;
}

Bytes build_stream(const std::vector<Bytes>& messages, ByteOrder order) {
  std::vector<std::uint32_t> lengths;
  for (const Bytes& m : messages) lengths.push_back(static_cast<std::uint32_t>(m.size()));
  Bytes s = build_stream_header(lengths, order);
  for (const Bytes& m : messages) s.insert(s.end(), m.begin(), m.end());
  return s;
}

}  // namespace rmp
