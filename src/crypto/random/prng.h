// Pseudo-random generator: MD5 chained over a 32-byte seed, seeded from the
// true-random source or from caller data, optionally mixing in fresh
// true-random bytes at intervals. The functions take no lock: a state belongs
// to one thread at a time, and callers sharing one serialise their calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"
#include "crypto/random/trng.h"

#ifdef __cplusplus
extern "C" {
#endif

// Generator state; zero-fill it before first use. Holds the seed: wipe it
// before freeing.
typedef struct NiBO_prng_s {
  uint32_t trngMix;   // every trngMix-th byte may take in a true-random byte; 0 off
  uint32_t trngTime;  // processor seconds between sampling runs for mixing
  NiBO_trng_t trngState;
  unsigned char seed[32];
  uint32_t ri;  // output counter; 0 means not yet seeded
  uint32_t rt;  // processor seconds at the last seeding or sampling
} NiBO_prng_t;

// Seeds state. Null data: length true-random bytes (32 when length is
// negative or above 32) into the seed from its first byte, then the first 16
// seed bytes become the MD5 digest of all 32. With data (length >= 0, else
// -5): data byte i goes to seed position (length - 1 - i) mod 32, nothing
// hashed. Returns 1 or 0.
int NiBO_seedPrng(NiBO_prng_t *state, const unsigned char *data, int length);

// Writes length pseudo-random bytes, seeding from the true-random source
// first when the state was never seeded. Returns 1 or 0.
int NiBO_prng(NiBO_prng_t *state, unsigned char *output, size_t length);

#ifdef __cplusplus
}
#endif
