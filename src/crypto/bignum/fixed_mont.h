// Fixed-width Montgomery arithmetic for the RSA operations: numbers of N
// 64-bit limbs (little-endian), widths known at compile time, so the loops
// unroll, squarings take their own shorter path and nothing is allocated.
// Where an operand is secret the same operations run whatever its value
// (fixed windows, every table entry read, subtractions by mask); the
// functions marked variable-time are for public values, or for values the
// caller has blinded. Internal to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/util/wipe.h"

#if defined(__x86_64__)
#include <cpuid.h>

#include "crypto/bignum/table_select.h"
#include "crypto/util/cpu_features.h"

// r = a * b / 2^512 mod m for eight-limb numbers, a * b < m * 2^512; r may
// alias a or b. Needs BMI2 and ADX.
extern "C" void ha_mont_mul8_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                                 uint64_t minv);
// The same for sixteen-limb numbers and 2^1024.
extern "C" void ha_mont_mul16_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                                  uint64_t minv);
#endif

namespace ha::crypto::fixed {

using u64 = uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

// Big-endian bytes <-> limbs; bytes beyond the limbs read as absent, limbs
// beyond the bytes as zero.
inline void loadBe(u64 *out, size_t limbs, const unsigned char *p, size_t width) {
  for (size_t i = 0; i < limbs; ++i) out[i] = 0;
  for (size_t i = 0; i < width && i < 8 * limbs; ++i) out[i / 8] |= u64(p[width - 1 - i]) << (8 * (i % 8));
}

inline void storeBe(unsigned char *p, size_t width, const u64 *in, size_t limbs) {
  for (size_t i = 0; i < width; ++i)
    p[width - 1 - i] = i / 8 < limbs ? static_cast<unsigned char>(in[i / 8] >> (8 * (i % 8))) : 0;
}

template <int N>
struct Field {
  u64 m[N];
  u64 minv;   // -1 / m mod 2^64
  u64 rr[N];  // R^2 mod m, R = 2^(64N)
  u64 one[N]; // R mod m, the Montgomery form of 1
};

// Whether the eight- and sixteen-limb kernels may run: the processor has
// MULX and ADX and they were not turned off (rsaCrtPortableOnly).
bool adxKernel();

// Whether the pair kernel of mont52_pair.h may run: the processor has
// AVX-512 IFMA and neither rsaCrtWithoutIfma nor rsaCrtPortableOnly turned
// it off.
bool ifmaKernel();

template <int N>
inline bool isZero(const u64 *a) {
  u64 acc = 0;
  for (int j = 0; j < N; ++j) acc |= a[j];
  return acc == 0;
}

template <int N>
inline bool equal(const u64 *a, const u64 *b) {
  u64 acc = 0;
  for (int j = 0; j < N; ++j) acc |= a[j] ^ b[j];
  return acc == 0;
}

// -1 when a < b, 0 when equal, 1 when above (variable-time).
template <int N>
inline int compare(const u64 *a, const u64 *b) {
  for (int j = N - 1; j >= 0; --j)
    if (a[j] != b[j]) return a[j] < b[j] ? -1 : 1;
  return 0;
}

template <int N>
inline int bitLength(const u64 *a) {
  for (int i = N - 1; i >= 0; --i)
    if (a[i] != 0) return 64 * i + 64 - __builtin_clzll(a[i]);
  return 0;
}

// r = t / R mod m for t < m * R held in 2N limbs (t is destroyed).
template <int N>
inline void reduce(u64 *r, u64 *t, const Field<N> &f) {
  u64 extra = 0;
  for (int i = 0; i < N; ++i) {
    const u64 q = t[i] * f.minv;
    u64 carry = 0;
    for (int j = 0; j < N; ++j) {
      const u128 s = u128(q) * f.m[j] + t[i + j] + carry;
      t[i + j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    const u128 s = u128(t[i + N]) + carry + extra;
    t[i + N] = static_cast<u64>(s);
    extra = static_cast<u64>(s >> 64);
  }
  // The value extra:t[N..2N) is below 2m: subtract m once, by mask.
  u64 d[N];
  u64 borrow = 0;
  for (int j = 0; j < N; ++j) {
    const u128 x = u128(t[N + j]) - f.m[j] - borrow;
    d[j] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
  const u64 useD = 0 - ((extra | (borrow ^ 1)) & 1);
  for (int j = 0; j < N; ++j) r[j] = (d[j] & useD) | (t[N + j] & ~useD);
}

// r = a * b / R mod m (a < R, b < m, or the other way round); r may alias a or b.
template <int N>
inline void mulPortable(u64 *r, const u64 *a, const u64 *b, const Field<N> &f) {
  u64 t[2 * N];
  for (int i = 0; i < 2 * N; ++i) t[i] = 0;
  for (int i = 0; i < N; ++i) {
    u64 carry = 0;
    const u64 ai = a[i];
    for (int j = 0; j < N; ++j) {
      const u128 s = u128(ai) * b[j] + t[i + j] + carry;
      t[i + j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    t[i + N] = carry;
  }
  reduce(r, t, f);
}

// r = a * a / R mod m, each cross product computed once.
template <int N>
inline void sqrPortable(u64 *r, const u64 *a, const Field<N> &f) {
  u64 t[2 * N];
  for (int i = 0; i < 2 * N; ++i) t[i] = 0;
  for (int i = 0; i < N; ++i) {
    u64 carry = 0;
    const u64 ai = a[i];
    for (int j = i + 1; j < N; ++j) {
      const u128 s = u128(ai) * a[j] + t[i + j] + carry;
      t[i + j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    t[i + N] = carry;
  }
  u64 top = 0;
  for (int i = 0; i < 2 * N; ++i) {
    const u64 v = t[i];
    t[i] = (v << 1) | top;
    top = v >> 63;
  }
  u64 carry = 0;
  for (int i = 0; i < N; ++i) {
    const u128 sq = u128(a[i]) * a[i];
    u128 s = u128(t[2 * i]) + static_cast<u64>(sq) + carry;
    t[2 * i] = static_cast<u64>(s);
    s = u128(t[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(s >> 64);
    t[2 * i + 1] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  reduce(r, t, f);
}

// The kernel choice, taken once for a run of many operations.
template <int N>
inline void mulWith(bool adx, u64 *r, const u64 *a, const u64 *b, const Field<N> &f) {
#if defined(__x86_64__)
  if constexpr (N == 8) {
    if (adx) return ha_mont_mul8_adx(r, a, b, f.m, f.minv);
  } else if constexpr (N == 16) {
    if (adx) return ha_mont_mul16_adx(r, a, b, f.m, f.minv);
  }
#endif
  (void)adx;
  mulPortable<N>(r, a, b, f);
}

template <int N>
inline void sqrWith(bool adx, u64 *r, const u64 *a, const Field<N> &f) {
#if defined(__x86_64__)
  if constexpr (N == 8) {
    if (adx) return ha_mont_mul8_adx(r, a, a, f.m, f.minv);
  } else if constexpr (N == 16) {
    if (adx) return ha_mont_mul16_adx(r, a, a, f.m, f.minv);
  }
#endif
  (void)adx;
  sqrPortable<N>(r, a, f);
}

template <int N>
inline bool useAdx() {
  return (N == 8 || N == 16) && adxKernel();
}

template <int N>
inline void mul(u64 *r, const u64 *a, const u64 *b, const Field<N> &f) {
  mulWith<N>(useAdx<N>(), r, a, b, f);
}

template <int N>
inline void sqr(u64 *r, const u64 *a, const Field<N> &f) {
  sqrWith<N>(useAdx<N>(), r, a, f);
}

// r = 2a mod m for a < m.
template <int N>
inline void dbl(u64 *r, const u64 *a, const Field<N> &f) {
  u64 s[N], d[N];
  u64 top = 0;
  for (int j = 0; j < N; ++j) {
    s[j] = (a[j] << 1) | top;
    top = a[j] >> 63;
  }
  u64 borrow = 0;
  for (int j = 0; j < N; ++j) {
    const u128 x = u128(s[j]) - f.m[j] - borrow;
    d[j] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
  const u64 useD = 0 - ((top | (borrow ^ 1)) & 1);
  for (int j = 0; j < N; ++j) r[j] = (d[j] & useD) | (s[j] & ~useD);
}

// r = a + b mod m for a, b < m.
template <int N>
inline void addMod(u64 *r, const u64 *a, const u64 *b, const Field<N> &f) {
  u64 s[N], d[N];
  u64 carry = 0;
  for (int j = 0; j < N; ++j) {
    const u128 x = u128(a[j]) + b[j] + carry;
    s[j] = static_cast<u64>(x);
    carry = static_cast<u64>(x >> 64);
  }
  u64 borrow = 0;
  for (int j = 0; j < N; ++j) {
    const u128 x = u128(s[j]) - f.m[j] - borrow;
    d[j] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
  const u64 useD = 0 - ((carry | (borrow ^ 1)) & 1);
  for (int j = 0; j < N; ++j) r[j] = (d[j] & useD) | (s[j] & ~useD);
}

// Sets up m's constants; m must be odd and above 1.
template <int N>
void setUp(Field<N> *f, const u64 *m) {
  for (int j = 0; j < N; ++j) f->m[j] = m[j];
  u64 x = m[0];
  for (int i = 0; i < 6; ++i) x *= 2 - m[0] * x;  // Newton: m^-1 mod 2^64
  f->minv = 0 - x;
  // R mod m: the largest power of two below m, doubled up to 2^(64N).
  u64 v[N] = {};
  const int top = bitLength<N>(m) - 1;
  v[top / 64] = u64(1) << (top % 64);
  for (int i = top; i < 64 * N; ++i) dbl<N>(v, v, *f);
  for (int j = 0; j < N; ++j) f->one[j] = v[j];
  // 2^(64N + 16) by doubling, then each Montgomery squaring doubles the
  // excess over 64N: 16 * 2^s = 64N gives R^2.
  for (int i = 0; i < 16; ++i) dbl<N>(v, v, *f);
  for (int excess = 16; excess < 64 * N; excess *= 2) sqr<N>(v, v, *f);
  for (int j = 0; j < N; ++j) f->rr[j] = v[j];
  wipe(v, sizeof v);
}

// x (2N limbs, any value) into the Montgomery domain of f: x * R mod m.
template <int N>
void enter(u64 *out, const u64 *x, const Field<N> &f) {
  u64 lo[N], hi[N];
  mul<N>(lo, x, f.rr, f);      // xl * R
  mul<N>(hi, x + N, f.rr, f);  // xh * R
  mul<N>(hi, hi, f.rr, f);     // xh * R^2
  addMod<N>(out, lo, hi, f);
  wipe(lo, sizeof lo);
  wipe(hi, sizeof hi);
}

// Out of the Montgomery domain: a / R mod m.
template <int N>
inline void leave(u64 *out, const u64 *a, const Field<N> &f) {
  u64 one[N] = {1};
  mul<N>(out, a, one, f);
}

constexpr int kWindow = 5;
constexpr int kTable = 1 << kWindow;

// base^e mod m with base in the Montgomery domain, the result out of it. The
// secret exponent is read over all its 64N bits in fixed windows.
template <int N>
void power(u64 *out, const u64 *base, const u64 *e, const Field<N> &f) {
  const bool adx = useAdx<N>();
  u64 table[kTable][N];
  for (int j = 0; j < N; ++j) table[0][j] = f.one[j];
  for (int j = 0; j < N; ++j) table[1][j] = base[j];
  for (int i = 2; i < kTable; ++i) mulWith<N>(adx, table[i], table[i - 1], base, f);

  auto window = [&](int w) {
    unsigned idx = 0;
    for (int k = kWindow - 1; k >= 0; --k) {
      const int bit = w * kWindow + k;
      idx = (idx << 1) | (bit < 64 * N ? static_cast<unsigned>((e[bit / 64] >> (bit % 64)) & 1) : 0u);
    }
    return idx;
  };
  u64 pick[N];
#if defined(__x86_64__)
  const bool wide = N % 4 == 0 && useAvx2();
#endif
  auto select = [&](unsigned idx) {
#if defined(__x86_64__)
    if (wide) return tableSelectAvx2(pick, &table[0][0], kTable, N, idx);
#endif
    for (int j = 0; j < N; ++j) pick[j] = 0;
    for (int t = 0; t < kTable; ++t) {
      const u64 mask = 0 - static_cast<u64>(static_cast<unsigned>(t) == idx);
      for (int j = 0; j < N; ++j) pick[j] |= table[t][j] & mask;
    }
  };
  const int windows = (64 * N + kWindow - 1) / kWindow;
  u64 acc[N];
  select(window(windows - 1));
  for (int j = 0; j < N; ++j) acc[j] = pick[j];
  for (int w = windows - 2; w >= 0; --w) {
    for (int k = 0; k < kWindow; ++k) sqrWith<N>(adx, acc, acc, f);
    select(window(w));
    mulWith<N>(adx, acc, acc, pick, f);
  }
  leave<N>(out, acc, f);
  wipe(table, sizeof table);
  wipe(pick, sizeof pick);
  wipe(acc, sizeof acc);
}

// base^e mod m for a public exponent of eLimbs limbs, base and result in the
// Montgomery domain. Variable-time in e.
template <int N>
void powerPublic(u64 *out, const u64 *base, const u64 *e, int eLimbs, const Field<N> &f) {
  int top = -1;
  for (int i = eLimbs - 1; i >= 0 && top < 0; --i)
    if (e[i] != 0) top = 64 * i + 63 - __builtin_clzll(e[i]);
  u64 acc[N];
  if (top < 0) {
    for (int j = 0; j < N; ++j) out[j] = f.one[j];
    return;
  }
  const bool adx = useAdx<N>();
  for (int j = 0; j < N; ++j) acc[j] = base[j];
  for (int bit = top - 1; bit >= 0; --bit) {
    sqrWith<N>(adx, acc, acc, f);
    if ((e[bit / 64] >> (bit % 64)) & 1) mulWith<N>(adx, acc, acc, base, f);
  }
  for (int j = 0; j < N; ++j) out[j] = acc[j];
}

// ---- modular inverse (variable-time: for public or blinded values)

namespace detail {

// t = a * f + b * g over N + 2 limbs, two's complement; a, b N limbs.
template <int N>
inline void combine(u64 *t, const u64 *a, int64_t f, const u64 *b, int64_t g) {
  i128 acc = 0;
  for (int i = 0; i < N; ++i) {
    acc += static_cast<i128>(a[i]) * f;
    acc += static_cast<i128>(b[i]) * g;
    t[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  t[N] = static_cast<u64>(acc);
  t[N + 1] = static_cast<u64>(acc >> 64);
}

// t >>= s (0 < s < 64), arithmetic, over L limbs.
template <int L>
inline void shiftRight(u64 *t, int s) {
  for (int i = 0; i < L - 1; ++i) t[i] = (t[i] >> s) | (t[i + 1] << (64 - s));
  t[L - 1] = static_cast<u64>(static_cast<int64_t>(t[L - 1]) >> s);
}

template <int L>
inline bool negative(const u64 *t) {
  return static_cast<int64_t>(t[L - 1]) < 0;
}

template <int L>
inline void negate(u64 *t) {
  u64 carry = 1;
  for (int i = 0; i < L; ++i) {
    const u128 s = u128(~t[i]) + carry;
    t[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
}

// t += c * m (c unsigned), over L limbs, m N limbs.
template <int N, int L>
inline void addMultiple(u64 *t, const u64 *m, u64 c) {
  u64 carry = 0;
  for (int i = 0; i < L; ++i) {
    const u128 s = u128(t[i]) + (i < N ? u128(m[i]) * c : 0) + carry;
    t[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
}

// t -= m, over L limbs.
template <int N, int L>
inline void subModulus(u64 *t, const u64 *m) {
  u64 borrow = 0;
  for (int i = 0; i < L; ++i) {
    const u128 x = u128(t[i]) - (i < N ? m[i] : 0) - borrow;
    t[i] = static_cast<u64>(x);
    borrow = static_cast<u64>(x >> 64) & 1;
  }
}

// Bits [pos, pos + count) of a (count <= 64).
template <int N>
inline u64 bits(const u64 *a, int pos, int count) {
  const int limb = pos / 64, shift = pos % 64;
  u64 v = limb < N ? a[limb] >> shift : 0;
  if (shift != 0 && limb + 1 < N) v |= a[limb + 1] << (64 - shift);
  return count == 64 ? v : v & ((u64(1) << count) - 1);
}

// (u * f + v * g) / 2^s mod m for u, v < m; result in out (N limbs).
template <int N>
inline void combineMod(u64 *out, const u64 *u, int64_t f, const u64 *v, int64_t g, int s, const Field<N> &fld) {
  constexpr int L = N + 2;
  u64 t[L];
  combine<N>(t, u, f, v, g);
  // Add c * m so the low s bits vanish: c = t * (-1/m) mod 2^s.
  const u64 c = (t[0] * fld.minv) & ((u64(1) << s) - 1);
  addMultiple<N, L>(t, fld.m, c);
  shiftRight<L>(t, s);
  // Now -2m < t < 3m.
  while (negative<L>(t)) addMultiple<N, L>(t, fld.m, 1);
  for (;;) {
    u64 probe[L];
    for (int i = 0; i < L; ++i) probe[i] = t[i];
    subModulus<N, L>(probe, fld.m);
    if (negative<L>(probe)) break;
    for (int i = 0; i < L; ++i) t[i] = probe[i];
  }
  for (int i = 0; i < N; ++i) out[i] = t[i];
}

}  // namespace detail

// out = y^-1 mod m for a plain (not Montgomery) y below m: binary GCD run on
// 64-bit approximations of the two values (their low 31 and top 33 bits),
// 31 steps at a time without branches, each round applied to the full
// numbers by one linear combination. False when y has no inverse.
// Variable-time in the number of rounds only: the caller blinds y anyway.
template <int N>
bool inverse(u64 *out, const u64 *y, const Field<N> &f) {
  constexpr int kSteps = 31;  // k - 1 for k = 32: the approximations fit 64 bits
  constexpr int L = N + 2;
  u64 a[N], b[N], u[N] = {1}, v[N] = {};
  for (int j = 0; j < N; ++j) {
    a[j] = y[j];
    b[j] = f.m[j];
  }
  const int len = bitLength<N>(f.m);
  const int rounds = (2 * len - 1 + kSteps - 1) / kSteps;
  // The rounds above suffice; more (harmless once a is 0) only as a guard.
  for (int round = 0; round < rounds + 8 && !isZero<N>(a); ++round) {
    int n = bitLength<N>(a);
    if (bitLength<N>(b) > n) n = bitLength<N>(b);
    if (n < 2 * (kSteps + 1)) n = 2 * (kSteps + 1);
    const int hi = n - (kSteps + 2);  // the top k + 1 bits start here
    u64 abar = (detail::bits<N>(a, hi, kSteps + 2) << kSteps) | detail::bits<N>(a, 0, kSteps);
    u64 bbar = (detail::bits<N>(b, hi, kSteps + 2) << kSteps) | detail::bits<N>(b, 0, kSteps);
    u64 f0 = 1, g0 = 0, f1 = 0, g1 = 1;  // signed values, in two's complement
    for (int j = 0; j < kSteps; ++j) {
      const u64 odd = 0 - (abar & 1);
      const u64 swap = odd & (0 - static_cast<u64>(abar < bbar));
      u64 t = (abar ^ bbar) & swap;
      abar ^= t;
      bbar ^= t;
      t = (f0 ^ f1) & swap;
      f0 ^= t;
      f1 ^= t;
      t = (g0 ^ g1) & swap;
      g0 ^= t;
      g1 ^= t;
      abar -= bbar & odd;
      f0 -= f1 & odd;
      g0 -= g1 & odd;
      abar >>= 1;
      f1 <<= 1;
      g1 <<= 1;
    }
    int64_t F0 = static_cast<int64_t>(f0), G0 = static_cast<int64_t>(g0), F1 = static_cast<int64_t>(f1),
            G1 = static_cast<int64_t>(g1);
    u64 na[L], nb[L];
    detail::combine<N>(na, a, F0, b, G0);
    detail::combine<N>(nb, a, F1, b, G1);
    detail::shiftRight<L>(na, kSteps);
    detail::shiftRight<L>(nb, kSteps);
    if (detail::negative<L>(na)) {
      detail::negate<L>(na);
      F0 = -F0;
      G0 = -G0;
    }
    if (detail::negative<L>(nb)) {
      detail::negate<L>(nb);
      F1 = -F1;
      G1 = -G1;
    }
    if (na[N] != 0 || na[N + 1] != 0 || nb[N] != 0 || nb[N + 1] != 0) return false;  // never for sound input
    u64 nu[N], nv[N];
    detail::combineMod<N>(nu, u, F0, v, G0, kSteps, f);
    detail::combineMod<N>(nv, u, F1, v, G1, kSteps, f);
    for (int j = 0; j < N; ++j) {
      a[j] = na[j];
      b[j] = nb[j];
      u[j] = nu[j];
      v[j] = nv[j];
    }
  }
  u64 one[N] = {1};
  bool ok = isZero<N>(a) && equal<N>(b, one);
  if (ok) {
    // y * v must be 1: (y * v / R) * R^2 / R.
    u64 t[N];
    mul<N>(t, y, v, f);
    mul<N>(t, t, f.rr, f);
    ok = equal<N>(t, one);
  }
  for (int j = 0; j < N; ++j) out[j] = ok ? v[j] : 0;
  wipe(a, sizeof a);
  wipe(b, sizeof b);
  wipe(u, sizeof u);
  wipe(v, sizeof v);
  return ok;
}

}  // namespace ha::crypto::fixed
