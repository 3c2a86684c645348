// The broadcast address of the interface that holds an IPv4 address.
#pragma once

#include <netinet/in.h>

#include <string>

// True when mask (network order) is a run of one bits from the top.
bool is_valid_netmask(std::uint32_t mask_network_order);

// Finds the interface whose address is unicast and computes its broadcast address
// (the address with every host bit set). True when found; inconsistent is set when
// the interface's configured broadcast address differs from the computed one or its
// mask is not a valid netmask (broadcast then holds the computed address). The
// socket is any IPv4 socket for the interface queries. Any thread.
bool get_bcast_address(int socket, const sockaddr_in& unicast, sockaddr_in& broadcast, bool& inconsistent);

// The name of the interface that holds the IPv4 address (network order); empty when
// none does.
std::string interface_of_address(std::uint32_t address_network_order);
