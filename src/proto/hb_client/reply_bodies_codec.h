// Encoding and decoding of the one-word reply bodies (reply_bodies.h). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/reply_bodies.h"
#include "hb_common/util/byte_order.h"

void encode_word_body(std::int32_t value, ByteOrder order, std::uint8_t out[kWordBodySize]);
// False for fewer than 4 bytes.
bool decode_word_body(const std::uint8_t* bytes, std::size_t n, ByteOrder order, std::int32_t& value);
