/*
 * Converts the signed frame length to and from four bytes in the given order, without judging its
 * range.
 */
#include "proto/hb_client/client_framing.h"

void encode_frame_length(std::int32_t length, ByteOrder order, std::uint8_t out[kFrameLengthSize]) {
  store_u32(out, static_cast<std::uint32_t>(length), order);
}

std::int32_t decode_frame_length(const std::uint8_t in[kFrameLengthSize], ByteOrder order) {
  return static_cast<std::int32_t>(load_u32(in, order));
}
