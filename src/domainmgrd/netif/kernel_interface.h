// One IPv4 interface of this node as the kernel lists it: the seam between
// the harvest and the kernel's interface listing (the caller fills these
// from the listing; tests from tables).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmg {

// Kernel interface flags the harvest reads.
inline constexpr int kIffUp = 0x1, kIffLoopback = 0x8, kIffPointToPoint = 0x10, kIffRunning = 0x40,
                     kIffSlave = 0x800;

struct KernelInterface {
  std::string name;
  std::string ipaddr, netmask;
  std::string dstaddr;     // a point-to-point interface's peer; else empty
  std::string deviceName;  // empty: none
  int flags = 0;           // IFF_*
  std::uint32_t adapterType = 0;
  std::int32_t adapterLID = -1;  // -1: no switch adapter
  std::uint32_t adapterNetworkID = 0;

  bool upAndRunning() const { return (flags & kIffUp) && (flags & kIffRunning); }
};

// Whether two listings describe the same interfaces with the same values,
// in whatever order (interfaces are matched by name).
bool sameInterfaces(const std::vector<KernelInterface>& a, const std::vector<KernelInterface>& b);

}  // namespace dmg
