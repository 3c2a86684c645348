/*
 * Writes nftables text that drops a node's traffic according to its faults. The text first removes
 * the harness's table in both families, then, if there are faults, adds one table with an incoming
 * and an outgoing chain, per device or for the whole node. A cut interface drops everything;
 * blocked peers are matched by source on the way in and by destination on the way out.
 */
#include "cluster/fault_rules.h"

#include <sstream>

namespace cluster {
namespace {

std::string address_set(const std::vector<std::string>& addresses) {
  std::string s = "{ ";
  for (size_t i = 0; i < addresses.size(); ++i) s += (i ? ", " : "") + addresses[i];
  return s + " }";
}

// "table X; delete table X; table X {...}" replaces the table in one transaction
// whether or not it existed before.
void open_replace(std::ostringstream& out, const char* family) {
  out << "table " << family << " " << kFaultTable << "\n"
      << "delete table " << family << " " << kFaultTable << "\n";
}

}  // namespace

bool NodeFaults::any() const {
  // A list of networks that are all false counts as no fault.
  if (cut_all || !blocked.empty()) return true;
  for (bool c : cut_network)
    if (c) return true;
  return false;
}

std::string fault_ruleset(const NodeFaults& faults, const std::vector<std::string>& interfaces,
                          bool egress_hook) {
  std::ostringstream out;
  const char* family = egress_hook ? "netdev" : "inet";
  // Both families are cleared so a change of mode never leaves old drops behind.
  open_replace(out, "netdev");
  open_replace(out, "inet");
  // Ending here leaves just the removals, which is how healing clears a node.
  if (!faults.any()) return out.str();

  const std::string peers = address_set(faults.blocked);
  out << "table " << family << " " << kFaultTable << " {\n";
  if (egress_hook) {
    for (size_t n = 0; n < interfaces.size(); ++n) {
      const std::string& dev = interfaces[n];
      // A cut_network shorter than the interface list means the remaining ones are not cut.
      bool cut = faults.cut_all || (n < faults.cut_network.size() && faults.cut_network[n]);
      for (const char* hook : {"ingress", "egress"}) {
        out << "  chain " << hook << "_" << dev << " {\n"
            << "    type filter hook " << hook << " device \"" << dev
            << "\" priority -500; policy accept;\n";
        // The plain drop makes a peer rule needless in this chain.
        if (cut) out << "    drop\n";
        else if (!faults.blocked.empty())
          out << "    ip " << (hook[0] == 'i' ? "saddr " : "daddr ") << peers << " drop\n";
        out << "  }\n";
      }
    }
  } else {
    for (const char* hook : {"input", "output"}) {
      // The first letter tells the direction: 'i' for input and ingress.
      const char* dir = hook[0] == 'i' ? "iifname" : "oifname";
      out << "  chain " << hook << " {\n"
          << "    type filter hook " << hook << " priority -500; policy accept;\n";
      for (size_t n = 0; n < interfaces.size(); ++n) {
        bool cut = faults.cut_all || (n < faults.cut_network.size() && faults.cut_network[n]);
        if (cut) out << "    " << dir << " \"" << interfaces[n] << "\" drop\n";
      }
      if (!faults.blocked.empty())
        out << "    ip " << (hook[0] == 'i' ? "saddr " : "daddr ") << peers << " drop\n";
      out << "  }\n";
    }
  }
  out << "}\n";
  return out.str();
}

// The table is added and deleted in the same text, so success shows that the hook is accepted and
// leaves no table behind.
std::string egress_probe_ruleset(const std::string& device) {
  std::ostringstream out;
  out << "table netdev hx_probe {\n"
      << "  chain egress_probe { type filter hook egress device \"" << device
      << "\" priority 0; policy accept; }\n"
      << "}\n"
      << "delete table netdev hx_probe\n";
  return out.str();
}

}  // namespace cluster
