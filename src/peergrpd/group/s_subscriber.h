// What the group record needs of a local subscription, which the client
// layer's subscriber implements (a non-voting member with subscription bits
// that turns group notices into subscription notifications).
#pragma once

#include <cstdint>

#include "peergrpd/group/sv_supp_member.h"

class SSubscriber : public SVSuppMember {
 public:
  using SVSuppMember::SVSuppMember;
  // The subscription request bits (PEER_GRP_SUBSCRIBE_PERSISTENCE marks a
  // persistent subscription).
  virtual std::uint32_t GetSubscriptions() const = 0;
};
