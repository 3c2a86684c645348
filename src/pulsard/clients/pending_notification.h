// A notification prepared for one subscription and not yet sent.
//
// Built by the notification builders, sent and forgotten by send_all_notifications.
// The body is kept decoded (a member list, a node list or ready bytes) so that
// several events can be folded into one notification before it goes out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "proto/hb_client/client_packet.h"
#include "proto/hb_client/node_list_record.h"
#include "hb_common/types/gsid_array.h"

struct PendingNotification {
  enum class Body { kNone, kMembers, kNodes, kBytes };

  client_packet_header header;  // value is set to the body length when it is sent
  Body body = Body::kNone;
  std::unique_ptr<GSid_array> members;
  std::unique_ptr<Hb_Node_List> nodes;
  std::vector<std::uint8_t> bytes;
};

// The whole record (header and body), value set to the body length. Main thread.
std::vector<std::uint8_t> encode_notification(const PendingNotification& n);
