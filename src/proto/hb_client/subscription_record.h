// Hb_Subscription_Group: the body of HB_SUBSCRIBE, 12344 bytes.
//
//  off    width  field                 meaning                                  order
//   0     4      Hb_subscription_type  Hb_Subscription_Type                     message order
//   4     4      Hb_cursor             not read by the daemon                   message order
//   8     4      Hb_events             event bits (Hb_Events)                   message order
//  12     32     Hb_name               the subscription's name, NUL-terminated, bytes
//                                      unique per client
//  44     4      Hb_num_members        number of members set; not read         message order
//  48     12294  Hb_member_list        bit map: adapter numbers (adapter and    bytes
//                                      network forms) or node numbers (node
//                                      form, the first 257 bytes); member n is
//                                      bit 7 - (n mod 8) of byte n / 8
// 12342   2      padding               zero
// The same struct is the heartbeat client library's subscription group, filled by its
// hb_*_subscription_group calls before hb_subscribe sends it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/client_kinds.h"

inline constexpr std::size_t kSubscriptionRecordSize = 12344;
inline constexpr std::size_t kSubscriptionListAt = 48;
inline constexpr std::size_t kAdapterListBytes = 12294;  // adapter numbers 0..98351
inline constexpr std::size_t kNodeListBytes = 257;       // node numbers 0..2048
// Bytes up to the end of the name: the least a subscription body must carry.
inline constexpr std::size_t kSubscriptionMinimumBody = 44;

struct Hb_Subscription_Group {
  std::int32_t Hb_subscription_type = Hb_Empty_Subscription;
  std::int32_t Hb_cursor = 0;
  std::int32_t Hb_events = 0;
  char Hb_name[32] = {};
  std::int32_t Hb_num_members = 0;
  std::uint8_t Hb_member_list[kAdapterListBytes] = {};
};

// Sets member n (0..98351 for adapters, 0..2048 for nodes); false for a number out of
// the map. Counts it in Hb_num_members when it was not set.
bool subscription_add_member(Hb_Subscription_Group& g, long n);
// Whether member n is set; false for a number outside 0..limit-1.
bool subscription_has_member(const Hb_Subscription_Group& g, long n, long limit);
// Clears every member, the count and the cursor; keeps type, events and name.
void subscription_clear_members(Hb_Subscription_Group& g);
