#include "crypto/bignum/montgomery.h"

#include "crypto/util/wipe.h"

namespace ha::crypto {
namespace {

using u128 = unsigned __int128;

Montgomery::Limbs toLimbs(const Mag &x, size_t limbs) {
  Montgomery::Limbs out(limbs, 0);
  for (size_t i = 0; i < x.size() && i / 2 < limbs; ++i)
    out[i / 2] |= uint64_t(x[i]) << (32 * (i % 2));
  return out;
}

Mag fromLimbs(const Montgomery::Limbs &x) {
  std::vector<uint32_t> d(2 * x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    d[2 * i] = static_cast<uint32_t>(x[i]);
    d[2 * i + 1] = static_cast<uint32_t>(x[i] >> 32);
  }
  Mag m(d.data(), d.size());
  wipe(d.data(), d.size() * sizeof(uint32_t));
  return m;
}

}  // namespace

Montgomery::Montgomery(const Mag &m) : limbs_((m.size() + 1) / 2), mod_(m) {
  m_ = toLimbs(m, limbs_);
  // Newton iteration for the inverse of m modulo 2^64.
  uint64_t x = m_[0];
  for (int i = 0; i < 6; ++i) x *= 2 - m_[0] * x;
  inv_ = ~x + 1;
  Mag rr;
  divMod(shiftLeft(Mag(1), static_cast<long>(128 * limbs_)), m, nullptr, &rr);
  rr_ = toLimbs(rr, limbs_);
  t_.assign(limbs_ + 2, 0);
}

Montgomery::~Montgomery() = default;

void Montgomery::multiply(Limbs &r, const Limbs &a, const Limbs &b) const {
  const size_t n = limbs_;
  // Raw pointers, the work area declared unaliased, so the inner loops keep
  // their values in registers.
  uint64_t *__restrict t = t_.data();
  const uint64_t *ap = a.data(), *bp = b.data(), *__restrict mp = m_.data();
  for (size_t j = 0; j < n + 2; ++j) t[j] = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    const uint64_t bi = bp[i];
    for (size_t j = 0; j < n; ++j) {
      const u128 s = u128(ap[j]) * bi + t[j] + carry;
      t[j] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    u128 s = u128(t[n]) + carry;
    t[n] = static_cast<uint64_t>(s);
    t[n + 1] = static_cast<uint64_t>(s >> 64);

    const uint64_t q = t[0] * inv_;
    s = u128(q) * mp[0] + t[0];
    carry = static_cast<uint64_t>(s >> 64);
    for (size_t j = 1; j < n; ++j) {
      s = u128(q) * mp[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    s = u128(t[n]) + carry;
    t[n - 1] = static_cast<uint64_t>(s);
    t[n] = t[n + 1] + static_cast<uint64_t>(s >> 64);
  }
  // t < 2m: subtract m once when t >= m, chosen by mask rather than branch.
  r.resize(n);
  uint64_t *rp = r.data();
  uint64_t borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    const u128 d = u128(t[j]) - mp[j] - borrow;
    rp[j] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  // t >= m exactly when the top word absorbs the borrow.
  const uint64_t keepT = 0 - static_cast<uint64_t>(t[n] < borrow);
  for (size_t j = 0; j < n; ++j) rp[j] = (t[j] & keepT) | (rp[j] & ~keepT);
}

Montgomery::Limbs Montgomery::enter(const Mag &x) const {
  Limbs v;
  if (compare(x, mod_) >= 0) {
    Mag r;
    divMod(x, mod_, nullptr, &r);
    v = toLimbs(r, limbs_);
  } else {
    v = toLimbs(x, limbs_);
  }
  Limbs out;
  multiply(out, v, rr_);
  return out;
}

Mag Montgomery::leave(const Limbs &x) const {
  Limbs one(limbs_, 0);
  one[0] = 1;
  Limbs out;
  multiply(out, x, one);
  return fromLimbs(out);
}

Mag Montgomery::power(const Mag &base, const Mag &exponent) const {
  const int bits = exponent.bitLength();
  if (bits == 0) return compare(mod_, Mag(1)) == 0 ? Mag() : Mag(1);
  // Fixed windows over the exponent from its top, with a table of the
  // window's powers of the base.
  const int w = bits > 512 ? 5 : bits > 128 ? 4 : bits > 24 ? 3 : 1;
  const size_t tableSize = size_t(1) << w;
  std::vector<Limbs> table(tableSize);
  table[0] = enter(Mag(1));
  table[1] = enter(base);
  for (size_t i = 2; i < tableSize; ++i) multiply(table[i], table[i - 1], table[1]);

  const int windows = (bits + w - 1) / w;
  auto windowAt = [&](int i) {
    unsigned idx = 0;
    for (int k = w - 1; k >= 0; --k) idx = (idx << 1) | exponent.bit(long(i) * w + k);
    return idx;
  };
  // Every table entry is read for every window, the wanted one kept by mask.
  Limbs pick(limbs_);
  auto select = [&](unsigned idx) -> const Limbs & {
    for (auto &v : pick) v = 0;
    for (size_t e = 0; e < tableSize; ++e) {
      const uint64_t mask = 0 - static_cast<uint64_t>(e == idx);
      for (size_t j = 0; j < limbs_; ++j) pick[j] |= table[e][j] & mask;
    }
    return pick;
  };
  Limbs acc = select(windowAt(windows - 1));
  for (int i = windows - 2; i >= 0; --i) {
    for (int k = 0; k < w; ++k) multiply(acc, acc, acc);
    multiply(acc, acc, select(windowAt(i)));
  }
  return leave(acc);
}

}  // namespace ha::crypto
