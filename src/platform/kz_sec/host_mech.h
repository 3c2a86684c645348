// The "host" mechanism: host-based credentials of the local authentication
// daemon (authsvcd) for TCP clients.
//
// Client: asks its own node's daemon for credentials addressed to the user
// the monitoring daemon runs as ("KZ_SEC_TARGET_USER", default "root") on the
// daemon's host, and sends them as its token (data: the credential bytes).
// Server: hands the credentials to its own node's daemon, which checks that
// the client's node sealed them, that node is trusted, they are for this
// user and fresh; the answer names the client "user@host" and carries the
// session key both nodes' daemons made; its user root has the mapped identity
// "root" when the connection comes from an address of a node of this node's
// peer domain (the monitoring daemons' node table, KZ_PRM_NODES, else
// <KZ_CFG_DIR>/kz_prm.nodes), else "any_root"; any other user none. The host of that identity must be the
// address the TCP connection comes from (a loopback connection only from this
// node), so credentials carried off to another address are refused. The
// server's answer token carries no data; the signing key of both ends is
// SHA-1 of "kz-host-session" and the session key, and messages are always to
// be signed. Without a session key the client is refused: a TCP session that
// cannot be signed is not let in.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_sec/context.h"

namespace kzsec {

// Server, with ctx locked: 0 with an identity and key, or SEC_E_REFUSED.
int host_server_receive(Context& ctx, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
// Client, with ctx locked: the first token's data (the credentials); a code
// with the thread's error naming why none could be had.
int host_client_start(Context& ctx, std::vector<std::uint8_t>& data);
int host_client_finish(Context& ctx, const std::vector<std::uint8_t>& data);

}  // namespace kzsec
