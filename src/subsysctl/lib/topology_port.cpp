/*
 * Passes a port inside the daemon's range through with an empty note, and answers anything else,
 * including empty or non-numeric text, with the default port and a note.
 */
#include "subsysctl/lib/topology_port.h"

namespace subsysctl {

TopologyPort topology_daemon_port(const std::string& domainPort) {
  TopologyPort r;
  // The nine-digit cap keeps std::stol from overflowing even a 32-bit long. "12347" parses but is
  // out of range, so hbSocket becomes "4890".
  bool digits = !domainPort.empty() && domainPort.size() <= 9 &&
                domainPort.find_first_not_of("0123456789") == std::string::npos;
  long v = digits ? std::stol(domainPort) : -1;
  if (v >= kTopologyPortMin && v <= kTopologyPortMax) {
    r.hbSocket = std::to_string(v);
    return r;
  }
  r.hbSocket = std::to_string(kTopologyPortDefault);
  r.note = "the domain's topology port " + (digits ? std::to_string(v) : "\"" + domainPort.substr(0, 32) + "\"") +
           " is outside the topology daemon's ports " + std::to_string(kTopologyPortMin) + " - " +
           std::to_string(kTopologyPortMax) + "; the daemon uses port " + std::to_string(kTopologyPortDefault);
  return r;
}

}  // namespace subsysctl
