#include "crypto/pk/rsa_crt.h"

#include <stdint.h>
#include <string.h>

#include "crypto/util/wipe.h"

#if defined(__x86_64__)
#include <cpuid.h>

// r = a * b / 2^512 mod m for eight-limb numbers, a * b < m * 2^512; r may
// alias a or b. Needs BMI2 and ADX.
extern "C" void ha_mont_mul8_adx(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *m,
                                 uint64_t minv);
#endif

namespace ha::crypto {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Limbs are little-endian 64-bit words.
void loadBe(u64 *out, size_t limbs, const unsigned char *p, size_t width) {
  for (size_t i = 0; i < limbs; ++i) out[i] = 0;
  for (size_t i = 0; i < width && i < 8 * limbs; ++i) out[i / 8] |= u64(p[width - 1 - i]) << (8 * (i % 8));
}

void storeBe(unsigned char *p, size_t width, const u64 *in, size_t limbs) {
  for (size_t i = 0; i < width; ++i) p[width - 1 - i] = i / 8 < limbs ? static_cast<unsigned char>(in[i / 8] >> (8 * (i % 8))) : 0;
}

template <int N>
struct Field {
  u64 m[N];
  u64 minv;  // -1 / m mod 2^64
  u64 rr[N]; // R^2 mod m, R = 2^(64N)
};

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

bool gPortableOnly = false;

#if defined(__x86_64__)
// Eight limbs with the processor's wide multiply and its two carry
// chains (BMI2 and ADX), where present; see rsa_mont8_adx.S.
bool processorHasAdx() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ((b >> 8) & 1) && ((b >> 19) & 1);
  }();
  return yes;
}

bool haveAdx() { return processorHasAdx() && !__atomic_load_n(&gPortableOnly, __ATOMIC_RELAXED); }
#endif

template <int N>
inline void mul(u64 *r, const u64 *a, const u64 *b, const Field<N> &f) {
#if defined(__x86_64__)
  if constexpr (N == 8) {
    if (haveAdx()) return ha_mont_mul8_adx(r, a, b, f.m, f.minv);
  }
#endif
  mulPortable<N>(r, a, b, f);
}

template <int N>
inline void sqr(u64 *r, const u64 *a, const Field<N> &f) {
#if defined(__x86_64__)
  if constexpr (N == 8) {
    if (haveAdx()) return ha_mont_mul8_adx(r, a, a, f.m, f.minv);
  }
#endif
  sqrPortable<N>(r, a, f);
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

template <int N>
int bitLength(const u64 *a) {
  for (int i = N - 1; i >= 0; --i)
    if (a[i] != 0) return 64 * i + 64 - __builtin_clzll(a[i]);
  return 0;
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

constexpr int kWindow = 5;
constexpr int kTable = 1 << kWindow;

// base^e mod m with base in the Montgomery domain, the result out of it. The
// exponent is read over all its 64N bits in fixed windows.
template <int N>
void power(u64 *out, const u64 *base, const u64 *e, const Field<N> &f) {
  u64 table[kTable][N];
  u64 one[N] = {1};
  mul<N>(table[0], one, f.rr, f);  // R mod m, the Montgomery one
  for (int j = 0; j < N; ++j) table[1][j] = base[j];
  for (int i = 2; i < kTable; ++i) mul<N>(table[i], table[i - 1], base, f);

  auto window = [&](int w) {
    unsigned idx = 0;
    for (int k = kWindow - 1; k >= 0; --k) {
      const int bit = w * kWindow + k;
      idx = (idx << 1) | (bit < 64 * N ? static_cast<unsigned>((e[bit / 64] >> (bit % 64)) & 1) : 0u);
    }
    return idx;
  };
  u64 pick[N];
  auto select = [&](unsigned idx) {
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
    for (int k = 0; k < kWindow; ++k) sqr<N>(acc, acc, f);
    select(window(w));
    mul<N>(acc, acc, pick, f);
  }
  mul<N>(out, acc, one, f);
  wipe(table, sizeof table);
  wipe(pick, sizeof pick);
  wipe(acc, sizeof acc);
}

template <int N>
bool crt(const RsaKeyFields &k, unsigned char *block) {
  struct Work {
    u64 p[N], q[N], dp[N], dq[N], qinv[N], x[2 * N];
    u64 xm[N], m1[N], m2[N], h[N], y[2 * N];
    Field<N> fp, fq;
  } w;
  loadBe(w.p, N, k.factor[0], k.h);
  loadBe(w.q, N, k.factor[1], k.h);
  bool ok = (w.p[0] & 1) && (w.q[0] & 1) && bitLength<N>(w.p) > 1 && bitLength<N>(w.q) > 1;
  if (ok) {
    loadBe(w.dp, N, k.factor[2], k.h);
    loadBe(w.dq, N, k.factor[3], k.h);
    loadBe(w.qinv, N, k.factor[4], k.h);
    loadBe(w.x, 2 * N, block, k.n);
    setUp<N>(&w.fp, w.p);
    setUp<N>(&w.fq, w.q);
    enter<N>(w.xm, w.x, w.fp);
    power<N>(w.m1, w.xm, w.dp, w.fp);
    enter<N>(w.xm, w.x, w.fq);
    power<N>(w.m2, w.xm, w.dq, w.fq);
    // h = (m1 - m2) * qInv mod P; m2 < Q < P.
    u64 borrow = 0;
    for (int j = 0; j < N; ++j) {
      const u128 d = u128(w.m1[j]) - w.m2[j] - borrow;
      w.h[j] = static_cast<u64>(d);
      borrow = static_cast<u64>(d >> 64) & 1;
    }
    const u64 addP = 0 - borrow;
    u64 carry = 0;
    for (int j = 0; j < N; ++j) {
      const u128 s = u128(w.h[j]) + (w.p[j] & addP) + carry;
      w.h[j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    mul<N>(w.h, w.h, w.qinv, w.fp);
    mul<N>(w.h, w.h, w.fp.rr, w.fp);
    // y = m2 + Q * h.
    for (int i = 0; i < 2 * N; ++i) w.y[i] = i < N ? w.m2[i] : 0;
    for (int i = 0; i < N; ++i) {
      u64 c = 0;
      for (int j = 0; j < N; ++j) {
        const u128 s = u128(w.q[i]) * w.h[j] + w.y[i + j] + c;
        w.y[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      for (int j = i + N; j < 2 * N && c != 0; ++j) {
        const u128 s = u128(w.y[j]) + c;
        w.y[j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
    }
    storeBe(block, k.n, w.y, 2 * N);
  }
  wipe(&w, sizeof w);
  return ok;
}

}  // namespace

bool rsaCrtKernelAvailable() {
#if defined(__x86_64__)
  return processorHasAdx();
#else
  return false;
#endif
}

void rsaCrtPortableOnly(bool portable) { __atomic_store_n(&gPortableOnly, portable, __ATOMIC_RELAXED); }

bool rsaCrtFixed(const RsaKeyFields &key, unsigned char *block) {
  if (key.form != 16 || key.n > 2 * key.h) return false;
  switch ((key.h + 7) / 8) {
    case 4:
      return crt<4>(key, block);
    case 8:
      return crt<8>(key, block);
    case 16:
      return crt<16>(key, block);
    default:
      return false;
  }
}

}  // namespace ha::crypto
