#include "pulsard/connectivity/daemon_routing_policy.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>

DaemonRoutingPolicy DaemonRoutingPolicy::from_list(const std::string& list) {
  std::set<std::uint16_t> ports;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < list.size() && list[j] != ',' && list[j] != ' ' && list[j] != '\t') ++j;
    if (j > i) {
      const std::string word = list.substr(i, j - i);
      char* end = nullptr;
      const long v = std::strtol(word.c_str(), &end, 10);
      if (end != nullptr && *end == '\0') {
        if (v > 0 && v <= 0xFFFF) ports.insert(static_cast<std::uint16_t>(v));
      } else {
        servent result{};
        servent* found = nullptr;
        char buf[1024];
        if (getservbyname_r(word.c_str(), "udp", &result, buf, sizeof buf, &found) == 0 && found != nullptr)
          ports.insert(ntohs(static_cast<std::uint16_t>(found->s_port)));
      }
    }
    i = j;
  }
  return DaemonRoutingPolicy(std::move(ports));
}

DaemonRoutingPolicy DaemonRoutingPolicy::from_environment() {
  const char* v = std::getenv("HB_DAEMON_ROUTING_PORTS");
  return from_list(v != nullptr ? v : "tav");
}
