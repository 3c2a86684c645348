// Fuzzes the stream framing: bit 0 of input byte 0 picks the request or the
// notification stream, bit 0 of byte 1 the byte order, byte 2 the size of the
// reads; the rest is the stream. Cutting the stream into reads must give the
// same frames, and the same broken state, as taking it whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/peer_grp/frame_assembler.h"

namespace {
bool same(const FrameAssembler::Frame& a, const FrameAssembler::Frame& b) {
  return a.hdr == b.hdr && a.small_header == b.small_header && a.dropped_header == b.dropped_header &&
         a.body == b.body;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  auto stream = (data[0] & 1) ? FrameAssembler::Stream::kNotifications : FrameAssembler::Stream::kRequests;
  pgwire::Order order = (data[1] & 1) ? pgwire::Order::kBig : pgwire::Order::kLittle;
  std::size_t step = std::max<std::size_t>(1, data[2] % 17);
  const std::uint8_t* p = data + 3;
  std::size_t n = size - 3;
  constexpr std::uint32_t kBound = 4096;

  FrameAssembler whole(stream, order, kBound);
  std::vector<FrameAssembler::Frame> all;
  whole.feed(p, n, all);

  FrameAssembler pieces(stream, order, kBound);
  std::vector<FrameAssembler::Frame> cut;
  for (std::size_t off = 0; off < n; off += step) pieces.feed(p + off, std::min(step, n - off), cut);

  if (whole.broken() != pieces.broken() || all.size() != cut.size()) std::abort();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!same(all[i], cut[i]) || all[i].body.size() > kBound) std::abort();
  return 0;
}
