// What a test's callbacks saw of a notification, copied out of the library's
// records (which live only while the callback runs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"

struct Seen {
  std::string kind;  // "n-phase", "approved", "rejected", "announcement", "subscription", "error", "domain", "ping"
  peer_grp_token_t token = -1;
  void* context = nullptr;
  std::int32_t protocol = -1;
  std::uint32_t bits = 0;  // summary code or subscription type
  std::int32_t rc = 0;
  peer_grp_provider_t proposer{0, 0};
  std::vector<peer_grp_provider_t> current, changing;
  bool has_changing = false;
  std::string state;
  bool has_state = false;
  std::vector<std::uint32_t> addresses;
  std::uint32_t quick_version = 0;
};

Seen seen_of(const peer_grp_protocol_notification_t& n);
Seen seen_of(const peer_grp_announcement_notification_t& n);
Seen seen_of(const peer_grp_subscription_notification_t& n);
Seen seen_of(const peer_grp_delayed_error_notification_t& n);
