// Powers, with and without a modulus.
#include "crypto/bignum/bignum.h"
#include "crypto/bignum/block.h"
#include "crypto/bignum/modular.h"
#include "crypto/util/fail.h"

using namespace ha::crypto;

namespace ha::crypto {

Mag powerMod(const Mag &base, const Mag &exponent, const Mag &modulus) {
  if (compare(modulus, Mag(1)) == 0) return Mag();
  if (modulus.isOdd()) return Montgomery(modulus).power(base, exponent);
  // Even modulus: square and multiply from the top bit, reducing by division.
  Mag b;
  divMod(base, modulus, nullptr, &b);
  Mag acc(1);
  for (int i = exponent.bitLength() - 1; i >= 0; --i) {
    divMod(square(acc), modulus, nullptr, &acc);
    if (exponent.bit(i)) divMod(mul(acc, b), modulus, nullptr, &acc);
  }
  return acc;
}

}  // namespace ha::crypto

extern "C" bn_t *bn_power(const bn_t *base, const bn_t *exponent, const bn_t *modulus,
                          bn_t **result) {
  if (!validBlock(base) || !validBlock(exponent) || (modulus != nullptr && !validBlock(modulus)))
    return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num b = numOf(base), e = numOf(exponent);
  if (e.sign) return failNull<bn_t>(NiBO_ERR_NEGATIVE_EXPONENT);

  if (modulus != nullptr) {
    const Mag m = magOf(modulus);
    if (m.isZero()) return failNull<bn_t>(NiBO_ERR_DIVIDE_BY_ZERO);
    // A negative base is brought into 0 .. m - 1 first.
    Mag x;
    divMod(b.mag, m, nullptr, &x);
    if (b.sign && !x.isZero()) x = sub(m, x);
    return storeResult(result, powerMod(x, e.mag, m), 0, 2 * m.size() + 1);
  }

  // Without a modulus the result has about bits(base) * exponent bits; refuse
  // what would exceed 0x1fffffff bits instead of trying to build it.
  const bool odd = e.mag.bit(0);
  if (e.mag.isZero()) return storeResult(result, Mag(1), 0);
  if (b.mag.isZero() || compare(b.mag, Mag(1)) == 0)
    return storeResult(result, b.mag, b.sign && odd);
  const uint64_t limit = 0x1fffffff;
  if (e.mag.bitLength() > 32 || uint64_t(b.mag.bitLength() - 1) * e.mag.low64() + 1 > limit)
    return failNull<bn_t>(NiBO_ERR_TOO_LARGE);
  Mag acc(1);
  for (int i = e.mag.bitLength() - 1; i >= 0; --i) {
    acc = square(acc);
    if (e.mag.bit(i)) acc = mul(acc, b.mag);
  }
  return storeResult(result, acc, b.sign && odd);
}
