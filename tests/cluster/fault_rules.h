// The nftables ruleset that enacts one node's network faults, as text for `nft -f`.
#pragma once

#include <string>
#include <vector>

namespace cluster {

// The faults in force on one node.
struct NodeFaults {
  bool cut_all = false;                // no traffic on any network
  std::vector<bool> cut_network;       // per network: no traffic on that interface
  std::vector<std::string> blocked;    // peer addresses this node neither hears nor reaches
  bool any() const;
};

// Name of the table the harness owns in every node namespace.
inline constexpr const char* kFaultTable = "hx_fault";

// Replaces the node's fault table atomically with one that enacts `faults` on
// `interfaces` (index = network); no faults removes the table. With
// `egress_hook` the drops sit at the device's ingress and egress hooks, so a
// sender sees success and the packet vanishes, as on a cut cable; without it
// (older kernels) they sit at the input and output hooks and local senders get
// EPERM.
std::string fault_ruleset(const NodeFaults& faults, const std::vector<std::string>& interfaces,
                          bool egress_hook);

// A ruleset that only tests whether `device` accepts an egress chain.
std::string egress_probe_ruleset(const std::string& device);

}  // namespace cluster
