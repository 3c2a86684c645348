// Signed arithmetic, shifts and bit access on numbers.
#include <stdlib.h>
#include <string.h>

#include "crypto/bignum/bignum.h"
#include "crypto/bignum/block.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

// With equal signs the magnitudes decide, reversed for negatives: for -5 and -3, compare(5, 3) is
// positive, so the result is negative. Both zeros carry sign 0 from numOf, so they meet as equals.
int compareNum(const Num &a, const Num &b) {
  if (a.sign != b.sign) return a.sign ? -1 : 1;
  const int c = compare(a.mag, b.mag);
  return a.sign ? -c : c;
}

// a + b with signs; subtract flips b's sign first.
Num addNum(const Num &a, const Num &b, bool subtract) {
  // From here on the work is a + b with b's sign as bs. Equal signs add magnitudes; otherwise the
  // smaller magnitude is taken from the larger, whose sign wins. 3 - 5 has signs 0 and 1, so it
  // gives 5 - 3 = 2 with sign 1, that is -2.
  const int bs = subtract ? !b.sign : b.sign;
  Num r;
  if (a.sign == bs) {
    r.mag = add(a.mag, b.mag);
    r.sign = a.sign;
  } else if (compare(a.mag, b.mag) >= 0) {
    r.mag = sub(a.mag, b.mag);
    r.sign = a.sign;
  } else {
    r.mag = sub(b.mag, a.mag);
    r.sign = bs;
  }
  // -5 + 5 arrives here as magnitude 0 with sign 1; zero must not stay negative.
  if (r.mag.isZero()) r.sign = 0;
  return r;
}

bn_t *addOrSubtract(const bn_t *a, const bn_t *b, bn_t **result, bool subtract) {
  if (!validBlock(a) || !validBlock(b)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  return storeResult(result, addNum(numOf(a), numOf(b), subtract));
}

}  // namespace

// An unusable block also returns 0, the answer for equal numbers; only NiBO_errno tells them
// apart, and a successful call does not reset it.
extern "C" int bn_compare(const bn_t *a, const bn_t *b) {
  if (!validBlock(a) || !validBlock(b)) {
    NiBO_errno = NiBO_ERR_BAD_ARGUMENT;
    return 0;
  }
  return compareNum(numOf(a), numOf(b));
}

extern "C" bn_t *bn_changeSign(int sign, const bn_t *n, bn_t **result) {
  if (!validBlock(n)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Mag m = magOf(n);
  return storeResult(result, m, sign != 0);
}

extern "C" bn_t *bn_add(const bn_t *a, const bn_t *b, bn_t **result) {
  return addOrSubtract(a, b, result, false);
}

extern "C" bn_t *bn_subtract(const bn_t *a, const bn_t *b, bn_t **result) {
  return addOrSubtract(a, b, result, true);
}

extern "C" bn_t *bn_multiply(const bn_t *a, const bn_t *b, bn_t **result) {
  if (!validBlock(a) || !validBlock(b)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num x = numOf(a);
  // The same block twice means equal signs, so the square is never negative. Separate blocks of
  // equal value take the general path.
  if (a == b) return storeResult(result, square(x.mag), 0);
  const Num y = numOf(b);
  return storeResult(result, mul(x.mag, y.mag), x.sign ^ y.sign);
}

extern "C" bn_t *bn_divide(const bn_t *a, const bn_t *b, bn_t **quotient, bn_t **remainder) {
  if (!validBlock(a) || !validBlock(b)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num x = numOf(a), y = numOf(b);
  // Tested before divMod, and before either output is touched.
  if (y.mag.isZero()) return failNull<bn_t>(NiBO_ERR_DIVIDE_BY_ZERO);
  Mag q, r;
  divMod(x.mag, y.mag, &q, &r);
  // Store the remainder into a scratch first so a failure leaves both outputs
  // as they were.
  bn_t *rem = nullptr;
  if (remainder != nullptr) {
    rem = storeResult(nullptr, r, x.sign);
    if (rem == nullptr) return nullptr;
  }
  bn_t *quot = nullptr;
  // With both addresses null the quotient is still made, as a new block that is only returned.
  if (quotient != nullptr || remainder == nullptr) {
    quot = storeResult(quotient, q, x.sign ^ y.sign);
    if (quot == nullptr) {
      bn_free(rem);
      return nullptr;
    }
  }
  if (remainder == nullptr) return quot;
  bn_t *out = storeResult(remainder, r, x.sign);
  bn_free(rem);
  return out;
}

extern "C" bn_t *bn_shiftLeft(const bn_t *n, int bits, bn_t **result) {
  if (!validBlock(n) || bits < 0) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num v = numOf(n);
  return storeResult(result, shiftLeft(v.mag, bits), v.sign);
}

// Works on the magnitude, so negatives round towards zero: -5 shifted by 1 gives -2, where an
// arithmetic shift would give -3.
extern "C" bn_t *bn_shiftRight(const bn_t *n, int bits, bn_t **result) {
  if (!validBlock(n) || bits < 0) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num v = numOf(n);
  return storeResult(result, shiftRight(v.mag, bits), v.sign);
}

extern "C" int bn_bitLength(const bn_t *n) {
  if (!validBlock(n)) return 0;
  return magOf(n).bitLength();
}

extern "C" int bn_lowestSetBit(const bn_t *n) {
  if (!validBlock(n)) return -1;
  // The zero test is required, as __builtin_ctz is undefined for 0. Digits {0, 8} give 32 + 3 =
  // 35.
  for (int32_t i = 0; i < n->used; ++i)
    if (n->digits[i] != 0) return 32 * i + __builtin_ctz(n->digits[i]);
  return -1;
}

extern "C" int bn_checkBit(const bn_t *n, int i) {
  if (!validBlock(n) || i < 0 || i / 32 >= n->used) return 0;
  return (n->digits[i / 32] >> (i % 32)) & 1;
}

extern "C" bn_t *bn_setBit(bn_t *n, int i, int value) {
  if (!validBlock(n) || i < 0) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const int32_t word = i / 32;
  if (word >= n->used) {
    // Bits above the digits in use already read as 0, so clearing one changes nothing.
    if (value == 0) return n;
    if (word >= n->capacity) {
      bn_t *b = allocBlock(static_cast<size_t>(word) + 1);
      if (b == nullptr) return failNull<bn_t>(NiBO_ERR_NO_MEMORY);
      b->sign = n->sign;
      b->used = n->used;
      memcpy(b->digits, n->digits, 4 * static_cast<size_t>(n->used));
      // The old block is gone from here on, so callers must continue with the returned pointer.
      bn_free(n);
      n = b;
    }
    // Digits above used are not part of the value and may hold anything. With used 1 and i = 100,
    // words 1 to 3 are cleared and used becomes 4.
    for (int32_t w = n->used; w <= word; ++w) n->digits[w] = 0;
    n->used = word + 1;
  }
  if (value)
    n->digits[word] |= 1u << (i % 32);
  else
    n->digits[word] &= ~(1u << (i % 32));
  while (n->used > 0 && n->digits[n->used - 1] == 0) --n->used;
  // Clearing the top bit can empty leading digits, which the loop above drops; if none remain, the
  // sign goes too.
  if (n->used == 0) n->sign = 0;
  return n;
}
