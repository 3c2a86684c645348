// Bounds the client layer keeps so that no local client can stall or stop
// the daemon: how large a request may be, how much output may wait for a
// client that does not read, and how far a client's member tokens may reach.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/peer_grp/frame_header.h"

namespace supp_limits {
// A request body beyond this ends that client's connection.
inline constexpr std::uint32_t kMaxRequestBody = ::kMaxRequestBody;
// Output waiting for one client beyond either bound ends its connection: a
// client that stops reading is dropped, never waited for.
inline constexpr std::size_t kMaxQueuedOutputBytes = 16u * 1024 * 1024;
inline constexpr int kMaxQueuedOutputMessages = 20000;
// Member tokens index a client's member table; a token at or beyond this is
// refused like one beyond the table (the library hands out fewer).
inline constexpr int kMaxMemberToken = 8192;
// Descriptors kept for the daemon's own files and sockets: a connection that
// would take one of them is refused, so clients can never use them all up.
inline constexpr int kReservedDescriptors = 32;
// Below those, at most this many (and at most a quarter of the clients'
// descriptors) are kept for root's connections.
inline constexpr int kRootDescriptors = 64;
}  // namespace supp_limits
