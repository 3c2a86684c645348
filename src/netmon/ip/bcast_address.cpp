#include "netmon/ip/bcast_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_log.h"

namespace {

constexpr int kIfconfBytes = 65536;
constexpr int kMaxEntries = 2048;

std::uint32_t addr_of(const sockaddr& a) { return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr; }

}  // namespace

bool is_valid_netmask(std::uint32_t mask_network_order) {
  std::uint32_t m = ntohl(mask_network_order);
  return (m | (m - 1)) == 0xFFFFFFFFu;
}

bool get_bcast_address(int socket, const sockaddr_in& unicast, sockaddr_in& broadcast, bool& inconsistent) {
  inconsistent = false;
  std::vector<char> buffer(kIfconfBytes, 0);
  ifconf conf{};
  conf.ifc_len = kIfconfBytes;
  conf.ifc_buf = buffer.data();
  if (ioctl(socket, SIOCGIFCONF, &conf) != 0) {
    nim_logf(1, "Error in ioctl SIOCGIFCONF: %s\n", std::strerror(errno));
    return false;
  }
  int entries = std::min<int>(conf.ifc_len / static_cast<int>(sizeof(ifreq)), kMaxEntries);
  const ifreq* found = nullptr;
  for (int i = 0; i < entries; ++i) {
    const ifreq* e = reinterpret_cast<const ifreq*>(buffer.data()) + i;
    if (e->ifr_addr.sa_family != AF_INET) continue;
    nim_logf(4, "get_bcast_address: examining %.16s.\n", e->ifr_name);
    if (addr_of(e->ifr_addr) == unicast.sin_addr.s_addr) {
      found = e;
      break;
    }
  }
  if (found == nullptr) return false;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, found->ifr_name, IFNAMSIZ);
  if (ioctl(socket, SIOCGIFFLAGS, &ifr) != 0) {
    nim_logf(1, "Error in ioctl SIOCGIFFLAGS: %s\n", std::strerror(errno));
    return false;
  }
  if ((ifr.ifr_flags & IFF_BROADCAST) == 0) return false;
  if (ioctl(socket, SIOCGIFNETMASK, &ifr) != 0) {
    nim_logf(1, "Error in ioctl SIOCGIFNETMASK: %s\n", std::strerror(errno));
    return false;
  }
  std::uint32_t mask = addr_of(ifr.ifr_netmask);
  broadcast = unicast;
  broadcast.sin_addr.s_addr = unicast.sin_addr.s_addr | ~mask;
  nim_logf(2, "Adapter has broadcast capability. Address %s.\n", nim_ipv4_string(broadcast.sin_addr.s_addr).c_str());
  ifreq base{};
  std::memcpy(base.ifr_name, found->ifr_name, IFNAMSIZ);
  bool have_base = ioctl(socket, SIOCGIFADDR, &base) == 0;
  if (have_base)
    nim_logf(2, "get_bcast_address: Base addr %s.\n", nim_ipv4_string(addr_of(base.ifr_addr)).c_str());
  else
    nim_logf(1, "Error in ioctl SIOCGIFADDR: %s\n", std::strerror(errno));
  ifreq brd{};
  std::memcpy(brd.ifr_name, found->ifr_name, IFNAMSIZ);
  bool have_brd = ioctl(socket, SIOCGIFBRDADDR, &brd) == 0;
  if (!have_brd) nim_logf(1, "Error in ioctl SIOCGIFBRDADDR: %s\n", std::strerror(errno));
  if (have_base && have_brd && addr_of(base.ifr_addr) == unicast.sin_addr.s_addr &&
      addr_of(brd.ifr_broadaddr) != broadcast.sin_addr.s_addr) {
    nim_logf(1, "get_bcast_address: Computed bcast %s Real bcast addr %s.\n",
             nim_ipv4_string(broadcast.sin_addr.s_addr).c_str(), nim_ipv4_string(addr_of(brd.ifr_broadaddr)).c_str());
    inconsistent = true;
  }
  if (!is_valid_netmask(mask)) {
    nim_logf(1, "get_bcast_address: invalid subnet mask %s.\n", nim_ipv4_string(mask).c_str());
    inconsistent = true;
  }
  return true;
}

std::string interface_of_address(std::uint32_t address_network_order) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string name;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (addr_of(*i->ifa_addr) != address_network_order) continue;
    name = i->ifa_name;
    if (std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    break;
  }
  freeifaddrs(list);
  return name;
}
