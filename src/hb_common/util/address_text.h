// Dotted text of an IPv4 address word, for log lines and reports.
#pragma once

#include <cstdint>
#include <string>

// "10.1.2.3" from an address word in network order. Any thread.
std::string dotted_address(std::uint32_t address);
