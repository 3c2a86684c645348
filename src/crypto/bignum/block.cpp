/*
 * Connects stored bn_t blocks with the magnitudes the arithmetic works on. Operands are checked
 * with validBlock and read through magOf or numOf; results go back through storeResult, which
 * reuses the caller's block or replaces it with one from allocBlock. Sign and digit count are
 * normalised on the way.
 */
#include "crypto/bignum/block.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {

bool validBlock(const bn_t *n) {
  return n != nullptr && n->capacity >= 0 && n->used >= 0 && n->used <= n->capacity;
}

Mag magOf(const bn_t *n) { return Mag(n->digits, static_cast<size_t>(n->used)); }

Num numOf(const bn_t *n) {
  Num v;
  v.mag = magOf(n);
  // Any non-zero sign becomes 1, because callers compare signs for equality and combine them with
  // exclusive or.
  v.sign = v.mag.isZero() ? 0 : (n->sign != 0);
  return v;
}

bn_t *allocBlock(size_t capacity) {
  if (capacity < 1) capacity = 1;
  if (capacity > 0x7fffffff / 4) return nullptr;
  bn_t *b = static_cast<bn_t *>(calloc(1, blockBytes(capacity)));
  if (b == nullptr) return nullptr;
  b->capacity = static_cast<int32_t>(capacity);
  return b;
}

bn_t *storeResult(bn_t **result, const Mag &mag, int sign, size_t capacity) {
  const size_t need = mag.size();
  bn_t *b = result != nullptr ? *result : nullptr;
  if (b == nullptr || b->capacity < 0 || static_cast<size_t>(b->capacity) < need) {
    bn_t *fresh = allocBlock(need > capacity ? need : capacity);
    if (fresh == nullptr) return failNull<bn_t>(NiBO_ERR_NO_MEMORY);
    if (result != nullptr) {
      // Freed only once the new block exists, so a failed allocation leaves *result intact.
      bn_free(*result);
      *result = fresh;
    }
    b = fresh;
  }
  // Clear what the old value left beyond the new one.
  size_t oldUsed = b->used > 0 ? static_cast<size_t>(b->used) : 0;
  // The target was not checked by validBlock, so used is clamped before it sizes the wipe.
  if (oldUsed > static_cast<size_t>(b->capacity)) oldUsed = static_cast<size_t>(b->capacity);
  if (need > 0) memcpy(b->digits, mag.data(), 4 * need);
  if (oldUsed > need) wipe(b->digits + need, 4 * (oldUsed - need));
  b->used = static_cast<int32_t>(need);
  b->sign = need == 0 ? 0 : (sign != 0);
  return b;
}

}  // namespace ha::crypto
