// What this node keeps of a management server that manages it, each part
// undone by its own call: the server's key in this node's trusted host list
// (under the name this node reaches the server by), the server in the
// monitoring daemon's table of this node's management servers (through
// libkz_di; the daemon then exchanges heartbeats and commands with it), and
// the server's root in the daemon's ACL file for this class, so the server
// can read and remove its record here. And what the request tells the server
// of this node. Errors say what to do (mgmtsvr_messages.h); the callers
// release them. Any thread; blocks on files and the controller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace mgmtsvr {

// This node as it asks: its host name (what its host credentials name), node
// id and public key.
struct LocalNode {
  std::string hostname;
  std::uint64_t nodeId = 0;
  std::vector<std::uint8_t> publicKey;
};
cu_error_t* read_local_node(LocalNode* out);

// The server's IPv4 addresses as dotted text (none: the error), and this
// node's address towards the first of them.
cu_error_t* server_addresses(const std::string& server, std::vector<std::string>* addresses, std::string* local);

// The server's key under `server`: stored when the list has none (*added
// then says so), accepted when it holds the same, refused when it holds another.
cu_error_t* trust_server_key(const std::string& server, const std::vector<std::uint8_t>& key, bool* added);
// Takes the key trust_server_key added out again, unless the list holds
// another one for `server` by now.
void untrust_server_key(const std::string& server, const std::vector<std::uint8_t>& key);

// The server's entry in the table of this node's management servers.
cu_error_t* add_server_entry(std::uint64_t serverId, const std::string& localName, const std::string& server,
                             const std::vector<std::string>& addresses);
cu_error_t* remove_server_entry(std::uint64_t serverId);
// The node ids of the servers the table lists (none when it cannot be read).
std::vector<std::uint64_t> server_entries();

// The identity the server's commands carry here ("root@0x<its node id>").
std::string server_identity(std::uint64_t serverId);
// The server's root in this class's stanza of the ACL file (and the daemon
// told to read it again); remove_server_access takes it out.
cu_error_t* grant_server_access(std::uint64_t serverId, const std::string& server);
void remove_server_access(std::uint64_t serverId);

// What this node keeps of a server that has taken it, step by step: the
// server's key, its access, its entry, then `last` (the node's resource for
// it). When a step fails, what the steps before it added is taken out again
// (a key the list held before stays) and the step's error is the result.
cu_error_t* keep_server(std::uint64_t serverId, const std::vector<std::uint8_t>& key, const std::string& server,
                        const std::string& localName, const std::vector<std::string>& addresses,
                        const std::function<cu_error_t*()>& last);

}  // namespace mgmtsvr
