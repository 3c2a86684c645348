// The subscription notification (type 7) of the client protocol: a 24-byte
// header, then a field list in which every field's data is padded with zeros
// to a multiple of 4 bytes (the field length counts the padding; counts and
// length words inside the data do not).
//
// cohort_subscription_notification_hdr (24)
//   0 notification_type i32 (7) | 4 subscriber_token i32
//   8 subscription_type u32 (peer_grp_subscription_type_t bits)
//  12 group_protocol_token (8), zero when there is no group | 20 ack_required i32
// Fields, in the daemon's order:
//   0x100   current group state: length u32, bytes
//   0x10    current providers: count u32, providers
//   0x20    changing providers
//   0x1000  special data (12): gs_length i32 (blocks that follow),
//           gs_flag u32 (peer_grp_subscription_special_type_t), gs_alias_ip u32 (0)
//   0x40    leave info: count u32, then 8 bytes per entry
//   0x4000  current adapter aliases, 0x8000 changing adapter aliases: an alias
//           block of gs_special_flag u32 (2 or 4), gs_next_alias_ip_block u32 (0),
//           gs_special_num_entries i32, gs_special_length i32 (bytes per entry,
//           at most 16), then the entries; field length entries x size + 20
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/peer_grp/common_records.h"
#include "proto/peer_grp/protocol_notification.h"
#include "proto/peer_grp/wire_order.h"
#include "proto/peer_grp/wire_status.h"

inline constexpr std::size_t kSubscriptionHdrSize = 24;
inline constexpr std::size_t kSpecialDataSize = 12;
inline constexpr std::size_t kAliasBlockHdrSize = 16;
inline constexpr std::size_t kAliasBlockSlack = 4;  // the daemon's field length adds it
inline constexpr std::size_t kMaxAliasEntrySize = 16;

struct peer_grp_special_data_transfer_t {
  std::int32_t gs_length = 0;
  std::uint32_t gs_flag = 0;
  std::uint32_t gs_alias_ip = 0;
  bool operator==(const peer_grp_special_data_transfer_t&) const = default;
};

struct AliasBlock {
  std::uint32_t special_flag = PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY;
  std::uint32_t entry_size = 4;
  std::vector<std::string> entries;  // each entry_size bytes, as the group wrote them
  bool operator==(const AliasBlock&) const = default;
};

struct SubscriptionNotification {
  std::int32_t subscriber_token = 0;
  std::uint32_t subscription_type = 0;
  cohort_protocol_token group_protocol_token;
  std::int32_t ack_required = 0;

  std::optional<std::string> current_state;
  std::optional<std::vector<peer_grp_provider_t>> current_providers;
  std::optional<std::vector<peer_grp_provider_t>> changing_providers;
  std::optional<peer_grp_special_data_transfer_t> special_data;
  std::optional<std::vector<peer_grp_leave_info_t>> leave_info;
  std::optional<AliasBlock> current_aliases;
  std::optional<AliasBlock> changing_aliases;
  bool operator==(const SubscriptionNotification&) const = default;
};

void put_body(pgwire::Writer& w, const SubscriptionNotification& n);
// Reads the body after its type word; fields in any order, each at most once.
WireStatus get_body(pgwire::Reader& r, SubscriptionNotification& n);
