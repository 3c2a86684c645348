// The records the topology configuration works on: network interfaces of the
// domain's nodes and communication groups, with the change marks the
// versioned-update writers read (low three bits exactly 1 add, 2 delete,
// 4 change; 8 an explicit group assignment / a group kept for a
// non-heartbeating interface; bit 31 a working mark) and the heartbeat word
// (bit 0 heartbeating requested, 28 slave of a bonded interface, 29 not
// assigned automatically, 30 excluded from heartbeating).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace dmg {

inline constexpr std::uint32_t kMarkAdd = 1, kMarkDelete = 2, kMarkChange = 4, kMarkExplicit = 8;
inline constexpr std::uint32_t kMarkProcessed = 0x80000000u;
inline constexpr std::uint32_t kHbRequested = 1u, kHbBondSlave = 1u << 28, kHbNoAuto = 1u << 29,
                               kHbExcluded = 1u << 30;

struct NetIfInfo {
  std::string name;
  std::uint32_t flags = 0;
  kz_resource_handle_t rh{};
  std::uint64_t nodeId = 0;
  std::uint32_t variety = 1;  // 2: point-to-point
  std::string ipAddr, subnetMask, subnetId, dstAddr, deviceName, commGroup;
  std::uint32_t heartbeatActive = 0;
  std::uint32_t adapterType = 0;
  std::int32_t adapterLID = -1;
  std::uint32_t adapterNetworkID = 0;
  bool marked(std::uint32_t m) const { return (flags & 7u) == m; }
  bool deleted() const { return (flags & 7u) == kMarkDelete; }
};

struct CGInfo {
  std::string name;
  std::uint32_t flags = 0;
  kz_resource_handle_t rh{};
  std::uint32_t sensitivity = 4, period = 1, useBroadcast = 1, useSourceRouting = 1;
  std::string nimPath, nimParameters;
  std::uint32_t priority = 1;
  std::vector<std::size_t> members;  // indexes into the interface list
};

struct NORQParamsInfo {
  std::int32_t tsLogSize = -1;
  std::int32_t tsFixedPriority = -1;
  std::uint32_t tsPinnedRegions = 0;
  std::int32_t gsLogSize = -1;
  std::int32_t gsMaxDirSize = -1;
};

}  // namespace dmg
