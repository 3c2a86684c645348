// The library's table of memberships, indexed by the token the library
// chose for each: a provider (joining or joined) or a subscriber.
//
// Tokens are slots. A freed slot goes to the back of a free list and is
// handed out again only once more than kQuarantine slots are free, so a
// notification that was on its way for an ended membership does not reach a
// new one. Not thread-safe: the session's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"
#include "proto/peer_grp/protocol_notification.h"

struct Membership {
  enum class Kind { kProvider, kSubscriber };
  Kind kind = Kind::kProvider;
  bool joined = false;  // provider: its join was approved
  std::uint64_t serial = 0;  // tells apart memberships that reused a token
  peer_grp_provider_t self;  // provider: this process's provider in the group
  std::string group_name;
  std::uint32_t subscription_control = 0;
  void* context = nullptr;

  peer_grp_protocol_callback_t n_phase_cb = nullptr;
  peer_grp_protocol_callback_t approved_cb = nullptr;
  peer_grp_protocol_callback_t rejected_cb = nullptr;
  peer_grp_announcement_callback_t announcement_cb = nullptr;
  peer_grp_subscription_callback_t subscription_cb = nullptr;

  // The group's protocol token as this membership last saw it.
  cohort_protocol_token last_token;
  // An n-phase notification was read and its protocol has not ended yet.
  bool protocol_running = false;
  // The token of the n-phase notification delivered and not yet voted on.
  std::optional<cohort_protocol_token> vote_owed;
  // The running protocol's last notification with its fields filled in, for
  // the fields the next notification takes from it.
  std::optional<ProtocolNotification> cached;
};

class MembershipTable {
 public:
  static constexpr std::size_t kQuarantine = 8;
  // The most memberships one process holds at once.
  static constexpr std::size_t kMaxMemberships = 4096;

  // A new membership in a free slot; none when the table is full.
  std::optional<peer_grp_token_t> add(Membership m);
  Membership* find(peer_grp_token_t token);
  // Frees the slot; nothing for a token that names no membership.
  void remove(peer_grp_token_t token);
  // Every live token, in slot order.
  std::vector<peer_grp_token_t> tokens() const;
  std::size_t size() const;
  void clear();

 private:
  std::vector<std::optional<Membership>> slots_;
  std::deque<peer_grp_token_t> free_;
  std::uint64_t next_serial_ = 1;
};
