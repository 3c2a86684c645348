// Encoding and decoding of Hb_Subscription_Group (layout in subscription_record.h).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/subscription_record.h"
#include "hb_common/util/byte_order.h"

enum class SubscriptionError {
  kNone,
  kTooShort,        // fewer than 44 bytes: the name did not arrive
  kUnterminatedName,  // no NUL in the 32 name bytes
  kEmptyName,
};

const char* subscription_error_text(SubscriptionError e);

// Writes the 12344 bytes.
void encode_subscription_group(const Hb_Subscription_Group& g, ByteOrder order,
                               std::uint8_t out[kSubscriptionRecordSize]);

// Reads a body of n bytes; map bytes beyond n are taken as zero (no member), so a
// sender may leave out the unused tail of the map. Bytes beyond 12344 are ignored.
SubscriptionError decode_subscription_group(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                            Hb_Subscription_Group& g);
