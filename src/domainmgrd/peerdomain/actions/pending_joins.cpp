/*
 * Turns a client identity into a "root@host" key and keeps a mutex-guarded list of such keys with
 * their times; expired entries leave the list only when note() runs, so allows() tests the age
 * itself.
 */
#include "domainmgrd/peerdomain/actions/pending_joins.h"

#include <algorithm>

namespace dmg {

std::string remote_root_of(const rmp::ClientIdentity* id) {
  if (!id || (id->flags & (rmp::kIdentityKernelCreds | rmp::kIdentityFromPeer))) return "";
  std::size_t at = id->network.find('@');
  // "root@n1" passes; "root@", "@n1" and "rooter@n1" give the empty string, which note() ignores
  // and allows() refuses.
  if (at == std::string::npos || id->network.compare(0, at, "root") != 0 || at + 1 == id->network.size()) return "";
  return id->network;
}

void PendingJoins::note(const std::string& caller, const std::string& domain, Clock::time_point now) {
  if (caller.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  // Dropping the same pair first makes a repeated harvest renew its time instead of taking a
  // second slot.
  std::erase_if(entries_, [&](const Entry& e) {
    return (e.caller == caller && e.domain == domain) || now - e.at > kPendingJoinWindow;
  });
  if (entries_.size() >= kMaxPendingJoins)
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.at < b.at; }));
  entries_.push_back({caller, domain, now});
}

bool PendingJoins::allows(const std::string& caller, Clock::time_point now) const {
  if (caller.empty()) return false;
  std::lock_guard<std::mutex> g(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.caller == caller && now >= e.at && now - e.at <= kPendingJoinWindow;
  });
}

PendingJoins& pending_joins() {
  static PendingJoins p;
  return p;
}

}  // namespace dmg
