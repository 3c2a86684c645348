/*
 * Converts a subscription group to and from its fixed layout, with integers in the given byte
 * order and name and map as plain bytes. The decoder accepts a shortened body and fills what did
 * not arrive with zeros.
 */
#include "proto/hb_client/subscription_record_codec.h"

#include <algorithm>
#include <cstring>

#include "hb_common/util/byte_cursor.h"

const char* subscription_error_text(SubscriptionError e) {
  switch (e) {
    case SubscriptionError::kNone: return "no error";
    case SubscriptionError::kTooShort: return "subscription body shorter than its name";
    case SubscriptionError::kUnterminatedName: return "subscription name not terminated";
    case SubscriptionError::kEmptyName: return "empty subscription name";
  }
  return "unknown error";
}

void encode_subscription_group(const Hb_Subscription_Group& g, ByteOrder order,
                               std::uint8_t out[kSubscriptionRecordSize]) {
  ByteWriter w(out, kSubscriptionRecordSize, order);
  w.i32(g.Hb_subscription_type);
  w.i32(g.Hb_cursor);
  w.i32(g.Hb_events);
  w.bytes(g.Hb_name, sizeof g.Hb_name);
  w.i32(g.Hb_num_members);
  w.bytes(g.Hb_member_list, kAdapterListBytes);
  // The map ends at 48 + 12294 = 12342, so two zero bytes complete the 12344.
  w.zeros(2);
}

SubscriptionError decode_subscription_group(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                            Hb_Subscription_Group& g) {
  if (n < kSubscriptionMinimumBody) return SubscriptionError::kTooShort;
  ByteReader r(bytes, n, order);
  r.i32(g.Hb_subscription_type);
  r.i32(g.Hb_cursor);
  r.i32(g.Hb_events);
  r.bytes(g.Hb_name, sizeof g.Hb_name);
  // The fields read so far are already in g when a name check fails, so g is usable only after
  // kNone.
  if (std::memchr(g.Hb_name, '\0', sizeof g.Hb_name) == nullptr) return SubscriptionError::kUnterminatedName;
  if (g.Hb_name[0] == '\0') return SubscriptionError::kEmptyName;
  // A body of 44 to 47 bytes carries no whole count, which then stays 0.
  g.Hb_num_members = 0;
  if (n >= kSubscriptionListAt) r.i32(g.Hb_num_members);
  std::memset(g.Hb_member_list, 0, sizeof g.Hb_member_list);
  if (n > kSubscriptionListAt) {
    // A body of 50 bytes supplies two map bytes; the cleared rest means no member.
    std::size_t have = std::min(n - kSubscriptionListAt, kAdapterListBytes);
    std::memcpy(g.Hb_member_list, bytes + kSubscriptionListAt, have);
  }
  return SubscriptionError::kNone;
}
