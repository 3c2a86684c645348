// Small text helpers of the refresh's messages.
#pragma once

#include <cstdint>
#include <string>

// The source version the refresh's error-log entries carry.
inline constexpr const char* kRefreshVersion = "1.8.1.50";

// The program name every message starts with.
const char* refresh_prog();
// An address word (network order) as dotted text.
std::string refresh_address_text(std::uint32_t address);
