/*
 * Implements unsigned big-number arithmetic on vectors of 32-bit digits, least significant first.
 * The top digit is never zero and zero is the empty vector; compare, bitLength and divMod depend
 * on this. Functions that fill a result through raw() bypass that rule, so they call normalize
 * before handing it on. Sums and products run in 64-bit accumulators whose upper half carries into
 * the next digit. Equal operands send mul to square, while divMod leaves one-digit divisors to
 * divSmall and uses the shifts to scale longer ones.
 */
#include "crypto/bignum/magnitude.h"

#include <string.h>

#include "crypto/util/wipe.h"

namespace ha::crypto {

Mag::Mag(uint64_t v) {
  if (v != 0) d_.push_back(static_cast<uint32_t>(v));
  // The low digit is already stored here, even if it is 0, because v is nonzero; 2^32 becomes the
  // digits 0, 1.
  if (v >> 32) d_.push_back(static_cast<uint32_t>(v >> 32));
}

Mag::Mag(const uint32_t *digits, size_t count) : d_(digits, digits + count) { normalize(); }

void Mag::normalize() {
  while (!d_.empty() && d_.back() == 0) d_.pop_back();
}

int Mag::bitLength() const {
  // Zero has no top digit, and __builtin_clz is undefined for 0.
  if (d_.empty()) return 0;
  return static_cast<int>(32 * (d_.size() - 1)) + (32 - __builtin_clz(d_.back()));
}

int Mag::bit(long i) const {
  if (i < 0) return 0;
  const size_t w = static_cast<size_t>(i) / 32;
  return w < d_.size() ? (d_[w] >> (i % 32)) & 1 : 0;
}

uint64_t Mag::low64() const { return uint64_t((*this)[0]) | (uint64_t((*this)[1]) << 32); }

int compare(const Mag &a, const Mag &b) {
  // Without leading zeros, more digits always means a larger value.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Mag add(const Mag &a, const Mag &b) {
  const Mag &x = a.size() >= b.size() ? a : b;
  const Mag &y = a.size() >= b.size() ? b : a;
  Mag r;
  auto &d = r.raw();
  d.resize(x.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // Relies on operator[] reading as zero beyond the shorter operand's end.
    carry += uint64_t(x[i]) + y[i];
    d[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  d[x.size()] = static_cast<uint32_t>(carry);
  r.normalize();
  return r;
}

// Requires a >= b, since a borrow left after the top digit is dropped. For 2^32 - 1 the low digit
// wraps to 0xffffffff and the borrow clears the high one.
Mag sub(const Mag &a, const Mag &b) {
  Mag r;
  auto &d = r.raw();
  d.resize(a.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t t = int64_t(a[i]) - b[i] + borrow;
    d[i] = static_cast<uint32_t>(t);
    borrow = t < 0 ? -1 : 0;
  }
  r.normalize();
  return r;
}

Mag mul(const Mag &a, const Mag &b) {
  if (&a == &b) return square(a);
  Mag r;
  if (a.isZero() || b.isZero()) return r;
  auto &d = r.raw();
  d.assign(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a[i];
    for (size_t j = 0; j < b.size(); ++j) {
      // Cannot overflow: (2^32 - 1)^2 plus two values of at most 2^32 - 1 is at most 2^64 - 1.
      carry += ai * b[j] + d[i + j];
      d[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    // Plain assignment suffices, as earlier rows ended one digit lower.
    d[i + b.size()] = static_cast<uint32_t>(carry);
  }
  r.normalize();
  return r;
}

Mag square(const Mag &a) {
  Mag r;
  if (a.isZero()) return r;
  const size_t n = a.size();
  auto &d = r.raw();
  d.assign(2 * n, 0);
  // Cross products once ...
  for (size_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a[i];
    for (size_t j = i + 1; j < n; ++j) {
      carry += ai * a[j] + d[i + j];
      d[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    d[i + n] = static_cast<uint32_t>(carry);
  }
  // ... doubled, plus the squares of the digits.
  uint32_t top = 0;
  // No bit is lost off the top, because twice the cross products is at most a * a, which fits 2n
  // digits.
  for (size_t i = 0; i < 2 * n; ++i) {
    const uint32_t v = d[i];
    d[i] = (v << 1) | top;
    top = v >> 31;
  }
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t sq = uint64_t(a[i]) * a[i];
    carry += uint64_t(d[2 * i]) + static_cast<uint32_t>(sq);
    d[2 * i] = static_cast<uint32_t>(carry);
    carry >>= 32;
    carry += uint64_t(d[2 * i + 1]) + (sq >> 32);
    d[2 * i + 1] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  r.normalize();
  return r;
}

// Needs a nonzero m. The running remainder stays below m, so shifting it by 32 bits fits 64.
uint32_t modSmall(const Mag &a, uint32_t m) {
  uint64_t r = 0;
  for (size_t i = a.size(); i-- > 0;) r = ((r << 32) | a[i]) % m;
  return static_cast<uint32_t>(r);
}

namespace {

// Short division by one digit.
void divSmall(const Mag &a, uint32_t b, Mag *q, Mag *r) {
  Mag quot;
  auto &d = quot.raw();
  d.resize(a.size());
  uint64_t rem = 0;
  for (size_t i = a.size(); i-- > 0;) {
    const uint64_t cur = (rem << 32) | a[i];
    // rem < b keeps this quotient below 2^32, so one digit holds it.
    d[i] = static_cast<uint32_t>(cur / b);
    rem = cur % b;
  }
  quot.normalize();
  if (q) *q = std::move(quot);
  if (r) *r = Mag(rem);
}

}  // namespace

// Requires b nonzero; either output pointer may be null.
void divMod(const Mag &a, const Mag &b, Mag *q, Mag *r) {
  if (compare(a, b) < 0) {
    // Copied before q is written, so q may point to a itself.
    Mag rem = a;
    if (q) *q = Mag();
    if (r) *r = std::move(rem);
    return;
  }
  if (b.size() == 1) return divSmall(a, b[0], q, r);

  // Long division: normalise so the divisor's top digit has its top bit set,
  // estimate each quotient digit from the top two remainder digits, correct
  // it against the second divisor digit, multiply and subtract, and add back
  // once when the subtraction went below zero.
  const int s = __builtin_clz(b[b.size() - 1]);
  const Mag v = shiftLeft(b, s);
  Mag u = shiftLeft(a, s);
  const size_t n = v.size();
  auto &ud = u.raw();
  while (ud.size() < a.size() + 1) ud.push_back(0);
  // One quotient digit for each position of the divisor under the padded dividend.
  const size_t m = ud.size() - n;
  Mag quot;
  auto &qd = quot.raw();
  qd.assign(m, 0);
  const uint64_t vTop = v[n - 1], vNext = v[n - 2];
  for (size_t j = m; j-- > 0;) {
    const uint64_t num = (uint64_t(ud[j + n]) << 32) | ud[j + n - 1];
    uint64_t qhat = num / vTop;
    uint64_t rhat = num % vTop;
    while (qhat >> 32 || qhat * vNext > ((rhat << 32) | ud[j + n - 2])) {
      --qhat;
      rhat += vTop;
      // Once rhat needs more than 32 bits the test can no longer hold, and shifting rhat would
      // lose bits.
      if (rhat >> 32) break;
    }
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      carry += qhat * v[i];
      const int64_t t = int64_t(ud[i + j]) - int64_t(static_cast<uint32_t>(carry)) + borrow;
      ud[i + j] = static_cast<uint32_t>(t);
      // The arithmetic shift yields 0 or -1, the borrow for the next digit.
      borrow = t >> 32;
      carry >>= 32;
    }
    const int64_t t = int64_t(ud[j + n]) - int64_t(carry) + borrow;
    ud[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        c += uint64_t(ud[i + j]) + v[i];
        ud[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      // The carry from adding back cancels the wrapped top digit, modulo 2^32.
      ud[j + n] = static_cast<uint32_t>(ud[j + n] + c);
    }
    qd[j] = static_cast<uint32_t>(qhat);
  }
  quot.normalize();
  if (r) {
    // The remainder sits in the low n digits, still scaled by 2^s, so it is shifted back.
    ud.resize(n);
    u.normalize();
    *r = shiftRight(u, s);
  }
  if (q) *q = std::move(quot);
}

Mag shiftLeft(const Mag &a, long bits) {
  Mag r;
  if (a.isZero()) return r;
  const size_t words = static_cast<size_t>(bits / 32);
  const int s = static_cast<int>(bits % 32);
  auto &d = r.raw();
  d.assign(a.size() + words + 1, 0);
  for (size_t i = 0; i < a.size(); ++i) {
    d[i + words] |= a[i] << s;
    // Skipped for s = 0, where a shift by 32 would be undefined. For 0x80000001 shifted by 4, the
    // digits become 0x10 and 0x8.
    if (s) d[i + words + 1] = a[i] >> (32 - s);
  }
  r.normalize();
  return r;
}

Mag shiftRight(const Mag &a, long bits) {
  Mag r;
  const size_t words = static_cast<size_t>(bits / 32);
  if (words >= a.size()) return r;
  const int s = static_cast<int>(bits % 32);
  auto &d = r.raw();
  d.resize(a.size() - words);
  for (size_t i = 0; i < d.size(); ++i) {
    d[i] = a[i + words] >> s;
    // For the last digit this reads one past the top of a, which must give zero.
    if (s) d[i] |= a[i + words + 1] << (32 - s);
  }
  r.normalize();
  return r;
}

Mag addSmall(const Mag &a, uint64_t v) { return add(a, Mag(v)); }

// Requires a >= v, as sub does.
Mag subSmall(const Mag &a, uint64_t v) { return sub(a, Mag(v)); }

}  // namespace ha::crypto
