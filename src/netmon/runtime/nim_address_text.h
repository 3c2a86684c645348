// Text of a held module-protocol address, for log lines.
#pragma once

#include <cstddef>
#include <string>

#include "proto/hb_module/nim_wire.h"

// IPv4 and IPv6 in the usual notation, the device name for a device address,
// "<invalid address>" otherwise. Any thread.
std::string nim_addr_string(const nim_adap_addr_union_t& a);
// An IPv4 address (network order) in dotted form.
std::string nim_ipv4_string(std::uint32_t address_network_order);
