// Text from outside (process names, names and types in client records) made safe
// for one log line: control characters and bytes above 0x7E become '?', and the
// text is cut at max characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string printable(const char* text, std::size_t max = 255);
// Dotted form of an address word as held (network order).
std::string dotted_address(std::uint32_t address);
