#include "crypto/pk/rsa_crt.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/pk/rsa_key_base.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {

namespace {

std::atomic<bool> gPortableOnly{false};
std::atomic<const RsaCrtProbe *> gProbe{nullptr};

#if defined(__x86_64__)
bool processorHasAdx() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return ((b >> 8) & 1) && ((b >> 19) & 1);
  }();
  return yes;
}
#endif

}  // namespace

namespace fixed {
bool adxKernel() {
#if defined(__x86_64__)
  return processorHasAdx() && !gPortableOnly.load(std::memory_order_relaxed);
#else
  return false;
#endif
}
}  // namespace fixed

bool rsaCrtKernelAvailable() {
#if defined(__x86_64__)
  return processorHasAdx();
#else
  return false;
#endif
}

void rsaCrtPortableOnly(bool portable) { gPortableOnly.store(portable, std::memory_order_relaxed); }

void rsaCrtSetProbe(const RsaCrtProbe *probe) { gProbe.store(probe, std::memory_order_release); }

const RsaCrtProbe *crtProbe() { return gProbe.load(std::memory_order_acquire); }

namespace {

using namespace fixed;

// Limbs of a Mag value (which must fit).
template <int L>
void limbsOf(const Mag &v, u64 *out) {
  for (int i = 0; i < L; ++i) out[i] = u64(v[2 * size_t(i)]) | (u64(v[2 * size_t(i) + 1]) << 32);
}

template <int N>
int limbCount(const u64 *a) {
  for (int i = N; i > 0; --i)
    if (a[i - 1] != 0) return i;
  return 0;
}

// Random values for the blinds: (N + 1) limbs each, reduced into the field
// by enter(), so each residue is within 2^-64 of uniform.
constexpr int kBlindTries = 4;

template <int N>
struct Prime {
  Field<N> f;
  u64 d[N];     // dP or dQ
  u64 e[N];     // e mod (P - 1) or mod (Q - 1)
  int eLimbs;
};

// Work space of one operation, wiped when it ends.
template <int N>
struct Work {
  u64 x[2 * N];
  u64 raw[2 * N];
  u64 rho[N], tau[N], a[N], xm[N], b[N], s[N], inv[N], rinv[N];
  u64 m1[N], m2[N], h[N], y[2 * N];
  u64 yy[N], cx[N], c[N];
};

template <int N>
class FixedFactorKey final : public NiBO_rsaKey {
 public:
  ~FixedFactorKey() override {
    wipe(&p_, sizeof p_);
    wipe(&q_, sizeof q_);
    wipe(qinvM_, sizeof qinvM_);
    wipe(qLimbs_, sizeof qLimbs_);
    wipe(nLimbs_, sizeof nLimbs_);
  }

  bool setUp(const FactorParts &parts) {
    u64 p[N], q[N];
    limbsOf<N>(parts.p, p);
    limbsOf<N>(parts.q, q);
    fixed::setUp<N>(&p_.f, p);
    fixed::setUp<N>(&q_.f, q);
    limbsOf<N>(parts.dp, p_.d);
    limbsOf<N>(parts.dq, q_.d);
    limbsOf<N>(parts.ep, p_.e);
    limbsOf<N>(parts.eq, q_.e);
    p_.eLimbs = limbCount<N>(p_.e);
    q_.eLimbs = limbCount<N>(q_.e);
    for (int j = 0; j < N; ++j) qLimbs_[j] = q[j];
    limbsOf<2 * N>(parts.n, nLimbs_);
    // qInv in P's Montgomery form, so one multiplication applies it.
    u64 qinv[N];
    limbsOf<N>(parts.qinv, qinv);
    fixed::mul<N>(qinvM_, qinv, p_.f.rr, p_.f);
    wipe(p, sizeof p);
    wipe(q, sizeof q);
    wipe(qinv, sizeof qinv);
    return true;
  }

  bool apply(unsigned char *block) const override {
    if (block == nullptr) {
      fail(NiBO_ERR_BAD_ARGUMENT);
      return false;
    }
    Work<N> w;
    int err = 0;
    loadBe(w.x, 2 * N, block, n);
    // Blinds: four values, r and t for each prime.
    constexpr size_t kValue = (N + 1) * 8;
    unsigned char random[4 * kValue];
    bool halves = false;
    for (int attempt = 0; attempt < kBlindTries && !halves; ++attempt) {
      if (!blindBytes(random, sizeof random)) {
        err = NiBO_ERR_NO_MEMORY;
        break;
      }
      halves = half(p_, w, random, random + kValue, w.m1, true) && half(q_, w, random + 2 * kValue, random + 3 * kValue, w.m2, false);
    }
    wipe(random, sizeof random);
    bool ok = halves;
    if (!halves && err == 0) err = NiBO_ERR_FAULT;
    if (ok) {
      if (const RsaCrtProbe *probe = gProbe.load(std::memory_order_acquire); probe != nullptr && probe->halfP != nullptr) {
        unsigned char bytes[8 * N];
        storeBe(bytes, sizeof bytes, w.m1, N);
        probe->halfP(bytes, sizeof bytes);
        loadBe(w.m1, N, bytes, sizeof bytes);
        wipe(bytes, sizeof bytes);
      }
      recombine(w);
      ok = check(w, block);
      if (!ok) err = NiBO_ERR_FAULT;
    }
    if (ok)
      storeBe(block, n, w.y, 2 * N);
    else
      memset(block, 0, n);
    wipe(&w, sizeof w);
    if (!ok) fail(err);
    return ok;
  }

 private:
  // x^d mod the prime, computed on x * r^e and divided by r again; r comes
  // from rRaw, the inversion of r is itself blinded by t (tRaw). False when a
  // draw gave no usable r or t (then drawn again) or the arithmetic failed.
  bool half(const Prime<N> &pr, Work<N> &w, const unsigned char *rRaw, const unsigned char *tRaw, u64 *out,
            bool isP) const {
    const Field<N> &f = pr.f;
    for (int i = 0; i < 2 * N; ++i) w.raw[i] = 0;
    loadBe(w.raw, N + 1, rRaw, (N + 1) * 8);
    enter<N>(w.rho, w.raw, f);
    loadBe(w.raw, N + 1, tRaw, (N + 1) * 8);
    enter<N>(w.tau, w.raw, f);
    if (isZero<N>(w.rho) || isZero<N>(w.tau)) return false;
    powerPublic<N>(w.a, w.rho, pr.e, pr.eLimbs, f);  // r^e
    enter<N>(w.xm, w.x, f);
    fixed::mul<N>(w.b, w.xm, w.a, f);  // x * r^e
    if (isP) {
      if (const RsaCrtProbe *probe = gProbe.load(std::memory_order_acquire); probe != nullptr && probe->input != nullptr) {
        unsigned char bytes[8 * N];
        leave<N>(w.s, w.b, f);
        storeBe(bytes, sizeof bytes, w.s, N);
        probe->input(bytes, sizeof bytes);
        wipe(bytes, sizeof bytes);
      }
    }
    power<N>(w.c, w.b, pr.d, f);  // (x r^e)^d = x^d * r, out of the domain
    // 1 / r = t / (r t), the inversion working on r t only.
    fixed::mul<N>(w.s, w.rho, w.tau, f);
    leave<N>(w.s, w.s, f);
    if (!inverse<N>(w.inv, w.s, f)) return false;
    fixed::mul<N>(w.rinv, w.tau, w.inv, f);     // 1 / r, plain
    fixed::mul<N>(w.rinv, w.rinv, f.rr, f);     // in the domain
    fixed::mul<N>(out, w.c, w.rinv, f);         // x^d, plain
    return true;
  }

  // y = m2 + Q * (((m1 - m2) * qInv) mod P); m2 < Q < P.
  void recombine(Work<N> &w) const {
    u64 borrow = 0;
    for (int j = 0; j < N; ++j) {
      const u128 d = u128(w.m1[j]) - w.m2[j] - borrow;
      w.h[j] = static_cast<u64>(d);
      borrow = static_cast<u64>(d >> 64) & 1;
    }
    const u64 addP = 0 - borrow;
    u64 carry = 0;
    for (int j = 0; j < N; ++j) {
      const u128 s = u128(w.h[j]) + (p_.f.m[j] & addP) + carry;
      w.h[j] = static_cast<u64>(s);
      carry = static_cast<u64>(s >> 64);
    }
    fixed::mul<N>(w.h, w.h, qinvM_, p_.f);
    for (int i = 0; i < 2 * N; ++i) w.y[i] = i < N ? w.m2[i] : 0;
    for (int i = 0; i < N; ++i) {
      u64 c = 0;
      for (int j = 0; j < N; ++j) {
        const u128 s = u128(qLimbs_[i]) * w.h[j] + w.y[i + j] + c;
        w.y[i + j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
      for (int j = i + N; j < 2 * N && c != 0; ++j) {
        const u128 s = u128(w.y[j]) + c;
        w.y[j] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
      }
    }
  }

  // y below N, and y^e = x modulo each prime, x read again from the block:
  // then y is x^d mod N, and nothing else passes.
  bool check(Work<N> &w, const unsigned char *block) const {
    if (compare<2 * N>(w.y, nLimbs_) >= 0) return false;
    loadBe(w.x, 2 * N, block, n);
    for (const Prime<N> *pr : {&p_, &q_}) {
      enter<N>(w.yy, w.y, pr->f);
      powerPublic<N>(w.c, w.yy, pr->e, pr->eLimbs, pr->f);
      enter<N>(w.cx, w.x, pr->f);
      if (!equal<N>(w.c, w.cx)) return false;
    }
    return true;
  }

  Prime<N> p_{}, q_{};
  u64 qinvM_[N] = {};
  u64 qLimbs_[N] = {};
  u64 nLimbs_[2 * N] = {};
};

template <int N>
NiBO_rsaKey *make(const FactorParts &parts) {
  auto *key = new (std::nothrow) FixedFactorKey<N>();
  if (key != nullptr) key->setUp(parts);
  return key;
}

}  // namespace

NiBO_rsaKey *newFixedFactorKey(const RsaKeyFields &fields, const FactorParts &parts) {
  if (fields.form != NiBO_RSA_FORM_FACTORS || fields.n > 2 * fields.h) return nullptr;
  // The recombination relies on m2 < Q < P.
  if (compare(parts.p, parts.q) <= 0 || !parts.p.isOdd() || !parts.q.isOdd()) return nullptr;
  const size_t limbs = (fields.h + 7) / 8;
  if (size_t(parts.p.bitLength()) > 64 * limbs) return nullptr;
  switch (limbs) {
    case 4:
      return make<4>(parts);
    case 8:
      return make<8>(parts);
    case 16:
      return make<16>(parts);
    default:
      return nullptr;
  }
}

}  // namespace ha::crypto
