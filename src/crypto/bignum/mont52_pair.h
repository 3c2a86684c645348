// The two exponentiations of an RSA private operation with 512-bit factors
// computed together on AVX-512 IFMA (the 52-bit multiply-adds): each modulus
// as ten 52-bit limbs, both moduli side by side in the same three 512-bit
// vectors (P in the lower four lanes of each, Q in the upper four), so every
// instruction of the Montgomery multiplication serves both halves. The
// multiplication is Montgomery's with R = 2^520 and without the final
// subtraction: values stay below twice their modulus throughout (4m < R),
// and only the end result is reduced. Internal to the library.
#pragma once

#include <stdint.h>

namespace ha::crypto::fixed {

// One pair of moduli in the layout the kernel reads: vector k, lane j holds
// limb 4k + j of P, lane 4 + j limb 4k + j of Q (limbs 10 and 11 zero).
struct Pair52 {
  uint64_t m[3][8];
  uint64_t k0[8];        // -1/m mod 2^52, P's in lanes 0-3, Q's in 4-7
  uint64_t toDomain[3][8];  // 2^528 mod m: from the 2^512 domain to the 2^520 one
  uint64_t one[3][8];    // 2^520 mod m
  uint64_t m64[2][8];    // the moduli in 64-bit limbs, P then Q
};

// Eight 64-bit limbs (a value below 2^512) into one half (0 P, 1 Q) of the
// 52-bit layout, and back (a value below 2^512 in ten 52-bit limbs).
inline void spread52(uint64_t v[3][8], const uint64_t *x, int half) {
  for (int i = 0; i < 12; ++i) {
    const int pos = 52 * i, limb = pos / 64, shift = pos % 64;
    uint64_t w = limb < 8 ? x[limb] >> shift : 0;
    if (shift > 12 && limb + 1 < 8) w |= x[limb + 1] << (64 - shift);
    v[i / 4][4 * half + i % 4] = w & ((uint64_t(1) << 52) - 1);
  }
}

inline void gather52(uint64_t *x, const uint64_t v[3][8], int half) {
  for (int j = 0; j < 8; ++j) x[j] = 0;
  for (int i = 0; i < 10; ++i) {
    const uint64_t w = v[i / 4][4 * half + i % 4];
    const int pos = 52 * i, limb = pos / 64, shift = pos % 64;
    x[limb] |= w << shift;
    if (shift > 12 && limb + 1 < 8) x[limb + 1] |= w >> (64 - shift);
  }
}

// Fills k for the odd moduli mP and mQ (eight 64-bit limbs each, below
// 2^512); oneP and oneQ are 2^512 mod each (the Field's `one`).
void pair52SetUp(Pair52 *k, const uint64_t *mP, const uint64_t *oneP, const uint64_t *mQ, const uint64_t *oneQ);

// outP = (baseP / 2^512)^eP mod mP and outQ likewise: the bases in the
// 2^512 Montgomery domain of their modulus (any value of eight limbs), the
// results plain and below their modulus, as fixed::power<8> gives them. The
// exponents (eight limbs each) are secret: both are read over all their
// bits in fixed windows, every table entry read for each window, no branch
// or address depends on them. Call only where ifmaKernel() says so.
void powerPairIfma(uint64_t *outP, uint64_t *outQ, const uint64_t *baseP, const uint64_t *baseQ, const uint64_t *eP,
                   const uint64_t *eQ, const Pair52 &k);

// The kernel's Montgomery multiplication alone, for tests: r = a * b / 2^520
// mod m for each half, a and b below twice their modulus in limbs of 52
// bits each with at most a 53rd (ten per half, the layout of Pair52::m
// flattened, limbs 10 and 11 zero); r below twice its modulus in limbs of
// the same kind.
void mulPairIfma(uint64_t *r, const uint64_t *a, const uint64_t *b, const Pair52 &k);

}  // namespace ha::crypto::fixed
