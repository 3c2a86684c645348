// The operational state of a node's interface resources: an interface used
// for heartbeating (bit 0 of its heartbeat word) is online exactly when its
// address is in the domain's adapter membership; any other is online exactly
// when the kernel reports it up and running, and keeps its state when the
// kernel does not list it (or no listing is at hand). Pure functions; the
// caller holds the membership's mutex while it asks and applies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domainmgrd/netif/kernel_interface.h"
#include "domainmgrd/records/domain_records.h"

namespace dmg {

inline constexpr int kOpStateKeep = 0, kOpStateOnline = 1, kOpStateOffline = 2;

using MembershipTest = std::function<bool(const std::string& address)>;

// The state the resource of `record` (named `resourceName`) should have, or
// kOpStateKeep. `local` may be null (no listing).
int interfaceOpState(const NetIfInfo& record, const std::string& resourceName, const MembershipTest& inMembership,
                     const std::vector<KernelInterface>* local);

struct OpStateChange {
  kz_resource_handle_t rh;
  int state;
};

// A record's resource's name; none when the record has no resource.
using ResourceNameOf = std::function<std::optional<std::string>(const NetIfInfo& record)>;

// The states of every record's resource, in record order; records without a
// resource and those whose state is kept are left out. The kernel's listing
// `local` is node `localNodeId`'s: another node's interface that is not
// heartbeated keeps its state.
std::vector<OpStateChange> reEvaluateOpStates(const std::vector<NetIfInfo>& records, const ResourceNameOf& resourceName,
                                              const MembershipTest& inMembership,
                                              const std::vector<KernelInterface>* local, std::uint64_t localNodeId);

}  // namespace dmg
