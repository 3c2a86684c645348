// Prepared RSA keys: reading the blob once, the public exponent of a key with
// factors, the fixed-width public operation, and the general kind of key on
// the library's big numbers for every other size and form.
#include "crypto/pk/rsa_key.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "crypto/bignum/fixed_mont.h"
#include "crypto/bignum/modular.h"
#include "crypto/pk/rsa_crt.h"
#include "crypto/pk/rsa_key_base.h"
#include "crypto/random/kernel_random.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {

namespace {

// Null stands for the kernel's generator. The release store and the acquire load make whatever a
// test set up before installing its source visible to the threads that then draw from it.
std::atomic<bool (*)(unsigned char *, size_t)> gBlindSource{nullptr};

}  // namespace

void rsaSetBlindSource(bool (*source)(unsigned char *out, size_t length)) {
  gBlindSource.store(source, std::memory_order_release);
}

bool blindBytes(unsigned char *out, size_t length) {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces the source in between.
  bool (*source)(unsigned char *, size_t) = gBlindSource.load(std::memory_order_acquire);
  return source != nullptr ? source(out, length) : kernelRandom(out, length);
}

namespace {

using Bytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

Mag modOf(const Mag &a, const Mag &m) {
  Mag r;
  divMod(a, m, nullptr, &r);
  return r;
}

Mag mulMod(const Mag &a, const Mag &b, const Mag &m) { return modOf(mul(a, b), m); }

// Euclid's algorithm: (12, 10) becomes (10, 2), then (2, 0), and 2 is returned. With b zero from
// the start, a comes back unchanged.
Mag gcdOf(Mag a, Mag b) {
  while (!b.isZero()) {
    Mag r = modOf(a, b);
    a = std::move(b);
    b = std::move(r);
  }
  return a;
}

// Two values below m (neither zero) from one draw of the blind source;
// false when it gives none.
bool randomPairBelow(const Mag &m, Mag *r, Mag *t) {
  // The 8 bytes beyond the width of m keep the bias of the reduction to about 2^-64. A 2048-bit m
  // takes 264 bytes for each value, 528 in the one draw.
  const size_t bytes = (size_t(m.bitLength()) + 7) / 8 + 8;
  Bytes raw(2 * bytes);
  // Zero has no inverse, so a pair holding one is drawn again. The bound ends the loop for a
  // source that keeps giving zeros.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!blindBytes(raw.data(), raw.size())) return false;
    *r = modOf(readFixed(raw.data(), bytes), m);
    *t = modOf(readFixed(raw.data() + bytes, bytes), m);
    if (!r->isZero() && !t->isZero()) return true;
  }
  return false;
}

// e mod lcm(P - 1, Q - 1) from e mod (P - 1) and e mod (Q - 1); false when
// the two disagree (no such e: damaged factors).
bool combineExponent(const Mag &ep, const Mag &eq, const Mag &p1, const Mag &q1, Mag *e) {
  // Worked through for P = 7, Q = 11, e = 7: ep = 1, eq = 7, g = 2, so qq = 5 and pp = 3. Then
  // diff = 3, inv = 2, t = 6 mod 5 = 1 and e = 1 + 6 * 1 = 7. A solution exists only when ep and
  // eq agree modulo g.
  const Mag g = gcdOf(p1, q1);
  const Mag epg = modOf(ep, g), eqg = modOf(eq, g);
  if (compare(epg, eqg) != 0) return false;
  Mag qq;  // (Q - 1) / g
  divMod(q1, g, &qq, nullptr);
  Mag pp;  // (P - 1) / g
  divMod(p1, g, &pp, nullptr);
  // t = ((eq - ep) / g) * ((P - 1) / g)^-1 mod (Q - 1) / g, then e = ep + (P - 1) t.
  Mag diff;
  if (compare(eq, ep) >= 0) {
    divMod(sub(eq, ep), g, &diff, nullptr);
    diff = modOf(diff, qq);
  } else {
    // The difference is taken the positive way round and then negated modulo qq. With ep = 5, eq =
    // 3, g = 2 and qq = 5 it is 1, then 4. Zero stays zero, since qq - 0 would not be reduced.
    divMod(sub(ep, eq), g, &diff, nullptr);
    diff = modOf(diff, qq);
    if (!diff.isZero()) diff = sub(qq, diff);
  }
  Mag inv;
  // This happens when Q - 1 divides P - 1, as for P = 7 and Q = 3. Then t is 0 and ep alone is the
  // answer.
  if (compare(qq, Mag(1)) == 0) {
    inv = Mag();  // everything is 0 modulo 1
  } else if (!inverseMod(modOf(pp, qq), qq, &inv)) {
    return false;
  }
  *e = add(ep, mul(p1, mulMod(diff, inv, qq)));
  return true;
}

// The public exponent of a key with factors (rsa_key.h): the small ones
// every key here has are tried first, then the inverses of dP and dQ.
bool factorParts(const RsaKeyFields &k, const unsigned char *exponent, FactorParts *parts) {
  parts->p = readFixed(k.factor[0], k.h);
  parts->q = readFixed(k.factor[1], k.h);
  parts->dp = readFixed(k.factor[2], k.h);
  parts->dq = readFixed(k.factor[3], k.h);
  parts->qinv = readFixed(k.factor[4], k.h);
  const Mag one(1);
  // From here on P - 1 and Q - 1 are at least 2, so no division or reduction by them meets a zero
  // modulus.
  if (compare(parts->p, Mag(2)) <= 0 || compare(parts->q, Mag(2)) <= 0) return false;
  const Mag p1 = subSmall(parts->p, 1), q1 = subSmall(parts->q, 1);
  if (parts->dp.isZero() || parts->dq.isZero()) return false;
  // qInv * Q = 1 mod P, or the recombination is wrong.
  if (compare(mulMod(parts->qinv, parts->q, parts->p), one) != 0) return false;
  parts->n = mul(parts->p, parts->q);
  // setModulus later writes N into k.n bytes, so a product wider than that is refused here.
  if (size_t(parts->n.bitLength()) > 8 * k.n) return false;
  // An exponent belongs to the key when e * dP = 1 mod (P - 1) and e * dQ = 1 mod (Q - 1). For P =
  // 7 and dP = 5, e = 5 passes the first half, as 25 mod 6 = 1.
  auto fits = [&](const Mag &e) {
    return compare(mulMod(modOf(e, p1), parts->dp, p1), one) == 0 &&
           compare(mulMod(modOf(e, q1), parts->dq, q1), one) == 0;
  };
  if (exponent != nullptr) {
    size_t bytes = 0;
    Mag e;
    if (!readExponent(exponent, &bytes, &e) || e.isZero() || !fits(e)) return false;
    parts->e = e;
  } else {
    bool found = false;
    for (uint64_t guess : {65537u, 3u, 17u}) {
      if (fits(Mag(guess))) {
        parts->e = Mag(guess);
        found = true;
        break;
      }
    }
    if (!found) {
      Mag ep, eq;
      if (!inverseMod(modOf(parts->dp, p1), p1, &ep) || !inverseMod(modOf(parts->dq, q1), q1, &eq)) return false;
      // Equal inverses already satisfy both congruences, so there is nothing to combine.
      if (compare(ep, eq) == 0) {
        parts->e = ep;
      } else if (!combineExponent(ep, eq, p1, q1, &parts->e)) {
        return false;
      }
    }
  }
  // Modulo a prime P, x^e depends only on e mod (P - 1), so a check modulo each factor can use
  // these shorter exponents. Neither is zero, because e has an inverse modulo both.
  parts->ep = modOf(parts->e, p1);
  parts->eq = modOf(parts->e, q1);
  return true;
}

// key->n must be set before this call, as it sizes the buffer.
void setModulus(NiBO_rsaKey *key, const Mag &n) {
  key->modulus.assign(key->n, 0);
  writeFixed(key->modulus.data(), key->n, n);
}

// ---- the fixed-width public operation

template <int M>
class FixedPublicKey final : public NiBO_rsaKey {
 public:
  void setUp(const Mag &n, const Mag &e) {
    fixed::u64 m[M];
    // Two 32-bit limbs make one 64-bit word, low limb first: m[1] is n[2] with n[3] above it.
    for (int i = 0; i < M; ++i) m[i] = fixed::u64(n[2 * size_t(i)]) | (fixed::u64(n[2 * size_t(i) + 1]) << 32);
    fixed::setUp<M>(&f_, m);
    // Rounded up to whole words: 65537 has 17 bits and takes one, 255 bytes take all 32 of e_.
    eLimbs_ = static_cast<int>((size_t(e.bitLength()) + 63) / 64);
    for (int i = 0; i < eLimbs_; ++i) e_[i] = fixed::u64(e[2 * size_t(i)]) | (fixed::u64(e[2 * size_t(i) + 1]) << 32);
  }

  bool apply(unsigned char *block) const override {
    if (block == nullptr) {
      fail(NiBO_ERR_BAD_ARGUMENT);
      return false;
    }
    fixed::u64 x[M], xm[M], c[M];
    fixed::loadBe(x, M, block, n);
    // x * R^2 / R: x in the domain, reduced whatever its size below R.
    fixed::mul<M>(xm, x, f_.rr, f_);
    fixed::powerPublic<M>(c, xm, e_, eLimbs_, f_);
    fixed::leave<M>(x, c, f_);
    fixed::storeBe(block, n, x, M);
    return true;
  }

 private:
  fixed::Field<M> f_{};
  fixed::u64 e_[32] = {};  // up to 255 bytes
  int eLimbs_ = 0;
};

template <int M>
NiBO_rsaKey *makePublic(const Mag &n, const Mag &e) {
  auto *key = new (std::nothrow) FixedPublicKey<M>();
  if (key != nullptr) key->setUp(n, e);
  return key;
}

NiBO_rsaKey *newFixedPublicKey(const RsaKeyFields &k, const Mag &n, const Mag &e) {
  // Montgomery arithmetic needs an odd modulus. Null is no error here: makeKey then builds a
  // GeneralKey, as it does for a 192-byte modulus, whose 24 words match no case.
  if (!n.isOdd() || compare(n, Mag(1)) <= 0 || (k.n % 8) != 0) return nullptr;
  switch (k.n / 8) {
    case 8:
      return makePublic<8>(n, e);
    case 16:
      return makePublic<16>(n, e);
    case 32:
      return makePublic<32>(n, e);
    default:
      return nullptr;
  }
}

// ---- the general kind, on the library's big numbers

class GeneralKey final : public NiBO_rsaKey {
 public:
  Mag n_, e_, d_;     // form 17 and 18; e_ zero when unknown (form 17)
  FactorParts f_;     // form 16

  // A checked key goes through blinded(); the other two cases are a single power. The block is
  // read whole into x first and is written only with the final result or with zeros.
  bool apply(unsigned char *block) const override {
    if (block == nullptr) {
      fail(NiBO_ERR_BAD_ARGUMENT);
      return false;
    }
    const Mag x = readFixed(block, n);
    Mag y;
    int err = 0;
    if (form == NiBO_RSA_FORM_PUBLIC) {
      y = powerMod(x, e_, n_);
    } else if (!checked) {
      y = powerMod(x, d_, n_);  // form 17 without its exponent: as it always was
    } else if (!blinded(x, &y, &err)) {
      memset(block, 0, n);
      fail(err);
      return false;
    }
    if (!writeFixed(block, n, y)) {
      memset(block, 0, n);
      fail(NiBO_ERR_BAD_RSA_KEY);
      return false;
    }
    return true;
  }

 private:
  const Mag &modulusValue() const { return form == NiBO_RSA_FORM_FACTORS ? f_.n : n_; }
  const Mag &exponentValue() const { return form == NiBO_RSA_FORM_FACTORS ? f_.e : e_; }

  // m^d mod N from the factors.
  Mag crt(const Mag &m, bool probe) const {
    Mag m1 = powerMod(m, f_.dp, f_.p);
    const Mag m2 = powerMod(m, f_.dq, f_.q);
    if (const RsaCrtProbe *pr = currentProbe(); probe && pr != nullptr && pr->halfP != nullptr) {
      const size_t h = (size_t(f_.p.bitLength()) + 7) / 8;
      Bytes b(h);
      writeFixed(b.data(), h, m1);
      pr->halfP(b.data(), h);
      m1 = readFixed(b.data(), h);
    }
    // Q may be the larger prime in this kind of key, so m2 is reduced modulo P first; adding P
    // once then suffices to keep the difference from going negative. For P = 11, Q = 7, qInv = 8,
    // m1 = 2, m2 = 6: diff = 2 + 11 - 6 = 7, 7 * 8 mod 11 = 1, and the result is 6 + 7 * 1 = 13.
    const Mag m2p = modOf(m2, f_.p);
    const Mag diff = compare(m1, m2p) >= 0 ? sub(m1, m2p) : sub(add(m1, f_.p), m2p);
    return add(m2, mul(f_.q, mulMod(diff, f_.qinv, f_.p)));
  }

  // With N = 33, e = 3, d = 7, x = 4, r = 2 and t = 5: inv is the inverse of 10, which is 10, and
  // rinv = 10 * 5 mod 33 = 17. Then xb = 4 * 8 = 32, yb = 32, y = 32 * 17 mod 33 = 16, and 16^3
  // mod 33 = 4 gives x back.
  bool blinded(const Mag &x, Mag *y, int *err) const {
    const Mag &m = modulusValue(), &e = exponentValue();
    Mag r, t, inv;
    bool drawn = false;
    for (int attempt = 0; attempt < 4 && !drawn; ++attempt) {
      if (!randomPairBelow(m, &r, &t)) {
        *err = NiBO_ERR_NO_RANDOM;
        return false;
      }
      // The inversion works on r * t, so r itself is not its operand; multiplying by t afterwards
      // leaves the inverse of r. A product sharing a factor with m has no inverse and costs
      // another draw.
      drawn = inverseMod(mulMod(r, t, m), m, &inv);
    }
    if (!drawn) {
      *err = NiBO_ERR_FAULT;
      return false;
    }
    const Mag rinv = mulMod(inv, t, m);
    const Mag xb = mulMod(modOf(x, m), powerMod(r, e, m), m);
    if (form == NiBO_RSA_FORM_FACTORS) {
      if (const RsaCrtProbe *pr = currentProbe(); pr != nullptr && pr->input != nullptr) {
        const size_t h = (size_t(f_.p.bitLength()) + 7) / 8;
        Bytes b(h);
        writeFixed(b.data(), h, modOf(xb, f_.p));
        pr->input(b.data(), h);
      }
    }
    const Mag yb = form == NiBO_RSA_FORM_FACTORS ? crt(xb, true) : powerMod(xb, d_, m);
    *y = mulMod(yb, rinv, m);
    // x may be as large as the block allows, so it is compared reduced modulo m, just as it was
    // reduced before blinding.
    if (compare(*y, m) >= 0 || compare(powerMod(*y, e, m), modOf(x, m)) != 0) {
      *err = NiBO_ERR_FAULT;
      *y = Mag();
      return false;
    }
    return true;
  }

  static const RsaCrtProbe *currentProbe() { return crtProbe(); }
};

NiBO_rsaKey *makeKey(const unsigned char *blob, size_t length, const unsigned char *exponent) {
  RsaKeyFields k;
  // A length of SIZE_MAX skips the comparison with the blob's own total; with any other length,
  // bytes left over after the blob refuse it.
  if (!decodeRsaKey(blob, length, &k) || (length != SIZE_MAX && k.total != length)) {
    fail(NiBO_ERR_BAD_RSA_KEY);
    return nullptr;
  }
  NiBO_rsaKey *key = nullptr;
  if (k.form == NiBO_RSA_FORM_FACTORS) {
    FactorParts parts;
    if (!factorParts(k, exponent, &parts)) return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
    key = newFixedFactorKey(k, parts);
    // Null covers both a shape the fixed kind does not take and a failed allocation; either way
    // the general kind is tried.
    if (key == nullptr) {
      auto *g = new (std::nothrow) GeneralKey();
      if (g != nullptr) g->f_ = parts;
      key = g;
    }
    if (key != nullptr) {
      key->checked = true;
      key->n = k.n;
      setModulus(key, parts.n);
    }
  } else {
    const Mag n = readFixed(k.modulus, k.n);
    if (n.isZero()) return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
    Mag e;
    if (k.form == NiBO_RSA_FORM_PUBLIC) {
      e = readFixed(k.publicExponent, k.publicExponentBytes);
      if (e.isZero()) return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
      key = newFixedPublicKey(k, n, e);
    } else if (exponent != nullptr) {
      size_t bytes = 0;
      if (!readExponent(exponent, &bytes, &e) || e.isZero()) return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
    }
    // Form 17 always arrives here with key still null, and form 18 when the fixed kind declined
    // it.
    if (key == nullptr) {
      auto *g = new (std::nothrow) GeneralKey();
      if (g != nullptr) {
        g->n_ = n;
        g->e_ = e;
        if (k.form == NiBO_RSA_FORM_PRIVATE) {
          g->d_ = readFixed(k.privateExponent, k.n);
          if (g->d_.isZero()) {
            delete g;
            return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
          }
          // Without an exponent e is still zero, so the key stays unchecked and apply() takes the
          // plain power with d_.
          g->checked = !e.isZero();
          // The exponent must be the one of d: 2^(de) = 2.
          if (g->checked && compare(powerMod(powerMod(modOf(Mag(2), n), g->d_, n), e, n), modOf(Mag(2), n)) != 0) {
            delete g;
            return failNull<NiBO_rsaKey>(NiBO_ERR_BAD_RSA_KEY);
          }
        }
      }
      key = g;
    }
    if (key != nullptr) {
      key->n = k.n;
      setModulus(key, n);
    }
  }
  // Bad blobs have returned by now, so null here means that memory ran out.
  if (key == nullptr) return failNull<NiBO_rsaKey>(NiBO_ERR_NO_MEMORY);
  // GeneralKey chooses its operation and its modulus by form, so the key is not usable before this
  // is set.
  key->form = k.form;
  key->bits = k.bits;
  return key;
}

}  // namespace

}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" NiBO_rsaKey_t *NiBO_rsaKeyNew(const unsigned char *blob, size_t length, const unsigned char *exponent) {
  if (blob == nullptr || length == 0) return failNull<NiBO_rsaKey_t>(NiBO_ERR_BAD_ARGUMENT);
  return makeKey(blob, length, exponent);
}

extern "C" void NiBO_rsaKeyFree(NiBO_rsaKey_t *key) { delete key; }

extern "C" int NiBO_rsaKeyForm(const NiBO_rsaKey_t *key) { return key != nullptr ? key->form : fail(NiBO_ERR_BAD_ARGUMENT); }

extern "C" int NiBO_rsaKeyBytes(const NiBO_rsaKey_t *key) {
  return key != nullptr ? static_cast<int>(key->n) : fail(NiBO_ERR_BAD_ARGUMENT);
}

// A null key reads as unchecked and sets no error, unlike the other queries.
extern "C" int NiBO_rsaKeyChecked(const NiBO_rsaKey_t *key) { return key != nullptr && key->checked ? 1 : 0; }

extern "C" int NiBO_rsaKeyModulus(const NiBO_rsaKey_t *key, unsigned char *out) {
  if (key == nullptr || out == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  memcpy(out, key->modulus.data(), key->n);
  return static_cast<int>(key->n);
}

extern "C" int NiBO_rsaKeyApply(const NiBO_rsaKey_t *key, unsigned char *block) {
  if (key == nullptr) return fail(NiBO_ERR_BAD_RSA_KEY);
  if (block == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  // On failure apply() has already set the error, so only the 0 is passed on.
  return key->apply(block) ? static_cast<int>(key->n) : 0;
}
