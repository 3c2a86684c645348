// Framing of the local client socket.
//
// Every record, in both directions, travels as a 4-byte signed length (message
// order; both ends are on one node, so the host's) followed by that many bytes:
//   0   i32  length   bytes of the record that follows
//   4   ...  record   a request (client_request.h) or a reply (client_packet.h)
// A request is at most 12420 bytes; a reply or notification is its 108-byte header
// plus a body of at most 2756948 bytes (the largest configuration).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/util/byte_order.h"

inline constexpr std::size_t kFrameLengthSize = 4;
inline constexpr std::size_t kMaxRequestRecord = 12420;
inline constexpr std::size_t kClientPacketHeaderSize = 108;
inline constexpr std::size_t kMaxReplyBody = 2756948;
inline constexpr std::size_t kMaxReplyRecord = kClientPacketHeaderSize + kMaxReplyBody;

void encode_frame_length(std::int32_t length, ByteOrder order, std::uint8_t out[kFrameLengthSize]);
std::int32_t decode_frame_length(const std::uint8_t in[kFrameLengthSize], ByteOrder order);

// Whether a length word announces a request the daemon reads (1..12420 bytes).
inline bool request_length_acceptable(std::int32_t length) {
  return length > 0 && static_cast<std::size_t>(length) <= kMaxRequestRecord;
}
// Whether a length word announces a reply a client reads (108..2757056 bytes).
inline bool reply_length_acceptable(std::int32_t length) {
  return length >= static_cast<std::int32_t>(kClientPacketHeaderSize) &&
         static_cast<std::size_t>(length) <= kMaxReplyRecord;
}
