// Diffie-Hellman parameters, key pairs and shared secrets.
#include "crypto/pk/dh.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/bignum/modular.h"
#include "crypto/pk/dh_blob_codec.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/util/fail.h"

using namespace ha::crypto;

namespace {

// Draws allowed before parameter generation gives up on a broken source.
constexpr int kMaxDraws = 2000;

// The fixed safe primes used without a source: all FF bytes but the last
// ones.
void fixedPrime(int bits, unsigned char *p) {
  const size_t n = NiBO_DH_PRIME_BYTES(bits);
  memset(p, 0xff, n);
  // NiBO_dhParams refuses sizes other than 512 and 1024 without a source, so the else branch is
  // the 512-bit prime.
  if (bits == 1024) {
    p[n - 3] = 0xef;
    p[n - 2] = 0x51;
    p[n - 1] = 0x27;
  } else {
    p[n - 2] = 0x6b;
    p[n - 1] = 0x1b;
  }
}

// A generator of the whole group of the safe prime p: the first g from 8
// with g^2 and g^q (q = (p - 1) / 2) both other than 1; 0 when none below 256.
uint32_t findGenerator(const Mag &p) {
  const Mag q = shiftRight(subSmall(p, 1), 1);
  const Mag one(1);
  for (uint32_t g = 8; g <= 255; ++g) {
    const Mag gm(g);
    // As p - 1 = 2q with q prime, an element's order is 1, 2, q or 2q; ruling out g^2 = 1 and g^q
    // = 1 leaves 2q. With p = 23 and q = 11, 8 and 9 give g^11 = 1, while 10 gives 22 and is
    // taken.
    if (compare(powerMod(gm, Mag(2), p), one) != 0 && compare(powerMod(gm, q, p), one) != 0)
      return g;
  }
  return 0;
}

}  // namespace

extern "C" unsigned char *NiBO_dhParams(int bits, unsigned char *blob, NiBO_randSource_t source) {
  if (bits < 16 || bits > 65535 || (source == nullptr && bits != 512 && bits != 1024))
    return failNull<unsigned char>(NiBO_ERR_BAD_ARGUMENT);
  const size_t n = NiBO_DH_PRIME_BYTES(bits);
  Mag prime;
  uint32_t g = 7;
  if (source != nullptr) {
    const Mag limit = shiftLeft(Mag(1), bits);
    // Setting these bits gives the start its full length and makes it odd. For 16 bits the mask is
    // 0x8001, so starts lie between 32769 and 65535.
    const Mag ends = add(shiftLeft(Mag(1), bits - 1), Mag(1));
    const int test = -(bits >= 512 ? 12 : 80);
    int draw = 0;
    for (g = 0; g == 0;) {
      // Counts draws that end without a prime as well as primes without a generator; with no
      // limit, a source that repeats itself could keep this loop running forever.
      if (++draw > kMaxDraws) return failNull<unsigned char>(NiBO_ERR_BAD_ARGUMENT);
      Mag r;
      randomBelow(limit, source, &r);
      std::vector<uint32_t> d(limit.size(), 0);
      for (size_t i = 0; i < d.size(); ++i) d[i] = r[i] | ends[i];  // bits b - 1 and 0
      r = Mag(d.data(), d.size());
      const int err = findPrime(r, &limit, test, true, source, &prime);
      if (err != 0) return failNull<unsigned char>(err);
      if (prime.isZero()) continue;
      g = findGenerator(prime);
    }
  }
  unsigned char *out = blob;
  // Allocation waits until the search has succeeded, so the error returns above have nothing to
  // free and leave the caller's blob untouched.
  if (out == nullptr) {
    out = static_cast<unsigned char *>(malloc(NiBO_DH_PARAMS_BYTES(bits)));
    if (out == nullptr) return failNull<unsigned char>(NiBO_ERR_NO_MEMORY);
  }
  out[0] = NiBO_DH_FORM_PARAMS;
  out[1] = static_cast<unsigned char>(bits >> 8);
  out[2] = static_cast<unsigned char>(bits);
  if (source == nullptr)
    fixedPrime(bits, out + NiBO_DH_HEADER_BYTES);
  else
    writeFixed(out + NiBO_DH_HEADER_BYTES, n, prime);
  out[NiBO_DH_HEADER_BYTES + n] = 1;
  out[NiBO_DH_HEADER_BYTES + n + 1] = static_cast<unsigned char>(g);
  return out;
}

extern "C" int NiBO_dhKey(const unsigned char *parameters, unsigned char *privateValue,
                          unsigned char *publicValue, NiBO_randSource_t source) {
  DhFields f;
  if (!decodeDh(parameters, SIZE_MAX, &f) || privateValue == nullptr || publicValue == nullptr ||
      source == nullptr)
    return fail(NiBO_ERR_BAD_ARGUMENT);
  const Mag p = readFixed(f.prime, f.n);
  // A well-formed header can still carry a prime field of 0 or 1, which is no usable modulus.
  if (compare(p, Mag(1)) <= 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  Mag x;
  randomBelow(p, source, &x);
  const Mag y = powerMod(readFixed(f.generator, f.generatorBytes), x, p);
  writeFixed(privateValue, f.n, x);
  writeFixed(publicValue, f.n, y);
  return static_cast<int>(f.n);
}

extern "C" int NiBO_dh(const unsigned char *parameters, const unsigned char *privateValue,
                       const unsigned char *peerPublic, unsigned char *secret) {
  DhFields f;
  if (!decodeDh(parameters, SIZE_MAX, &f) || peerPublic == nullptr || secret == nullptr)
    return fail(NiBO_ERR_BAD_ARGUMENT);
  // A value passed in takes precedence over the blob's own. For forms '1' and '2' decodeDh leaves
  // f.privateValue null, so the next test refuses the call.
  if (privateValue == nullptr) privateValue = f.privateValue;  // form '0' keeps its own
  if (privateValue == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  const Mag p = readFixed(f.prime, f.n);
  if (compare(p, Mag(1)) <= 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  // Both numbers are read as exactly f.n bytes, so shorter ones need zero bytes in front. The
  // result is written only afterwards, so secret may share a buffer with either input.
  const Mag s = powerMod(readFixed(peerPublic, f.n), readFixed(privateValue, f.n), p);
  writeFixed(secret, f.n, s);
  return static_cast<int>(f.n);
}
