#include "crypto/pk/rsa_crt.h"

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/bignum/mont52_pair.h"
#include "crypto/pk/crt_helper.h"
#include "crypto/pk/rsa_key_base.h"
#include "crypto/util/cpu_features.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {

namespace {

std::atomic<bool> gPortableOnly{false};
std::atomic<bool> gWithoutIfma{false};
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
bool ifmaKernel() {
#if defined(__x86_64__)
  return cpuFeatures().avx512ifma && !gPortableOnly.load(std::memory_order_relaxed) &&
         !gWithoutIfma.load(std::memory_order_relaxed);
#else
  return false;
#endif
}
}  // namespace fixed

bool rsaCrtIfmaAvailable() {
#if defined(__x86_64__)
  return cpuFeatures().avx512ifma;
#else
  return false;
#endif
}

void rsaCrtWithoutIfma(bool off) { gWithoutIfma.store(off, std::memory_order_relaxed); }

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

// Blinds are kept between operations, as the standard libraries keep theirs:
// each use squares the pair (r becomes r^2), and after kBlindUses uses, or in
// a process forked since, a new r is drawn from the blind source. Several
// slots, each with its own lock, so threads sharing a key rarely wait on
// one another; a thread that finds every slot taken draws a blind for its
// operation alone.
constexpr int kBlindUses = 32;
constexpr int kBlindSlots = 8;

template <int N>
struct Prime {
  Field<N> f;
  u64 d[N];     // dP or dQ
  u64 e[N];     // e mod (P - 1) or mod (Q - 1)
  int eLimbs;
};

// One prime's blind, both in the Montgomery domain: r^e, and 1 / r.
template <int N>
struct Blind {
  u64 re[N];
  u64 rinv[N];
};

template <int N>
struct BlindSlot {
  std::mutex mu;
  int left = 0;     // uses before the next draw
  pid_t pid = 0;    // the process that drew it
  Blind<N> p{}, q{};
};

// Work space of one operation, wiped when it ends.
template <int N>
struct Work {
  u64 x[2 * N];
  u64 xm[N], b[N], c[N];
  u64 xq[N], bq[N], cq[N];  // Q's, when both halves run together
  u64 m1[N], m2[N], h[N], y[2 * N];
  u64 yy[N], cx[N];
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
    wipe(&pair_, sizeof pair_);
    for (BlindSlot<N> &s : slots_) {
      wipe(&s.p, sizeof s.p);
      wipe(&s.q, sizeof s.q);
    }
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
    if constexpr (N == 8) fixed::pair52SetUp(&pair_, p_.f.m, p_.f.one, q_.f.m, q_.f.one);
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
    Blind<N> bp, bq;
    loadBe(w.x, 2 * N, block, n);
    int err = takeBlinds(&bp, &bq);
    bool ok = err == 0;
    if (ok) {
      if (pairKernel()) {
        halves(w, bp, bq);
      } else {
        // Q's half on the helper thread while this one computes P's, for
        // halves long enough to pay for the hand-off.
        QHalf job{this, &w, &bq};
        const bool offered = N >= 8 && crtHelperOffer(&QHalf::run, &job);
        half(p_, w.x, bp, w.m1, w.xm, w.b, w.c, true);
        if (offered)
          crtHelperFinish();
        else
          QHalf::run(&job);
      }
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
    wipe(&bp, sizeof bp);
    wipe(&bq, sizeof bq);
    if (!ok) fail(err);
    return ok;
  }

 private:
  // The blinds of one operation: from a slot (then squared there for the
  // next), or drawn afresh. 0 or the error.
  int takeBlinds(Blind<N> *bp, Blind<N> *bq) const {
    static std::atomic<unsigned> nextThread{0};
    static thread_local const unsigned mine = nextThread.fetch_add(1, std::memory_order_relaxed);
    for (int k = 0; k < kBlindSlots; ++k) {
      BlindSlot<N> &s = slots_[(mine + unsigned(k)) % kBlindSlots];
      std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      const pid_t self = getpid();
      if (s.left == 0 || s.pid != self) {
        s.left = 0;
        if (const int err = draw(&s.p, &s.q); err != 0) return err;
        s.left = kBlindUses;
        s.pid = self;
      }
      *bp = s.p;
      *bq = s.q;
      square(&s.p, p_.f);
      square(&s.q, q_.f);
      --s.left;
      return 0;
    }
    return draw(bp, bq);
  }

  // (r^e, 1/r) -> (r^2e, 1/r^2).
  static void square(Blind<N> *b, const Field<N> &f) {
    sqr<N>(b->re, b->re, f);
    sqr<N>(b->rinv, b->rinv, f);
  }

  // New blinds for both primes from one draw of the blind source.
  int draw(Blind<N> *bp, Blind<N> *bq) const {
    constexpr size_t kValue = (N + 1) * 8;
    unsigned char random[4 * kValue];
    int err = NiBO_ERR_FAULT;
    for (int attempt = 0; attempt < kBlindTries; ++attempt) {
      if (!blindBytes(random, sizeof random)) {
        err = NiBO_ERR_NO_RANDOM;
        break;
      }
      if (makeBlind(p_, random, random + kValue, bp) && makeBlind(q_, random + 2 * kValue, random + 3 * kValue, bq)) {
        err = 0;
        break;
      }
    }
    wipe(random, sizeof random);
    return err;
  }

  // r^e and 1 / r for the r of rRaw; the inversion is itself blinded by t
  // (tRaw) and works on r t only. False when a draw gave no usable r or t
  // (then drawn again) or the arithmetic failed.
  static bool makeBlind(const Prime<N> &pr, const unsigned char *rRaw, const unsigned char *tRaw, Blind<N> *out) {
    const Field<N> &f = pr.f;
    u64 raw[2 * N] = {}, rho[N], tau[N], s[N], inv[N];
    loadBe(raw, N + 1, rRaw, (N + 1) * 8);
    enter<N>(rho, raw, f);
    loadBe(raw, N + 1, tRaw, (N + 1) * 8);
    enter<N>(tau, raw, f);
    bool ok = !isZero<N>(rho) && !isZero<N>(tau);
    if (ok) {
      powerPublic<N>(out->re, rho, pr.e, pr.eLimbs, f);  // r^e
      fixed::mul<N>(s, rho, tau, f);
      leave<N>(s, s, f);
      ok = inverse<N>(inv, s, f);
    }
    if (ok) {
      fixed::mul<N>(out->rinv, tau, inv, f);          // 1 / r = t / (r t), plain
      fixed::mul<N>(out->rinv, out->rinv, f.rr, f);   // in the domain
    }
    wipe(raw, sizeof raw);
    wipe(rho, sizeof rho);
    wipe(tau, sizeof tau);
    wipe(s, sizeof s);
    wipe(inv, sizeof inv);
    return ok;
  }

  // x^d mod the prime, computed on x * r^e and divided by r again; xm, b
  // and c are the half's own work space.
  void half(const Prime<N> &pr, const u64 *x, const Blind<N> &bl, u64 *out, u64 *xm, u64 *b, u64 *c,
            bool isP) const {
    const Field<N> &f = pr.f;
    enter<N>(xm, x, f);
    fixed::mul<N>(b, xm, bl.re, f);  // x * r^e
    if (isP) probeInput(b, f);
    power<N>(c, b, pr.d, f);         // (x r^e)^d = x^d * r, out of the domain
    fixed::mul<N>(out, c, bl.rinv, f);  // x^d, plain
  }

  // The half modulo Q, as a job for either thread: it reads x and writes m2
  // and Q's work space only.
  struct QHalf {
    const FixedFactorKey *key;
    Work<N> *w;
    const Blind<N> *bq;
    static void run(void *arg) {
      auto *j = static_cast<QHalf *>(arg);
      j->key->half(j->key->q_, j->w->x, *j->bq, j->w->m2, j->w->xq, j->w->bq, j->w->cq, false);
    }
  };

  // Whether this operation runs both halves together on the IFMA kernel.
  static bool pairKernel() {
#if defined(__x86_64__)
    if constexpr (N == 8) return ifmaKernel();
#endif
    return false;
  }

  // Both halves as half() computes them, their exponentiations together on
  // the IFMA pair kernel.
  void halves(Work<N> &w, const Blind<N> &bp, const Blind<N> &bq) const {
#if defined(__x86_64__)
    if constexpr (N != 8) return;
    enter<N>(w.xm, w.x, p_.f);
    fixed::mul<N>(w.b, w.xm, bp.re, p_.f);
    probeInput(w.b, p_.f);
    enter<N>(w.xm, w.x, q_.f);
    fixed::mul<N>(w.bq, w.xm, bq.re, q_.f);
    fixed::powerPairIfma(w.c, w.cq, w.b, w.bq, p_.d, q_.d, pair_);
    fixed::mul<N>(w.m1, w.c, bp.rinv, p_.f);
    fixed::mul<N>(w.m2, w.cq, bq.rinv, q_.f);
#else
    (void)w;
    (void)bp;
    (void)bq;
#endif
  }

  // Shows the probe the blinded input modulo P (b in P's domain).
  static void probeInput(const u64 *b, const Field<N> &f) {
    const RsaCrtProbe *probe = gProbe.load(std::memory_order_acquire);
    if (probe == nullptr || probe->input == nullptr) return;
    unsigned char bytes[8 * N];
    u64 plain[N];
    leave<N>(plain, b, f);
    storeBe(bytes, sizeof bytes, plain, N);
    probe->input(bytes, sizeof bytes);
    wipe(bytes, sizeof bytes);
    wipe(plain, sizeof plain);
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
  fixed::Pair52 pair_{};  // for N == 8 only
  mutable BlindSlot<N> slots_[kBlindSlots];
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
