#include "platform/peer_grp/membership_table.h"

std::optional<peer_grp_token_t> MembershipTable::add(Membership m) {
  peer_grp_token_t token;
  if (free_.size() > kQuarantine) {
    token = free_.front();
    free_.pop_front();
  } else if (slots_.size() < kMaxMemberships) {
    token = static_cast<peer_grp_token_t>(slots_.size());
    slots_.emplace_back();
  } else if (!free_.empty()) {
    // Full: a quarantined slot is better than refusing.
    token = free_.front();
    free_.pop_front();
  } else {
    return std::nullopt;
  }
  m.serial = next_serial_++;
  slots_[static_cast<std::size_t>(token)] = std::move(m);
  return token;
}

Membership* MembershipTable::find(peer_grp_token_t token) {
  if (token < 0 || static_cast<std::size_t>(token) >= slots_.size()) return nullptr;
  auto& s = slots_[static_cast<std::size_t>(token)];
  return s ? &*s : nullptr;
}

void MembershipTable::remove(peer_grp_token_t token) {
  if (!find(token)) return;
  slots_[static_cast<std::size_t>(token)].reset();
  free_.push_back(token);
}

std::vector<peer_grp_token_t> MembershipTable::tokens() const {
  std::vector<peer_grp_token_t> out;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i]) out.push_back(static_cast<peer_grp_token_t>(i));
  return out;
}

std::size_t MembershipTable::size() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.has_value();
  return n;
}

void MembershipTable::clear() {
  slots_.clear();
  free_.clear();
}
