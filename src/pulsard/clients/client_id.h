// ClientId: how the daemon's other code names a connected client.
//
// A number from the client monitor's table, never a pointer: a reply that comes
// later (a configure-adapter retry, a granted grace) names the client by its id, and
// an id whose client has gone is simply not found. Ids are never reused; 0 is none.
#pragma once

#include <cstdint>

using ClientId = std::uint64_t;
inline constexpr ClientId kNoClient = 0;
