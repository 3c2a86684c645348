#include "peergrpd/runtime/ffdc_id.h"

#include <cstring>

void FFDCID::clear() { std::memset(id, 0, sizeof id); }

void FFDCID::set(const char* text) {
  if (!text) {
    clear();
    return;
  }
  // The source may be a shorter zero-terminated text: copy up to its end.
  std::size_t n = strnlen(text, kLength);
  clear();
  std::memcpy(id, text, n);
}

void FFDCID::set(const FFDCID* other) {
  if (!other) {
    clear();
    return;
  }
  std::memcpy(id, other->id, sizeof id);
}

const char* FFDCID::text(char (&buf)[kLength + 1]) const {
  std::memcpy(buf, id, kLength);
  buf[kLength] = '\0';
  return buf;
}
