// The DES tables of FIPS 46-3 and the lookup tables derived from them at
// compile time: S-boxes merged with the permutation P, and the initial and
// final permutations as byte-indexed tables.
#pragma once

#include <stdint.h>

namespace ha::crypto {

struct DesTables {
  uint32_t sp[8][64];   // S-box j on a 6-bit group, then P
  uint64_t ip[8][256];  // initial permutation, by input byte
  uint64_t fp[8][256];  // final permutation, by input byte
};

extern const DesTables kDesTables;

// Key tables: bit numbers count from 1 at the most significant bit.
extern const uint8_t kDesPc1[56];
extern const uint8_t kDesPc2[48];
extern const uint8_t kDesShifts[16];

}  // namespace ha::crypto
