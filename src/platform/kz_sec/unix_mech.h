// The "unix" mechanism: local stream sockets, identity from the kernel.
//
// Client token data: u32 flags (bit 0 protect, big-endian), 32 random bytes.
// Server token data: 32 random bytes. Session key: SHA-1 of "kz-unix-session",
// the client's and the server's random bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_sec/context.h"

namespace kzsec {

inline constexpr std::size_t kUnixNonceSize = 32;

// Server, with ctx locked: 0 and the server's token data in out, or
// SEC_E_REFUSED (token not usable, no kernel credentials), SEC_E_SYSTEM.
int unix_server_receive(Context& ctx, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
// Client, with ctx locked: the first token's data.
int unix_client_start(Context& ctx, bool protect, std::vector<std::uint8_t>& data);
// Client, with ctx locked: completes the context from the server's data.
int unix_client_finish(Context& ctx, const std::vector<std::uint8_t>& data);

// n random bytes from the kernel; false when it gives none.
bool random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace kzsec
