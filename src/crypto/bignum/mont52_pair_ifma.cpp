// The pair kernel of mont52_pair.h on AVX-512 IFMA. Built with those
// instructions enabled for this file only; called only after run-time
// detection. Straight-line vector code: the same instructions run whatever
// the values, table entries are picked by masked moves over the whole table.
#include <immintrin.h>

#include <utility>

#include "crypto/bignum/mont52_pair.h"
#include "crypto/util/wipe.h"

namespace ha::crypto::fixed {

namespace {

#define HA_INLINE inline __attribute__((always_inline))

constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;

struct V3 {
  __m512i v[3];
};

HA_INLINE V3 load3(const uint64_t v[3][8]) {
  return {{_mm512_loadu_si512(v[0]), _mm512_loadu_si512(v[1]), _mm512_loadu_si512(v[2])}};
}

HA_INLINE void store3(uint64_t v[3][8], const V3 &x) {
  for (int k = 0; k < 3; ++k) _mm512_storeu_si512(v[k], x.v[k]);
}

// Limbs of up to 60 bits to below 2^53, the value unchanged, each half on
// its own: every lane's excess above 52 bits moves up a lane, once. The
// multiplication takes such limbs (a 53rd bit of an operand is made up for
// beside the multiply-adds, which read 52), so the ripple of carries that
// full reduction to 52 bits needs is left to the end.
HA_INLINE V3 carryOnce(V3 a) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
  const __m512i zero = _mm512_setzero_si512();
  // Lane 0 of each half from the previous vector's lane 3, the rest from
  // this vector's lane below.
  const __m512i up = _mm512_set_epi64(6, 5, 4, 15, 2, 1, 0, 11);
  __m512i c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = _mm512_maskz_srli_epi64(0xFF, a.v[k], 52);
    a.v[k] = _mm512_and_si512(a.v[k], mask);
  }
  a.v[0] = _mm512_add_epi64(a.v[0], _mm512_permutex2var_epi64(c[0], up, zero));
  a.v[1] = _mm512_add_epi64(a.v[1], _mm512_permutex2var_epi64(c[1], up, c[0]));
  a.v[2] = _mm512_add_epi64(a.v[2], _mm512_permutex2var_epi64(c[2], up, c[1]));
  return a;
}

// Limbs of up to 60 bits back to 52: after one carrying pass lanes are at
// most a little above 2^52 - 1; the carries that then remain ripple as in
// an adder, computed on the lane masks of "above" (generates) and "all
// ones" (passes a carry on) in a general register.
HA_INLINE V3 normalize(V3 a) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
  a = carryOnce(a);
  uint32_t g = 0, p = 0;
  for (int k = 0; k < 3; ++k) {
    const uint32_t gk = _mm512_cmpgt_epu64_mask(a.v[k], mask);
    const uint32_t pk = _mm512_cmpeq_epu64_mask(a.v[k], mask);
    // Lane bits of P at 0-11, of Q at 16-27.
    g |= ((gk & 0xF) << (4 * k)) | ((gk >> 4) << (16 + 4 * k));
    p |= ((pk & 0xF) << (4 * k)) | ((pk >> 4) << (16 + 4 * k));
  }
  const uint32_t carryIn = ((g << 1) + p) ^ p;
  const __m512i one = _mm512_set1_epi64(1);
  for (int k = 0; k < 3; ++k) {
    const __mmask8 ck = static_cast<__mmask8>(((carryIn >> (4 * k)) & 0xF) | (((carryIn >> (16 + 4 * k)) & 0xF) << 4));
    a.v[k] = _mm512_and_si512(_mm512_mask_add_epi64(a.v[k], ck, a.v[k], one), mask);
  }
  return a;
}

// Lane i of each half's ten limbs, in every lane of that half.
template <int I>
HA_INLINE __m512i limbOf(const V3 &b) {
  return _mm512_maskz_permutex_epi64(0xFF, b.v[I / 4], (I % 4) * 0x55);
}

// r = a * b / 2^520 mod m for each half, below twice the modulus, for a
// and b below twice it in limbs below 2^53; r's limbs the same. One row per
// limb of b, t = (t + a * b_i + q * m) / 2^52 with q making the low limb
// vanish. The low halves of the products are added where they fall, the
// high halves one lane up, which after the shift down is the same lane; so
// are the products the multiply-adds miss, of the 53rd bits (a_j's times
// b_i's low 52 bits, b_i's times a_j whole). What a row needs of a * b_i
// does not depend on t and is computed beside the previous row. Each row
// also computes the next one's lowest limb broadcast (t0, and t1 for the
// row after), by multiply-adds of broadcast operands, so that the next q
// waits on two multiply-adds and no shuffle.
struct Operands {
  V3 a, aTop;    // a, and all ones in the lanes where a has bit 52
  V3 b, bTop;    // b's low 52 bits, and the same mask of b
};

template <int I>
HA_INLINE void row(V3 &t, __m512i &t0, __m512i &t1, const Operands &o, const V3 &m, const __m512i *mb, __m512i k0) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i down = _mm512_set_epi64(12, 7, 6, 5, 8, 3, 2, 1);
  const __m512i bi = limbOf<I>(o.b);
  const __m512i biTop = limbOf<I>(o.bTop);
  __m512i lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = _mm512_madd52lo_epu64(zero, o.a.v[k], bi);
    const __m512i missed =
        _mm512_add_epi64(_mm512_and_si512(o.aTop.v[k], bi), _mm512_and_si512(o.a.v[k], biTop));
    hi[k] = _mm512_madd52hi_epu64(missed, o.a.v[k], bi);
  }
  const __m512i lo0 = _mm512_maskz_permutex_epi64(0xFF, lo[0], 0);
  const __m512i lo1 = _mm512_maskz_permutex_epi64(0xFF, lo[0], 0x55);
  const __m512i hi0 = _mm512_maskz_permutex_epi64(0xFF, hi[0], 0);
  const __m512i early = _mm512_madd52lo_epu64(zero, lo0, k0);
  const __m512i q = _mm512_madd52lo_epu64(early, t0, k0);
  for (int k = 0; k < 3; ++k) {
    lo[k] = _mm512_madd52lo_epu64(_mm512_add_epi64(t.v[k], lo[k]), m.v[k], q);
    hi[k] = _mm512_madd52hi_epu64(hi[k], m.v[k], q);
  }
  // Lanes 0 and 1 of the vectors above again, broadcast, by multiply-adds
  // of broadcast operands: the next q waits on these only. t1 is needed a
  // row later, so its shuffles have time.
  const __m512i x0 = _mm512_madd52lo_epu64(_mm512_add_epi64(t0, lo0), mb[0], q);
  const __m512i x1 = _mm512_madd52lo_epu64(_mm512_add_epi64(t1, lo1), mb[1], q);
  const __m512i h0 = _mm512_madd52hi_epu64(hi0, mb[0], q);
  const __m512i carry = _mm512_add_epi64(hi[0], _mm512_maskz_srli_epi64(0x11, lo[0], 52));
  t.v[0] = _mm512_add_epi64(_mm512_permutex2var_epi64(lo[0], down, lo[1]), carry);
  t.v[1] = _mm512_add_epi64(_mm512_permutex2var_epi64(lo[1], down, lo[2]), hi[1]);
  t.v[2] = _mm512_add_epi64(_mm512_permutex2var_epi64(lo[2], down, zero), hi[2]);
  t0 = _mm512_add_epi64(x1, _mm512_add_epi64(h0, _mm512_maskz_srli_epi64(0xFF, x0, 52)));
  t1 = _mm512_add_epi64(_mm512_maskz_permutex_epi64(0xFF, lo[0], 0xAA), _mm512_maskz_permutex_epi64(0xFF, hi[0], 0x55));
}

template <int... I>
HA_INLINE void rows(V3 &t, const Operands &o, const V3 &m, const __m512i *mb, __m512i k0,
                    std::integer_sequence<int, I...>) {
  __m512i t0 = _mm512_setzero_si512(), t1 = _mm512_setzero_si512();
  (row<I>(t, t0, t1, o, m, mb, k0), ...);
}

HA_INLINE V3 topMask(const V3 &x) {
  V3 r;
  for (int k = 0; k < 3; ++k)
    r.v[k] = _mm512_sub_epi64(_mm512_setzero_si512(), _mm512_maskz_srli_epi64(0xFF, x.v[k], 52));
  return r;
}

HA_INLINE V3 mul(const V3 &a, const V3 &b, const V3 &m, __m512i k0) {
  const __m512i mb[2] = {_mm512_maskz_permutex_epi64(0xFF, m.v[0], 0), _mm512_maskz_permutex_epi64(0xFF, m.v[0], 0x55)};
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
  Operands o;
  o.a = a;
  o.aTop = topMask(a);
  o.bTop = topMask(b);
  for (int k = 0; k < 3; ++k) o.b.v[k] = _mm512_and_si512(b.v[k], mask);
  V3 t{{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
  rows(t, o, m, mb, k0, std::make_integer_sequence<int, 10>{});
  return carryOnce(t);
}

constexpr int kWindow = 5;
constexpr int kTable = 1 << kWindow;
constexpr int kWindows = (512 + kWindow - 1) / kWindow;

// Bits [w * 5, w * 5 + 5) of a 512-bit exponent; the position is public.
HA_INLINE unsigned windowOf(const uint64_t *e, int w) {
  unsigned idx = 0;
  for (int k = kWindow - 1; k >= 0; --k) {
    const int bit = w * kWindow + k;
    idx = (idx << 1) | (bit < 512 ? static_cast<unsigned>((e[bit / 64] >> (bit % 64)) & 1) : 0u);
  }
  return idx;
}

// Entry idxP of the table for P's lanes and idxQ for Q's, every entry read.
HA_INLINE V3 select(const V3 *table, unsigned idxP, unsigned idxQ) {
  const __m512i want = _mm512_set_epi64(idxQ, idxQ, idxQ, idxQ, idxP, idxP, idxP, idxP);
  const __m512i one = _mm512_set1_epi64(1);
  __m512i e = _mm512_setzero_si512();
  V3 pick{{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
  for (int t = 0; t < kTable; ++t) {
    const __mmask8 hit = _mm512_cmpeq_epi64_mask(e, want);
    for (int k = 0; k < 3; ++k) pick.v[k] = _mm512_mask_mov_epi64(pick.v[k], hit, table[t].v[k]);
    e = _mm512_add_epi64(e, one);
  }
  return pick;
}

// Below the modulus: v (at most m) less m where that does not go below zero.
void reduceOnce(uint64_t *v, const uint64_t *m) {
  uint64_t d[8], borrow = 0;
  for (int j = 0; j < 8; ++j) {
    const unsigned __int128 x = static_cast<unsigned __int128>(v[j]) - m[j] - borrow;
    d[j] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t useD = borrow - 1;
  for (int j = 0; j < 8; ++j) v[j] = (d[j] & useD) | (v[j] & ~useD);
  wipe(d, sizeof d);
}

}  // namespace

void mulPairIfma(uint64_t *r, const uint64_t *a, const uint64_t *b, const Pair52 &k) {
  const V3 m = load3(k.m);
  const __m512i k0 = _mm512_loadu_si512(k.k0);
  const V3 x = load3(reinterpret_cast<const uint64_t(*)[8]>(a));
  const V3 y = load3(reinterpret_cast<const uint64_t(*)[8]>(b));
  store3(reinterpret_cast<uint64_t(*)[8]>(r), mul(x, y, m, k0));
}

void powerPairIfma(uint64_t *outP, uint64_t *outQ, const uint64_t *baseP, const uint64_t *baseQ, const uint64_t *eP,
                   const uint64_t *eQ, const Pair52 &k) {
  const V3 m = load3(k.m);
  const __m512i k0 = _mm512_loadu_si512(k.k0);
  uint64_t tmp[3][8];
  spread52(tmp, baseP, 0);
  spread52(tmp, baseQ, 1);
  V3 table[kTable];
  table[0] = load3(k.one);
  table[1] = mul(load3(tmp), load3(k.toDomain), m, k0);
  for (int i = 2; i < kTable; ++i) table[i] = mul(table[i - 1], table[1], m, k0);

  V3 acc = select(table, windowOf(eP, kWindows - 1), windowOf(eQ, kWindows - 1));
  for (int w = kWindows - 2; w >= 0; --w) {
    for (int s = 0; s < kWindow; ++s) acc = mul(acc, acc, m, k0);
    acc = mul(acc, select(table, windowOf(eP, w), windowOf(eQ, w)), m, k0);
  }
  // Out of the domain: times plain 1, which leaves at most the modulus.
  uint64_t oneLimb[3][8] = {};
  oneLimb[0][0] = 1;
  oneLimb[0][4] = 1;
  store3(tmp, normalize(mul(acc, load3(oneLimb), m, k0)));
  gather52(outP, tmp, 0);
  gather52(outQ, tmp, 1);
  reduceOnce(outP, k.m64[0]);
  reduceOnce(outQ, k.m64[1]);
  wipe(table, sizeof table);
  wipe(tmp, sizeof tmp);
}

}  // namespace ha::crypto::fixed
