// Two string helpers of the system information outputs.
#pragma once

#include <cstddef>

namespace dmidump {

// a-z to A-Z in place; returns text.
char* _strupr(char* text);
// Compares at most n characters without regard to case; 0 when equal.
int strnicmp(const char* a, const char* b, std::size_t n);

}  // namespace dmidump
