// Modular helpers shared by the power, prime, RSA and Diffie-Hellman code.
#pragma once

#include "crypto/bignum/magnitude.h"
#include "crypto/bignum/montgomery.h"

namespace ha::crypto {

// base^exponent mod modulus (modulus not zero), the result in 0 .. m - 1.
Mag powerMod(const Mag &base, const Mag &exponent, const Mag &modulus);

// The inverse of a modulo m (m > 1), or false when gcd(a, m) is not 1.
bool inverseMod(const Mag &a, const Mag &m, Mag *inverse);

// Uniform-enough draw below limit (not zero) by the library's rule, from a
// byte source; false when the source is null.
bool randomBelow(const Mag &limit, int (*source)(void), Mag *out);

// The smallest prime (safe: safe prime) from start on, by the rules of
// bn_findPrime: zero in *out when none lies below a non-null limit. Returns 0
// or an error code (-5 when the test needs random bases the source cannot
// give).
int findPrime(const Mag &start, const Mag *limit, int test, bool safe, int (*source)(void),
              Mag *out);

}  // namespace ha::crypto
