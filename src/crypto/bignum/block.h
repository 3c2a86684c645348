// Between the caller's bn_t blocks and the working magnitudes: reading an
// operand, and storing a result by the library's result convention.
#pragma once

#include <stddef.h>

#include "crypto/bignum/bignum.h"
#include "crypto/bignum/magnitude.h"

namespace ha::crypto {

// A signed working number; zero is never negative.
struct Num {
  Mag mag;
  int sign = 0;
};

// True when n is a usable block (not null, 0 <= used <= capacity).
bool validBlock(const bn_t *n);
// The value of a valid block.
Num numOf(const bn_t *n);
Mag magOf(const bn_t *n);

// A zero block with room for capacity digits (at least 1); null when memory
// is exhausted (no error set).
bn_t *allocBlock(size_t capacity);

// Stores value into *result (reused when it has room, else replaced by a new
// block of max(capacity, digits) digits, the old one freed); a null result
// gets a new block. Returns the block, or null with -7 and *result untouched.
bn_t *storeResult(bn_t **result, const Mag &mag, int sign, size_t capacity = 0);
inline bn_t *storeResult(bn_t **result, const Num &n, size_t capacity = 0) {
  return storeResult(result, n.mag, n.sign, capacity);
}

// Block size in bytes for a capacity.
inline size_t blockBytes(size_t capacity) { return sizeof(bn_t) + 4 * capacity; }

}  // namespace ha::crypto
