/*
 * Fills a fixed-size text field completely, zeroing what follows the text; a null source empties
 * it.
 */
#include "pulsard/membership/ccst_node.h"

#include <cstring>

void copy_node_text(char* dst, const char* src, int size) {
  if (size <= 0) return;
  int n = 0;
  if (src != nullptr)
    while (n < size - 1 && src[n] != '\0') ++n;
  if (n > 0) std::memcpy(dst, src, static_cast<std::size_t>(n));
  std::memset(dst + n, 0, static_cast<std::size_t>(size - n));
}
