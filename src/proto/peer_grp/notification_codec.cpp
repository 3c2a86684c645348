/*
 * Turns a notification into a whole frame and back. Encoding visits the variant, lets the matching
 * put_body append the body behind a blank header, then fills the header in. Decoding goes from the
 * type word to the matching alternative, built in place and filled by its get_body. The token
 * patch works on the encoded bytes, so a frame can get another token without being encoded again.
 */
#include "proto/peer_grp/notification.h"

#include <type_traits>

#include "proto/peer_grp/frame_header.h"

// A protocol notification carries its type in the value, as one struct serves wire types 3, 4 and
// 5; for the rest the C++ type decides. The final else takes whatever remains, so an alternative
// added to the variant needs its own branch or its header would say 9.
std::int32_t notification_type(const PeerGrpNotification& n) {
  return std::visit(
      [](const auto& v) -> std::int32_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ResponsivenessNotification>) return PEER_GRP_RESPONSIVENESS_NOTIFICATION;
        else if constexpr (std::is_same_v<T, DelayedErrorNotification>) return PEER_GRP_DELAYED_ERROR_NOTIFICATION;
        else if constexpr (std::is_same_v<T, ProtocolNotification>) return v.notification_type;
        else if constexpr (std::is_same_v<T, AnnouncementNotification>) return PEER_GRP_ANNOUNCEMENT_NOTIFICATION;
        else if constexpr (std::is_same_v<T, SubscriptionNotification>) return PEER_GRP_SUBSCRIPTION_NOTIFICATION;
        else if constexpr (std::is_same_v<T, FfdcNotification>) return PEER_GRP_NOTIFICATION_RESERVED_1;
        else if constexpr (std::is_same_v<T, InitialSetupNotification>) return PEER_GRP_NOTIFICATION_RESERVED_2;
        else if constexpr (std::is_same_v<T, AdapterInfoNotification>) return PEER_GRP_NOTIFICATION_RESERVED_3;
        else return PEER_GRP_DOMAIN_NOTIFICATION;
      },
      n);
}

std::vector<std::uint8_t> encode_notification_body(const PeerGrpNotification& n, pgwire::Order order) {
  std::vector<std::uint8_t> out;
  pgwire::Writer w(out, order);
  std::visit([&w](const auto& v) { put_body(w, v); }, n);
  return out;
}

std::vector<std::uint8_t> encode_notification(const PeerGrpNotification& n, pgwire::Order order) {
  std::vector<std::uint8_t> out;
  encode_notification_into(n, order, out);
  return out;
}

void encode_notification_into(const PeerGrpNotification& n, pgwire::Order order, std::vector<std::uint8_t>& out) {
  // Most frames are short: one allocation up front rather than one per doubling.
  constexpr std::size_t kTypicalFrame = 256;
  bool small = std::holds_alternative<InitialSetupNotification>(n);
  std::size_t header = small ? kSmallMsgHdrSize : kMsgHdrSize;
  if (out.capacity() < kTypicalFrame) out.reserve(kTypicalFrame);
  // Drops the old frame but keeps its storage, and holds room for the header, whose length is
  // known only after the body is written.
  out.assign(header, 0);
  pgwire::Writer w(out, order);
  std::visit([&w](const auto& v) { put_body(w, v); }, n);
  // The length covers the body with its type word but not the header: a responsiveness frame is 40
  // bytes and says 32.
  cohort_msg_hdr h{static_cast<std::uint16_t>(notification_type(n)), static_cast<std::uint32_t>(out.size() - header)};
  if (small) encode_small_msg_hdr(h, order, out.data());
  else encode_msg_hdr(h, order, out.data());
}

bool patch_notification_token(std::vector<std::uint8_t>& frame, std::int32_t token, pgwire::Order order) {
  // The token follows the 8-byte header and the 4-byte type word, at offset 12, so a frame needs
  // 16 bytes.
  constexpr std::size_t kTokenOffset = kMsgHdrSize + 4;
  if (frame.size() < kTokenOffset + 4) return false;
  // The order must be the one the frame was encoded in, or the type will not be recognised.
  switch (pgwire::load_u16(frame.data(), order)) {
    case PEER_GRP_N_PHASE_NOTIFICATION:
    case PEER_GRP_APPROVED_NOTIFICATION:
    case PEER_GRP_REJECTED_NOTIFICATION:
    case PEER_GRP_ANNOUNCEMENT_NOTIFICATION:
      pgwire::store_u32(frame.data() + kTokenOffset, static_cast<std::uint32_t>(token), order);
      return true;
    default:
      return false;
  }
}

WireStatus decode_notification(std::uint16_t frame_type, const std::uint8_t* body, std::size_t n, pgwire::Order order,
                               PeerGrpNotification& out) {
  pgwire::Reader r(body, n, order);
  std::int32_t type = r.i32();
  if (!r.ok()) return WireStatus::kShort;
  // The 16-bit frame type is widened, so a negative body type never matches.
  if (type != frame_type) return WireStatus::kBadType;
  switch (type) {
    // emplace starts from a fresh value, so no field survives from an earlier decode. It also
    // means out is replaced even when the body then fails; the errors returned above leave it
    // untouched.
    case PEER_GRP_RESPONSIVENESS_NOTIFICATION: return get_body(r, out.emplace<ResponsivenessNotification>());
    case PEER_GRP_DELAYED_ERROR_NOTIFICATION: return get_body(r, out.emplace<DelayedErrorNotification>());
    case PEER_GRP_N_PHASE_NOTIFICATION:
    case PEER_GRP_APPROVED_NOTIFICATION:
    case PEER_GRP_REJECTED_NOTIFICATION: {
      auto& p = out.emplace<ProtocolNotification>();
      WireStatus s = get_body(r, p);
      // Set here because the type word was consumed before get_body ran.
      p.notification_type = type;
      return s;
    }
    case PEER_GRP_ANNOUNCEMENT_NOTIFICATION: return get_body(r, out.emplace<AnnouncementNotification>());
    case PEER_GRP_SUBSCRIPTION_NOTIFICATION: return get_body(r, out.emplace<SubscriptionNotification>());
    case PEER_GRP_NOTIFICATION_RESERVED_1: return get_body(r, out.emplace<FfdcNotification>());
    case PEER_GRP_NOTIFICATION_RESERVED_2: return get_body(r, out.emplace<InitialSetupNotification>());
    case PEER_GRP_NOTIFICATION_RESERVED_3: return get_body(r, out.emplace<AdapterInfoNotification>());
    case PEER_GRP_DOMAIN_NOTIFICATION: return get_body(r, out.emplace<DomainEventNotification>());
    default: return WireStatus::kBadType;
  }
}
