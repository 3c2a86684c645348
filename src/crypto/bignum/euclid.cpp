// Greatest common divisors, the extended Euclidean algorithm and modular
// inverses.
#include "crypto/bignum/bignum.h"
#include "crypto/bignum/block.h"
#include "crypto/bignum/modular.h"
#include "crypto/util/fail.h"

using namespace ha::crypto;

namespace {

// Subtracts signed numbers by comparing magnitudes: unlike signs add them, like signs take the
// smaller from the larger, as sub requires. For 3 - 5 the last branch stores 2 and flips the sign,
// giving -2.
Num minus(const Num &a, const Num &b) {
  Num r;
  if (a.sign != b.sign) {
    r.mag = add(a.mag, b.mag);
    r.sign = a.sign;
  } else if (compare(a.mag, b.mag) >= 0) {
    r.mag = sub(a.mag, b.mag);
    r.sign = a.sign;
  } else {
    r.mag = sub(b.mag, a.mag);
    r.sign = !a.sign;
  }
  // Zero keeps sign 0, so a later sign test never sees a negative zero.
  if (r.mag.isZero()) r.sign = 0;
  return r;
}

Num times(const Mag &q, const Num &s) {
  Num r;
  r.mag = mul(q, s.mag);
  r.sign = r.mag.isZero() ? 0 : s.sign;
  return r;
}

// The remainder sequence of a and b (both non-negative) with the cofactors
// carried along: a * x + b * y = g.
void extended(const Mag &a, const Mag &b, Mag *g, Num *x, Num *y) {
  Mag oldR = a, r = b;
  Num oldS, s, oldT, t;
  oldS.mag = Mag(1);
  t.mag = Mag(1);
  // Each pass keeps a * oldS + b * oldT = oldR. For 6 and 4 the quotients are 1 and 2, ending with
  // g = 2, x = 1, y = -1. If a < b, the first quotient is 0 and the pair just swaps; if b is 0,
  // the result is g = a, x = 1, y = 0.
  while (!r.isZero()) {
    Mag q, rem;
    divMod(oldR, r, &q, &rem);
    oldR = std::move(r);
    r = std::move(rem);
    Num ns = minus(oldS, times(q, s));
    oldS = std::move(s);
    s = std::move(ns);
    Num nt = minus(oldT, times(q, t));
    oldT = std::move(t);
    t = std::move(nt);
  }
  *g = std::move(oldR);
  if (x) *x = std::move(oldS);
  if (y) *y = std::move(oldT);
}

// Puts v into *dst without allocating: into the caller's block when it has
// room, else by handing over the prepared block fresh.
void adopt(bn_t **dst, bn_t *fresh, const Num &v) {
  if (*dst != nullptr && (*dst)->capacity >= static_cast<int32_t>(v.mag.size())) {
    storeResult(dst, v);
    bn_free(fresh);
  } else {
    bn_free(*dst);
    *dst = fresh;
  }
}

}  // namespace

namespace ha::crypto {

// Needs a nonzero m. Writes *inverse only on success, with a value below m.
bool inverseMod(const Mag &a, const Mag &m, Mag *inverse) {
  Mag reduced;
  divMod(a, m, nullptr, &reduced);
  Mag g;
  Num x;
  extended(reduced, m, &g, &x, nullptr);
  if (compare(g, Mag(1)) != 0) return false;
  Mag v;
  divMod(x.mag, m, nullptr, &v);
  // A negative cofactor is lifted into range: for a = 3, m = 7, x is -2 and the result 7 - 2 = 5.
  // Skipping zero keeps the result from becoming m itself.
  if (x.sign && !v.isZero()) v = sub(m, v);
  *inverse = std::move(v);
  return true;
}

}  // namespace ha::crypto

extern "C" bn_t *bn_extendedEuclid(const bn_t *a, const bn_t *b, bn_t **x, bn_t **y, bn_t **g) {
  if (!validBlock(a) || !validBlock(b)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num na = numOf(a), nb = numOf(b);
  Mag gm;
  Num nx, ny;
  extended(na.mag, nb.mag, &gm, &nx, &ny);
  // The cofactors belong to |a| and |b|, so a negative input flips its own: -6 and 4 give x = -1,
  // y = -1, and 6 - 4 = 2.
  if (na.sign && !nx.mag.isZero()) nx.sign = !nx.sign;
  if (nb.sign && !ny.mag.isZero()) ny.sign = !ny.sign;
  // Build every output before touching any, so a failure changes nothing.
  bn_t *bx = x ? storeResult(nullptr, nx) : nullptr;
  bn_t *by = y ? storeResult(nullptr, ny) : nullptr;
  if ((x && !bx) || (y && !by)) {
    bn_free(bx);
    bn_free(by);
    return nullptr;
  }
  // This is the last step that can fail; x and y are replaced only after it.
  bn_t *bg = storeResult(g, gm, 0);
  if (bg == nullptr) {
    bn_free(bx);
    bn_free(by);
    return nullptr;
  }
  if (x) adopt(x, bx, nx);
  if (y) adopt(y, by, ny);
  return bg;
}

extern "C" bn_t *bn_gcd(const bn_t *a, const bn_t *b, bn_t **g) {
  if (!validBlock(a) || !validBlock(b)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  Mag gm;
  // Working on magnitudes makes the result independent of the signs; two zeros give 0.
  extended(magOf(a), magOf(b), &gm, nullptr, nullptr);
  return storeResult(g, gm, 0);
}

extern "C" bn_t *bn_modInverse(const bn_t *a, const bn_t *m, bn_t **inverse) {
  if (!validBlock(a) || !validBlock(m)) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  const Num na = numOf(a), nm = numOf(m);
  if (nm.mag.isZero()) return failNull<bn_t>(NiBO_ERR_DIVIDE_BY_ZERO);
  if (nm.sign) return failNull<bn_t>(NiBO_ERR_BAD_ARGUMENT);
  Mag reduced;
  divMod(na.mag, nm.mag, nullptr, &reduced);
  // Maps a negative a to its residue: -3 mod 7 becomes 7 - 3 = 4, whose inverse is 2.
  if (na.sign && !reduced.isZero()) reduced = sub(nm.mag, reduced);
  Mag inv;
  if (!inverseMod(reduced, nm.mag, &inv)) return failNull<bn_t>(NiBO_ERR_NO_INVERSE);
  return storeResult(inverse, inv, 0);
}
