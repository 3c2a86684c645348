/*
 * Builds the table at compile time by trial division and checks its two ends during the build, so
 * a miscounted table stops compilation.
 */
#include "crypto/bignum/small_primes.h"

#include <stddef.h>

#include <array>

namespace ha::crypto {
namespace {

constexpr std::array<uint16_t, NiBO_SMALL_PRIME_COUNT> build() {
  std::array<uint16_t, NiBO_SMALL_PRIME_COUNT> t{};
  size_t n = 0;
  for (uint32_t c = 3; n < t.size(); c += 2) {
    bool prime = true;
    // Divisors up to the square root are enough: 25 is caught at d = 5.
    for (uint32_t d = 3; d * d <= c; d += 2)
      if (c % d == 0) {
        prime = false;
        break;
      }
    if (prime) t[n++] = static_cast<uint16_t>(c);
  }
  return t;
}

constexpr auto kTable = build();
static_assert(kTable[0] == 3 && kTable[NiBO_SMALL_PRIME_COUNT - 1] == 8171,
              "the small-prime table runs from 3 to 8171");

}  // namespace

const std::array<uint16_t, NiBO_SMALL_PRIME_COUNT> kSmallPrimes = kTable;

}  // namespace ha::crypto
