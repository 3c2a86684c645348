// The table of the 1025 odd primes from 3 to 8171, ascending.
#pragma once

#include <stdint.h>

#include <array>

#include "crypto/bignum/primes.h"

namespace ha::crypto {

extern const std::array<uint16_t, NiBO_SMALL_PRIME_COUNT> kSmallPrimes;

}  // namespace ha::crypto
