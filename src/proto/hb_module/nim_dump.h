// Hex dump of a buffer for debugging the module protocol.
#pragma once

#include <cstdio>

// Per 16 bytes one line: "%08X " with the offset from address, four groups of a
// blank and four "%02X" bytes (two blanks past the end), " |", the bytes as
// printable ASCII or ".", and "|\n". Writes to out (standard output by default).
void dump_mem(const void* address, int length, std::FILE* out = stdout);
