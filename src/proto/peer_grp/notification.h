// Any notification of the client protocol, and the framing of a whole one.
// Layouts: notification_bodies.h, protocol_notification.h,
// subscription_notification.h. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "proto/peer_grp/notification_bodies.h"
#include "proto/peer_grp/protocol_notification.h"
#include "proto/peer_grp/subscription_notification.h"
#include "proto/peer_grp/wire_order.h"
#include "proto/peer_grp/wire_status.h"

using PeerGrpNotification =
    std::variant<ResponsivenessNotification, DelayedErrorNotification, ProtocolNotification, AnnouncementNotification,
                 SubscriptionNotification, FfdcNotification, InitialSetupNotification, AdapterInfoNotification,
                 DomainEventNotification>;

// The wire notification type of a notification.
std::int32_t notification_type(const PeerGrpNotification& n);

// The body alone, and the whole frame (the init reply with the 4-byte
// header, every other notification with the 8-byte header).
std::vector<std::uint8_t> encode_notification_body(const PeerGrpNotification& n, pgwire::Order order);
std::vector<std::uint8_t> encode_notification(const PeerGrpNotification& n, pgwire::Order order);
// The whole frame into out, replacing what it held; its storage is reused,
// so a buffer kept for the next frame costs no allocation.
void encode_notification_into(const PeerGrpNotification& n, pgwire::Order order, std::vector<std::uint8_t>& out);

// Rewrites the receiving member's token in a whole frame of a protocol or an
// announcement notification (both carry it right after the type word), as
// encoding the notification with that token would. Any other frame is left
// alone and gives false.
bool patch_notification_token(std::vector<std::uint8_t>& frame, std::int32_t token, pgwire::Order order);

// Decodes a notification body framed with the given header type. The body's
// type word must repeat it. Query (1), merge (8) and the delta adapter
// notification (102) have no layout and give kBadType, as do unknown types.
WireStatus decode_notification(std::uint16_t frame_type, const std::uint8_t* body, std::size_t n, pgwire::Order order,
                               PeerGrpNotification& out);
