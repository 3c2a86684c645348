#include "pulsard/connectivity/daemon_routing_policy.h"

#include <arpa/inet.h>
#include <netdb.h>

DaemonRoutingPolicy DaemonRoutingPolicy::from_services() {
  std::set<std::uint16_t> ports;
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r("tav", "udp", &result, buf, sizeof buf, &found) == 0 && found != nullptr)
    ports.insert(ntohs(static_cast<std::uint16_t>(found->s_port)));
  return DaemonRoutingPolicy(std::move(ports));
}
