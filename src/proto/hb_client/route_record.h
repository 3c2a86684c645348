// The route of HB_ROUTE: 11 hop addresses, 44 bytes.
//   off    width  field    meaning                                order
//   4 i    4      hop[i]   the i-th hop's address, as held         network order
// The reply's value gives how many hops are used.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kMaxRouteHops = 11;
inline constexpr std::size_t kRouteRecordSize = 4 * kMaxRouteHops;  // 44

struct client_route_record {
  std::uint32_t hop[kMaxRouteHops] = {};
};
