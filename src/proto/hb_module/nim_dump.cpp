/*
 * Prints a buffer as lines of 16 bytes, in hex and as text.
 */
#include "proto/hb_module/nim_dump.h"

#include <cctype>
#include <cstdint>

void dump_mem(const void* address, int length, std::FILE* out) {
  const auto* p = static_cast<const unsigned char*>(address);
  for (int line = 0; line < length; line += 16) {
    // The first column holds the low 32 bits of the line's memory address.
    std::fprintf(out, "%08X ", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p + line)));
    for (int g = 0; g < 4; ++g) {
      std::fputc(' ', out);
      for (int b = 0; b < 4; ++b) {
        int i = line + g * 4 + b;
        // Blanks replace missing bytes to keep the text column aligned on a short last line.
        if (i < length)
          std::fprintf(out, "%02X", p[i]);
        else
          std::fputs("  ", out);
      }
    }
    std::fputs(" |", out);
    for (int i = line; i < line + 16 && i < length; ++i) std::fputc(std::isprint(p[i]) ? p[i] : '.', out);
    std::fputs("|\n", out);
  }
}
