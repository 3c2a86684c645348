// Which reliable-messaging ports the daemon routes payloads to.
//
// A routed payload is handed to a UDP port on another node (or this one); without a
// limit any local client, or any peer daemon, could aim it at any service. Only the
// ports named here are served. The list comes from "HB_DAEMON_ROUTING_PORTS" (port
// numbers or UDP service names, separated by commas or blanks); when that is not set,
// the UDP port of the monitoring daemon's peer service "tav" (when the services
// database knows it).
#pragma once

#include <cstdint>
#include <set>
#include <string>

class DaemonRoutingPolicy {
 public:
  DaemonRoutingPolicy() = default;
  explicit DaemonRoutingPolicy(std::set<std::uint16_t> ports) : ports_(std::move(ports)) {}

  // From the environment as described above; unknown names are left out.
  static DaemonRoutingPolicy from_environment();
  // Parses a list as the environment variable holds it.
  static DaemonRoutingPolicy from_list(const std::string& list);

  bool port_allowed(std::uint32_t port) const { return port <= 0xFFFF && ports_.count(static_cast<std::uint16_t>(port)) != 0; }
  const std::set<std::uint16_t>& ports() const { return ports_; }

 private:
  std::set<std::uint16_t> ports_;
};
