// The constants of the pair kernel, computed with the portable arithmetic.
#include "crypto/bignum/mont52_pair.h"

#include "crypto/bignum/fixed_mont.h"
#include "crypto/util/wipe.h"

namespace ha::crypto::fixed {

namespace {

void setUpHalf(Pair52 *k, int half, const uint64_t *m, const uint64_t *one) {
  Field<8> f{};
  for (int j = 0; j < 8; ++j) f.m[j] = m[j];
  u64 x = m[0];
  // For odd m[0] the start is right to 3 bits and each pass doubles that (6, 12, 24, 48), so the
  // value is exact modulo 2^64 at the end.
  for (int i = 0; i < 6; ++i) x *= 2 - m[0] * x;  // m^-1 mod 2^64
  f.minv = 0 - x;
  spread52(k->m, m, half);
  for (int j = 0; j < 4; ++j) k->k0[4 * half + j] = f.minv & ((u64(1) << 52) - 1);
  u64 v[8];
  for (int j = 0; j < 8; ++j) v[j] = one[j];
  // `one` holds 2^512 mod m, so eight modular doublings give 2^520.
  for (int i = 0; i < 8; ++i) dbl<8>(v, v, f);  // 2^520
  spread52(k->one, v, half);
  // The kernel divides by 2^520, so x * 2^512 times 2^528 comes out as x * 2^520.
  for (int i = 0; i < 8; ++i) dbl<8>(v, v, f);  // 2^528
  spread52(k->toDomain, v, half);
  for (int j = 0; j < 8; ++j) k->m64[half][j] = m[j];
  wipe(v, sizeof v);
  wipe(&f, sizeof f);
}

}  // namespace

void pair52SetUp(Pair52 *k, const uint64_t *mP, const uint64_t *oneP, const uint64_t *mQ, const uint64_t *oneQ) {
  setUpHalf(k, 0, mP, oneP);
  setUpHalf(k, 1, mQ, oneQ);
}

}  // namespace ha::crypto::fixed
