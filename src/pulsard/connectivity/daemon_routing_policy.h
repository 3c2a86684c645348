// Which reliable-messaging port the daemon routes payloads to.
//
// A routed payload is handed to a UDP port on another node (or this one); without a
// limit any local client, or any peer daemon, could aim it at any service. Only the
// messaging library's port is served: the UDP port of the service "tav" in the
// services database. Without that entry nothing can be routed, and the daemon says
// so once at start-up.
#pragma once

#include <cstdint>
#include <set>

class DaemonRoutingPolicy {
 public:
  DaemonRoutingPolicy() = default;
  explicit DaemonRoutingPolicy(std::set<std::uint16_t> ports) : ports_(std::move(ports)) {}

  // The port of "tav"/udp; empty when the services database has no such entry.
  static DaemonRoutingPolicy from_services();

  bool port_allowed(std::uint32_t port) const { return port <= 0xFFFF && ports_.count(static_cast<std::uint16_t>(port)) != 0; }
  const std::set<std::uint16_t>& ports() const { return ports_; }

 private:
  std::set<std::uint16_t> ports_;
};
