/*
 * Zeroes memory through explicit_bzero, which compilers do not drop; wipeFree takes only malloc
 * memory.
 */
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

}  // namespace ha::crypto
