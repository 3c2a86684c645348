// The "host" mechanism: host-based credentials of the authentication daemon
// for TCP clients.
//
// The authentication daemon's client request API (acquire credentials for a
// service on a host, check credentials presented) is not available to this
// library yet, so until it is a client presents no credentials and a server
// refuses every host token (SEC_E_REFUSED): a TCP client is never let in
// without a checked identity.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_sec/context.h"

namespace kzsec {

// Server, with ctx locked: 0 with an identity and key, or SEC_E_REFUSED.
int host_server_receive(Context& ctx, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
// Client, with ctx locked: the first token's data.
int host_client_start(Context& ctx, std::vector<std::uint8_t>& data);
int host_client_finish(Context& ctx, const std::vector<std::uint8_t>& data);

}  // namespace kzsec
