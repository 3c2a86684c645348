// Host names are compared with ASCII case folding only, whatever the locale.
#pragma once

#include <cstddef>

namespace hostauth {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a (alen bytes) and b (blen bytes) are equal ignoring ASCII case.
inline bool ascii_iequal(const char *a, std::size_t alen, const char *b, std::size_t blen) {
  if (alen != blen)
    return false;
  for (std::size_t i = 0; i < alen; i++)
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  return true;
}

// strcmp-like comparison of two NUL-terminated texts ignoring ASCII case.
inline int ascii_icompare(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(ascii_lower(*a));
    unsigned char y = static_cast<unsigned char>(ascii_lower(*b));
    if (x != y || x == 0)
      return (x > y) - (x < y);
  }
}

}  // namespace hostauth
