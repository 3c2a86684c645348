#include "crypto/util/wipe.h"

#include <stdlib.h>
#include <string.h>

namespace ha::crypto {

void wipe(void *p, size_t length) {
  if (p == nullptr || length == 0) return;
  explicit_bzero(p, length);
}

void wipeFree(void *p, size_t length) {
  if (p == nullptr) return;
  wipe(p, length);
  free(p);
}

int constantTimeDiffer(const void *a, const void *b, size_t length) {
  const volatile unsigned char *x = static_cast<const unsigned char *>(a);
  const volatile unsigned char *y = static_cast<const unsigned char *>(b);
  unsigned char acc = 0;
  for (size_t i = 0; i < length; ++i) acc |= x[i] ^ y[i];
  return acc != 0;
}

}  // namespace ha::crypto
