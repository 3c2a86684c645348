// The addresses the daemon knows its TCP clients by: those of its peer
// domain's nodes, of its managed nodes (a management server) and of its
// management servers (a managed node). A connection from one of them gets
// room that connections from anywhere else cannot take while they are still
// in session set-up (client_limits.h).
//
// The domain tables give management-domain nodes by address and peer-domain
// nodes by name; names are resolved on a thread of their own, so that a slow
// name service never holds the main thread. Until a resolution ends the
// addresses that source had before stand. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class known_source { peer_domain = 0, managed_nodes = 1, management_servers = 2 };

// The addresses (IPv4, network order) of one source, replacing its earlier ones.
void known_addresses_set(known_source source, const std::vector<std::uint32_t>& addresses);
// The node names of one source: dotted addresses are taken as they are, other
// names resolved (IPv4) on the resolver thread; the result replaces the
// source's addresses unless a later call for the source came meanwhile.
void known_addresses_resolve(known_source source, std::vector<std::string> names);

bool known_address(std::uint32_t address);

// Waits (at most `ms`) until no resolution is pending; false when one still is.
bool known_addresses_settled_for_testing(int ms);
void known_addresses_reset_for_testing();
