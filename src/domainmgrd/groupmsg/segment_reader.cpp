/*
 * Rebuilds a message from its segments: each header is checked against the bytes carried, then
 * against the message in hand, and only then are data copied to their place. Every refusal comes
 * before the first change to the accumulated message, so a refused segment alters nothing but
 * why_.
 */
#include "domainmgrd/groupmsg/segment_reader.h"

#include <cstring>

#include "domainmgrd/groupmsg/group_msg_codec.h"

namespace dmg {

SegmentReader::Result SegmentReader::refuse(const char* why) {
  why_ = why;
  return kMalformed;
}

void SegmentReader::reset() {
  active_ = false;
  request_ = total_ = 0;
  stored_end_ = -1;
  data_.clear();
  data_.shrink_to_fit();
}

SegmentReader::Result SegmentReader::accept(const unsigned char* message, std::size_t size) {
  groupMessage_hdr_t h;
  if (!decode_segment_header(message, size, &h)) return refuse("shorter than a segment header");
  if (h.flag[0] >= 16) return refuse("not a segment (an error message)");
  std::size_t carried = size - kSegmentHeaderSize;
  if (h.totalLen < 0 || h.totalLen > kMaxPayloadSize) return refuse("total length out of range");
  // Both positions are inclusive: 1960 to 3919 is 1960 bytes. The 64-bit sum cannot overflow.
  std::int64_t count = static_cast<std::int64_t>(h.endPos) - h.startPos + 1;
  bool empty_message = h.totalLen == 0 && h.startPos == 0 && h.endPos == -1;
  if (!empty_message) {
    if (h.startPos < 0 || h.endPos < h.startPos) return refuse("positions out of order");
    if (h.endPos >= h.totalLen)
      return refuse("Internal error: receiver buffer is not sufficient to hold the newly received data segment.");
    if (count > kSegmentDataSize) return refuse("segment longer than 1960 bytes");
    if (static_cast<std::size_t>(count) > carried) return refuse("segment longer than the bytes carried");
  }
  if (h.startPos == 0) {
    reset();
    request_ = h.request;
    total_ = h.totalLen;
    active_ = true;
  } else {
    if (!active_) return refuse("a later segment without a first one");
    if (h.request != request_ || h.totalLen != total_) return refuse("segment of another message");
    if (h.startPos != stored_end_ + 1) return refuse("segment does not continue the message");
  }
  // Kept apart because the next line rewrites the order bit, and a payload in the sender's order
  // needs the original.
  received_flag_ = message[0];
  h.flag[0] = static_cast<std::uint8_t>((h.flag[0] & ~kFlagLittleEndian) | (getLocalEndian() ? kFlagLittleEndian : 0));
  last_ = h;
  if (!empty_message && count > 0) {
    // The buffer grows with what arrives, never to a total a header claims.
    data_.resize(static_cast<std::size_t>(h.endPos) + 1);
    std::memcpy(data_.data() + h.startPos, message + kSegmentHeaderSize, static_cast<std::size_t>(count));
    stored_end_ = h.endPos;
  }
  // A total of 2000 is complete once byte 1999 is stored; an empty message is complete at once, as
  // -1 >= 0 - 1.
  return stored_end_ >= total_ - 1 ? kComplete : kStored;
}

}  // namespace dmg
