// Kernel listings and interface rows as the harvest tests write them.
#pragma once

#include <arpa/inet.h>

#include <cctype>
#include <string>

#include "domainmgrd/netif/harvest_reconcile.h"

namespace harvesttest {

using namespace dmg;

inline constexpr std::uint64_t kNode = 0x7a00000000000001ull;
inline constexpr int kUpRun = kIffUp | kIffRunning;

inline HarvestRules rules() {
  HarvestRules r;
  r.nodeId = kNode;
  r.computeSubnetId = [](const char* a, const char* m, std::string* out) {
    in_addr x{}, y{};
    if (inet_pton(AF_INET, a, &x) != 1 || inet_pton(AF_INET, m, &y) != 1) return -1;
    x.s_addr &= y.s_addr;
    char b[16];
    *out = inet_ntop(AF_INET, &x, b, sizeof b);
    return 0;
  };
  // A digit must follow the prefix: dummy0 is virtual, dummy and dummyx are not.
  r.isVirtual = [](const std::string& n) { return n.rfind("dummy", 0) == 0 && n.size() > 5 && std::isdigit(n[5]); };
  r.isSwitchInterface = [](const std::string& n) { return n.rfind("sn", 0) == 0; };
  return r;
}

inline KernelInterface kif(const char* name, const char* ip, int flags = kUpRun, const char* mask = "255.255.255.0",
                           const char* dst = "") {
  KernelInterface k;
  k.name = name;
  k.ipaddr = ip;
  k.netmask = mask;
  k.dstaddr = dst;
  k.flags = flags;
  return k;
}

inline kz_resource_handle_t handle(std::uint32_t n) {
  kz_resource_handle_t h{};
  h.id1 = 0x100;
  h.id2 = n;
  return h;
}

// The subnet is stored as given and not computed from the address, so a test can write one that
// does not match. The mask is fixed at 255.255.255.0.
inline NetIfInfo row(const char* name, const char* ip, const char* subnet, std::uint32_t h, std::uint32_t hb = 0,
                     const char* group = "") {
  NetIfInfo i;
  i.name = name;
  i.ipAddr = ip;
  i.subnetMask = "255.255.255.0";
  i.subnetId = subnet;
  i.rh = handle(h);
  i.nodeId = kNode;
  i.heartbeatActive = hb;
  i.commGroup = group;
  return i;
}

}  // namespace harvesttest
