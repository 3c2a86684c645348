// Primality tests and the search for primes and safe primes over bn_t.
#pragma once

#include "crypto/bignum/bignum.h"

#ifdef __cplusplus
extern "C" {
#endif

// Number of odd primes in the small-prime table (3 to 8171).
#define NiBO_SMALL_PRIME_COUNT 1025

// Fermat test: 1 when base^(n - 1) mod n is 1, else 0. base >= 2 and n > 1
// (else -5 and 0).
int bn_isPseudoPrime(const bn_t *n, int base);

// Miller-Rabin test with (strength + 1) / 2 rounds (1 below strength 2) whose
// bases come from source: 1 for a probable prime, 0 otherwise (0 with -5 for
// a null source, or one that keeps giving unusable bases).
int bn_isProbablePrime(const bn_t *n, int strength, NiBO_randSource_t source);

// The smallest prime (safe != 0: safe prime 2q + 1) from start on, tested by
// Fermat with base test when test > 0, else Miller-Rabin with strength -test
// (test 1 is no valid base: -5). With a non-null limit the search stops at
// the limit and returns zero when no prime lies below it; a limit below 2
// gives -5, a start not below the limit -4. Follows the result convention.
bn_t *bn_findPrime(const bn_t *start, const bn_t *limit, int test, int safe,
                   NiBO_randSource_t source, bn_t **result);

#ifdef __cplusplus
}
#endif
