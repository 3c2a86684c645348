// RSA key pair generation into a private blob.
#include <stdlib.h>
#include <string.h>

#include "crypto/bignum/modular.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

// Draws allowed per prime before giving up, so that a broken source ends in
// an error rather than a loop.
constexpr int kMaxDraws = 2000;

// A prime of exactly half bits (its top two bits set) below 2^half with
// gcd(e, p - 1) = 1 and different from avoid; 0 or an error code.
int drawPrime(int half, const Mag &e, int test, NiBO_randSource_t source, const Mag *avoid,
              Mag *out) {
  const Mag limit = shiftLeft(Mag(1), half);
  const Mag topBits = add(add(shiftLeft(Mag(1), half - 1), shiftLeft(Mag(1), half - 2)), Mag(1));
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    Mag r;
    randomBelow(limit, source, &r);
    // Set bits half - 1, half - 2 and 0.
    std::vector<uint32_t> d(limit.size(), 0);
    for (size_t i = 0; i < d.size(); ++i) d[i] = r[i] | topBits[i];
    r = Mag(d.data(), d.size());
    for (auto &v : d) v = 0;
    Mag p;
    const int err = findPrime(r, &limit, test, false, source, &p);
    if (err != 0) return err;
    if (p.isZero()) continue;  // none below the limit: draw again
    Mag g;
    if (!inverseMod(e, subSmall(p, 1), &g)) continue;  // gcd(e, p - 1) is not 1
    if (avoid != nullptr && compare(p, *avoid) == 0) continue;
    *out = std::move(p);
    return 0;
  }
  return NiBO_ERR_BAD_ARGUMENT;
}

}  // namespace

extern "C" unsigned char *NiBO_rsaKeyGen(int bits, int form, const unsigned char *exponent,
                                         unsigned char *blob, NiBO_randSource_t source) {
  const int blobForm = form & 0x7f;
  const int selector = (form >> 8) & 0xff;
  size_t expBytes;
  Mag e;
  // Beyond an odd bit count, refused too is what would never end or make no
  // key: below 16 bits there are not two different primes of the size to
  // draw; an even exponent (or one below 3) shares a factor with every
  // p - 1; a Fermat test to base 1 passes every number; without a source
  // there is nothing to draw.
  if (bits < 16 || bits > NiBO_RSA_MAX_BITS - 1 || bits % 2 != 0 ||
      (blobForm != NiBO_RSA_FORM_PRIVATE && blobForm != NiBO_RSA_FORM_FACTORS) || selector == 1 ||
      !readExponent(exponent, &expBytes, &e) || !e.isOdd() || compare(e, Mag(3)) < 0 ||
      source == nullptr)
    return failNull<unsigned char>(NiBO_ERR_BAD_ARGUMENT);
  // Selector 0: Miller-Rabin of strength 80 below 512 bits, else 12; 2 to 11
  // Fermat with that base; above, Miller-Rabin of that strength.
  const int test = selector == 0 ? -(bits < 512 ? 80 : 12) : selector <= 11 ? selector : -selector;
  const int half = bits / 2;

  Mag p, q;
  int err = drawPrime(half, e, test, source, nullptr, &p);
  if (err == 0) err = drawPrime(half, e, test, source, &p, &q);
  if (err != 0) return failNull<unsigned char>(err);
  const Mag p1 = subSmall(p, 1), q1 = subSmall(q, 1);
  Mag d;
  if (!inverseMod(e, mul(p1, q1), &d)) return failNull<unsigned char>(NiBO_ERR_NO_INVERSE);

  const size_t total = rsaPrivateBlobSize(bits, blobForm);
  unsigned char *out = blob;
  if (out == nullptr) {
    out = static_cast<unsigned char *>(malloc(total));
    if (out == nullptr) return failNull<unsigned char>(NiBO_ERR_NO_MEMORY);
  }
  writeRsaHeader(out, blobForm, bits);
  unsigned char *body = out + NiBO_RSA_HEADER_BYTES;
  if (blobForm == NiBO_RSA_FORM_PRIVATE) {
    const size_t n = NiBO_RSA_MODULUS_BYTES(bits);
    writeFixed(body, n, mul(p, q));
    writeFixed(body + n, n, d);
  } else {
    if (compare(p, q) < 0) std::swap(p, q);
    const size_t h = NiBO_RSA_FACTOR_BYTES(bits);
    Mag dp, dq, qinv;
    divMod(d, subSmall(p, 1), nullptr, &dp);
    divMod(d, subSmall(q, 1), nullptr, &dq);
    inverseMod(q, p, &qinv);
    writeFixed(body, h, p);
    writeFixed(body + h, h, q);
    writeFixed(body + 2 * h, h, dp);
    writeFixed(body + 3 * h, h, dq);
    writeFixed(body + 4 * h, h, qinv);
  }
  return out;
}
