// Random numbers below a limit, from the caller's byte source.
#include "crypto/bignum/bignum.h"
#include "crypto/bignum/block.h"
#include "crypto/bignum/modular.h"
#include "crypto/util/fail.h"

namespace ha::crypto {

bool randomBelow(const Mag &limit, int (*source)(void), Mag *out) {
  if (source == nullptr || limit.isZero()) return false;
  const size_t k = limit.size();
  std::vector<uint32_t> d(k);
  // Digits from the lowest up, each from four bytes, the first most
  // significant.
  for (size_t i = 0; i < k; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v = (v << 8) | (static_cast<unsigned>(source()) & 0xff);
    d[i] = v;
  }
  // The top digit modulo the limit's top digit, plus one when the lower
  // digits came out below the limit's lower digits.
  bool lowerBelow = false;
  for (size_t i = k - 1; i-- > 0;)
    if (d[i] != limit[i]) {
      lowerBelow = d[i] < limit[i];
      break;
    }
  const uint64_t top = uint64_t(limit[k - 1]) + (lowerBelow ? 1 : 0);
  d[k - 1] = static_cast<uint32_t>(d[k - 1] % top);
  *out = Mag(d.data(), d.size());
  for (auto &v : d) v = 0;
  return true;
}

}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" bn_t *bn_random(const bn_t *limit, NiBO_randSource_t source, bn_t **result) {
  if (!validBlock(limit)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num l = numOf(limit);
  if (l.mag.isZero()) return failNull<bn_t>(NiBO_ERR_EMPTY_RANGE);
  if (source == nullptr) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  Mag r;
  randomBelow(l.mag, source, &r);
  return storeResult(result, r, l.sign, l.mag.size());
}
