// client_packet: a reply or notification to a local client, a 108-byte header and
// the body.
//
//  off  width  field                      meaning                               order
//   0   4      kind                       Hb_Client_Reply                       message order
//   4   8      leader_id                  group leader where the kind carries   identifier rule
//                                         a group, else {0, 0}
//  12   8      group_id                   group id, else {0, 0}                 identifier rule
//  20   4      group_status               Hb_Group_Status (for node kinds the   message order
//                                         node membership's), else 0
//  24   32     subscription_name          the notification's subscription,      bytes
//                                         NUL-terminated; empty in replies
//  56   4      value                      replies: a status or count;           message order
//                                         notifications: the body length
//  60   43     ffdc_id                    first-failure id where the kind       bytes
//                                         carries one, else zeros
// 103   1      padding                    zero
// 104   4      notification_sequence_no   0, or the number a critical client    message order
//                                         must acknowledge
// 108   n      message                    the body; n is the framing length minus 108
// Identifier rule: the address word as held (network order), then the instance word
// in message order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/client_kinds.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/types/hb_basic_types.h"

inline constexpr std::size_t kSubscriptionNameSize = 32;
inline constexpr std::size_t kFfdcIdSize = 43;

struct client_packet_header {
  std::int32_t kind = 0;
  GSid_t leader_id{};
  GSgid_t group_id{};
  std::int32_t group_status = 0;
  char subscription_name[kSubscriptionNameSize] = {};
  std::int32_t value = 0;
  char ffdc_id[kFfdcIdSize] = {};
  Hb_Seq_Num notification_sequence_no = 0;
};
