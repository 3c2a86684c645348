#include "pulsard/config/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/address_text.h"

adapter_info all_adapters[MAX_ADAPTER_ALIASES];

namespace {

constexpr const char* kVersion = "1.8.1.50";

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

std::string dotted(std::uint32_t addr) {
  return dotted_address(addr);
}

void ioctl_failed(const char* request) {
  print_error("get_adapter_information", 63, prog(), log_current_offset(), request, "");
}

}  // namespace

int mask_bits(std::uint32_t mask) {
  std::uint32_t m = ntohl(mask);
  int n = 1;
  for (; n < 32; ++n) {
    std::uint32_t ones = 0xFFFFFFFFu << n;
    if ((ones & m) != m) break;
  }
  return n - 1;
}

int get_adapter_information(const std::vector<nonip_adapter>& nonip) {
  std::memset(all_adapters, 0, sizeof all_adapters);
  // The list comes from getifaddrs: the same IPv4 entries SIOCGIFCONF gives (one per
  // address, under its label), without a buffer that a host with many addresses
  // outgrows, and each with its own mask, where SIOCGIFNETMASK asked by a name that
  // several addresses share answers the first one's. Its failure is reported as the
  // list request's (TS_IOCTL_ER, 63 "SIOCGIFCONF", 5).
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_IOCTL_ER, 1, fid, nullptr, {});
    print_error("get_adapter_information", 63, prog(), log_current_offset(), "SIOCGIFCONF", fid);
    return 5;
  }
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int i = 0;
  bool overflow = false;
  // The system's addresses are outside the daemon's hands: a host with more than the
  // table holds has the rest left out and said, rather than the daemon stopped, and
  // the room of the non-IP networks' adapters (the daemon's own, at most one a
  // network) is kept for them, so that those are never the ones left out.
  const int system_room = MAX_ADAPTER_ALIASES - static_cast<int>(std::min<std::size_t>(nonip.size(), MAX_ADAPTER_ALIASES));
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
    if (i >= system_room) {
      overflow = true;
      break;
    }
    adapter_info& e = all_adapters[i++];
    std::snprintf(e.name, sizeof e.name, "%s", a->ifa_name);
    e.alias_address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", e.name);
    if (sock >= 0 && ::ioctl(sock, SIOCGIFFLAGS, &r) == 0) {
      e.flags = static_cast<unsigned short>(r.ifr_flags);
      e.broadcast_capable = (r.ifr_flags & IFF_BROADCAST) ? Hb_True : Hb_False;
    } else {
      ioctl_failed("SIOCGIFFLAGS");
    }
    if (sock >= 0 && ::ioctl(sock, SIOCGIFADDR, &r) == 0)
      e.adapter_address = reinterpret_cast<sockaddr_in*>(&r.ifr_addr)->sin_addr.s_addr;
    else
      ioctl_failed("SIOCGIFADDR");
    if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET)
      e.subnet_mask = reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
    else
      ioctl_failed("SIOCGIFNETMASK");
    if (sock >= 0 && ::ioctl(sock, SIOCGIFMTU, &r) == 0)
      e.mtu_size = static_cast<std::uint32_t>(r.ifr_mtu);
    else
      ioctl_failed("SIOCGIFMTU");
  }
  freeifaddrs(list);
  if (sock >= 0) ::close(sock);
  for (const nonip_adapter& n : nonip) {
    if (i >= MAX_ADAPTER_ALIASES) {
      overflow = true;
      break;
    }
    adapter_info& e = all_adapters[i++];
    std::snprintf(e.name, sizeof e.name, "%s", n.name.c_str());
    e.alias_address = e.adapter_address = n.address;
    e.subnet_mask = htonl(0xFFFF0000u);
    e.mtu_size = 5000;
    e.broadcast_capable = Hb_False;
    e.flags = IFF_UP | IFF_RUNNING;
  }
  if (overflow)
    ccst_printf("get_adapter_information", "More than %d interface addresses; the rest are left out.\n",
                MAX_ADAPTER_ALIASES);
  pulsar_imsg(591, prog(), log_current_offset());
  for (int k = 0; k < i; ++k) {
    const adapter_info& e = all_adapters[k];
    pulsar_imsg(592, prog(), log_current_offset(), e.name, e.broadcast_capable ? "BROADCAST" : "NO BROADCAST",
                dotted(e.alias_address).c_str(), dotted(e.adapter_address).c_str(), dotted(e.subnet_mask).c_str());
  }
  return 0;
}

local_adapter_facts match_local_adapter(std::uint32_t address) {
  local_adapter_facts f;
  for (const adapter_info& e : all_adapters) {
    if (e.name[0] == '\0' || e.alias_address != address) continue;
    f.found = true;
    std::memcpy(f.name, e.name, sizeof f.name);
    f.subnet_mask = e.subnet_mask;
    f.broadcast_mask = ~e.subnet_mask;
    f.maskbits = mask_bits(e.subnet_mask);
    f.broadcast_supported = e.broadcast_capable == Hb_True;
    if (e.flags & IFF_UP) {
      f.is_down = false;
      f.is_quiesced = !(e.flags & IFF_RUNNING) && std::strncmp(e.name, "kdw", 3) == 0;
    } else {
      f.is_down = true;
      f.is_quiesced = false;
    }
    break;
  }
  return f;
}

void set_adapter_information_one_offset(adapter_match_target& t, int offset) {
  if (!t.adapter_control(offset)) return;
  std::uint32_t addr = t.adapter_address(offset);
  local_adapter_facts f = match_local_adapter(addr);
  if (!f.found && t.try_boot_to_service(offset)) {
    addr = t.adapter_address(offset);
    f = match_local_adapter(addr);
  }
  if (f.found) {
    t.apply(offset, f);
    pulsar_imsg(627, prog(), static_cast<long>(offset), dotted(addr).c_str(), dotted(f.subnet_mask).c_str(),
                static_cast<long>(f.maskbits));
    return;
  }
  if (!t.group_is_empty(offset))
    t.disable_adapter(offset);
  else
    t.clear_adapter_enabled(offset);
  t.set_adapter_not_configured(offset);
  pulsar_imsg(619, prog(), static_cast<long>(offset), static_cast<long>(offset));
}

void set_adapter_information(adapter_match_target& t) {
  for (int o = 0; o < 48; ++o) set_adapter_information_one_offset(t, o);
}

int is_service_addr_configured_in_adapter(const service_address_query& q, std::uint32_t& address) {
  std::string boot = dotted(q.boot_address);
  auto not_found = [&]() {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_MIGRATE_ER, 1, fid, nullptr, {});
    print_error("is_service_addr_configured_in_adapter", 230, prog(), static_cast<long>(q.offset), boot.c_str(), fid);
    return 0;
  };
  if (q.service_addresses.empty()) return not_found();
  for (const adapter_info& e : all_adapters) {
    if (e.name[0] == '\0') continue;
    for (std::uint32_t s : q.service_addresses) {
      if (e.alias_address != s) continue;
      if (std::strcmp(e.name, q.interface_name ? q.interface_name : "") != 0) continue;
      if ((s & q.subnet_mask) != (q.boot_address & q.subnet_mask)) continue;
      for (const service_address_query::other_offset& other : q.in_use_offset_addresses) {
        if (other.offset != q.offset && other.address == s) {
          print_error("is_service_addr_configured_in_adapter", 227, prog(), static_cast<long>(q.offset), boot.c_str(),
                      dotted(s).c_str(), static_cast<long>(other.offset), dotted(other.boot_address).c_str());
          return 0;
        }
      }
      address = s;
      pulsar_imsg(758, prog(), static_cast<long>(q.offset), boot.c_str(), dotted(s).c_str());
      return 1;
    }
  }
  return not_found();
}

const char* get_hardware_address_from(const char* arp_path, unsigned long* address) {
  static char result[96];
  std::FILE* f = std::fopen(arp_path, "re");
  if (f == nullptr) {
    std::snprintf(result, sizeof result, "Error opening %s", arp_path);
    return result;
  }
  std::string wanted = dotted(static_cast<std::uint32_t>(*address));
  char line[256];
  std::snprintf(result, sizeof result, "%s", "[arp entry not found]");
  while (std::fgets(line, sizeof line, f) != nullptr) {
    char ip[64], hw[64];
    unsigned type = 0, flags = 0;
    if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, hw) != 4) continue;
    if (wanted != ip) continue;
    if (flags & 0x2)
      std::snprintf(result, sizeof result, "[%s]", hw);
    else
      std::snprintf(result, sizeof result, "%s", "[incomplete entry]");
    break;
  }
  std::fclose(f);
  return result;
}

const char* get_hardware_address(unsigned long* address) { return get_hardware_address_from("/proc/net/arp", address); }
