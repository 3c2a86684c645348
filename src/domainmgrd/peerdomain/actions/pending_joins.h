// Who is bringing this node into a domain it is not in yet: the root user of
// a trusted host that harvested it for a creation, or for an addition of this
// node. While that runs (the window below after the last harvest), this node
// runs the connectivity test ("TestNetConnectivity") for that caller, as it
// does for a member of its domain: a domain over routed subnets forms only
// when every node pings the others' subnets on the creator's behalf, before
// any of them holds the domain's configuration.
//
// Callers are named as the monitoring daemon authenticated them ("root@host");
// at most kMaxPendingJoins are kept (the oldest goes first). Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "proto/rm_stream/client_identity.h"

namespace dmg {

inline constexpr std::size_t kMaxPendingJoins = 32;
inline constexpr std::chrono::seconds kPendingJoinWindow{600};

// "root@host" when the identity is the authenticated root user of another
// host (no kernel credentials of this node), else "".
std::string remote_root_of(const rmp::ClientIdentity* id);

class PendingJoins {
 public:
  using Clock = std::chrono::steady_clock;
  // `caller` ("root@host") harvested this node for `domain` at `now`.
  void note(const std::string& caller, const std::string& domain, Clock::time_point now = Clock::now());
  // Whether `caller` harvested this node within the window before `now`.
  bool allows(const std::string& caller, Clock::time_point now = Clock::now()) const;

 private:
  struct Entry {
    std::string caller, domain;
    Clock::time_point at;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// The daemon's one record.
PendingJoins& pending_joins();

}  // namespace dmg
