/*
 * Collects stream bytes in one buffer and cuts complete frames from its front, keeping an
 * unfinished tail for the next call. The header size depends on earlier frames for requests, but
 * on the type field for notifications.
 */
#include "proto/peer_grp/frame_assembler.h"

#include "proto/peer_grp/peer_grp_enums.h"

namespace {
constexpr std::uint16_t kInitReplyType = 100;
}

FrameAssembler::FrameAssembler(Stream stream, pgwire::Order order, std::uint32_t max_body)
    : stream_(stream), order_(order), max_body_(max_body) {}

bool FrameAssembler::feed(const std::uint8_t* p, std::size_t n, std::vector<Frame>& out) {
  if (broken_) return false;
  buf_.insert(buf_.end(), p, p + n);
  std::size_t pos = 0;
  for (;;) {
    std::size_t avail = buf_.size() - pos;
    // Two bytes are enough to read the type, which decides the header size of a notification.
    if (avail < 2) break;
    std::size_t hsize;
    if (stream_ == Stream::kRequests) {
      hsize = init_framed_ ? kMsgHdrSize : kSmallMsgHdrSize;
    } else {
      hsize = pgwire::load_u16(buf_.data() + pos, order_) == kInitReplyType ? kSmallMsgHdrSize : kMsgHdrSize;
    }
    if (avail < hsize) break;
    const std::uint8_t* h = buf_.data() + pos;
    cohort_msg_hdr hdr = hsize == kSmallMsgHdrSize ? decode_small_msg_hdr(h, order_) : decode_msg_hdr(h, order_);
    if (stream_ == Stream::kRequests && !cohort_msg_type_valid(hdr.type)) {
      Frame f;
      f.hdr = hdr;
      f.small_header = hsize == kSmallMsgHdrSize;
      f.dropped_header = true;
      out.push_back(std::move(f));
      // Only the header is passed over; its length field is not used.
      pos += hsize;
      continue;
    }
    // Checked before waiting for the body, so an oversized length can't make the buffer grow.
    // Frames already appended stay in out.
    if (hdr.length > max_body_) {
      broken_ = true;
      error_ = "header type " + std::to_string(hdr.type) + " announces " + std::to_string(hdr.length) +
               " body bytes, more than " + std::to_string(max_body_);
      buf_.clear();
      return false;
    }
    // A 4-byte header announcing 10 bytes waits until 14 are held.
    if (avail < hsize + hdr.length) break;
    Frame f;
    f.hdr = hdr;
    f.small_header = hsize == kSmallMsgHdrSize;
    f.body.assign(h + hsize, h + hsize + hdr.length);
    out.push_back(std::move(f));
    pos += hsize + hdr.length;
    if (stream_ == Stream::kRequests && !init_framed_ && hdr.type == COHORT_INIT_MSG) init_framed_ = true;
  }
  // Erasing once, after the loop, keeps h valid while frames are cut.
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos));
  return true;
}
