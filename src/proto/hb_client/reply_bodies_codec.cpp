/*
 * Stores and loads a single signed word in the message order; a short body leaves the caller's
 * value unchanged.
 */
#include "proto/hb_client/reply_bodies_codec.h"

void encode_word_body(std::int32_t value, ByteOrder order, std::uint8_t out[kWordBodySize]) {
  store_u32(out, static_cast<std::uint32_t>(value), order);
}

bool decode_word_body(const std::uint8_t* bytes, std::size_t n, ByteOrder order, std::int32_t& value) {
  if (n < kWordBodySize) return false;
  value = static_cast<std::int32_t>(load_u32(bytes, order));
  return true;
}
