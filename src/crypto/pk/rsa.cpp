// The RSA operation on one block, and the public key of a private one.
#include "crypto/pk/rsa.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/bignum/modular.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

// The modulus of a decoded private key: N itself, or P * Q.
bool modulusOf(const RsaKeyFields &k, Mag *n) {
  if (k.form == NiBO_RSA_FORM_PRIVATE || k.form == NiBO_RSA_FORM_PUBLIC) {
    *n = readFixed(k.modulus, k.n);
  } else {
    *n = mul(readFixed(k.factor[0], k.h), readFixed(k.factor[1], k.h));
  }
  return !n->isZero();
}

}  // namespace

extern "C" int NiBO_rsa(const unsigned char *keyblob, unsigned char *block) {
  if (keyblob == nullptr) return fail(NiBO_ERR_BAD_RSA_KEY);
  if (block == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  // A key made for this one operation: callers that use a key often keep
  // one made with NiBO_rsaKeyNew instead, as the authentication daemon does
  // (a 1024-bit private operation with factors: about 77 us made per call,
  // 54 us on a key made once, of which the key's checks take the difference,
  // not its allocation).
  NiBO_rsaKey_t *key = NiBO_rsaKeyNew(keyblob, SIZE_MAX, nullptr);
  if (key == nullptr) return fail(NiBO_ERR_BAD_RSA_KEY);
  const int rc = NiBO_rsaKeyApply(key, block);
  const int err = NiBO_errno;
  NiBO_rsaKeyFree(key);
  if (rc == 0) return fail(err);
  return rc;
}

extern "C" int NiBO_rsaComputeModulus(const unsigned char *privateBlob, unsigned char *output) {
  RsaKeyFields k;
  if (privateBlob == nullptr ||
      (privateBlob[0] != NiBO_RSA_FORM_PRIVATE && privateBlob[0] != NiBO_RSA_FORM_FACTORS))
    return fail(NiBO_ERR_BAD_ARGUMENT);
  if (!decodeRsaKey(privateBlob, SIZE_MAX, &k)) return fail(NiBO_ERR_BAD_RSA_KEY);
  if (k.form == NiBO_RSA_FORM_PRIVATE) {
    if (output != nullptr) memcpy(output, k.modulus, k.n);
    return static_cast<int>(k.n);
  }
  Mag n;
  if (!modulusOf(k, &n)) return fail(NiBO_ERR_BAD_RSA_KEY);
  const size_t len = (size_t(n.bitLength()) + 7) / 8;
  if (output != nullptr) writeFixed(output, len, n);
  return static_cast<int>(len);
}

extern "C" unsigned char *NiBO_rsaMakePublicKey(const unsigned char *privateBlob,
                                                const unsigned char *exponent,
                                                unsigned char *publicBlob) {
  size_t expBytes;
  Mag e;
  if (privateBlob == nullptr || !readExponent(exponent, &expBytes, &e) ||
      (privateBlob[0] != NiBO_RSA_FORM_PRIVATE && privateBlob[0] != NiBO_RSA_FORM_FACTORS))
    return failNull<unsigned char>(NiBO_ERR_BAD_ARGUMENT);
  RsaKeyFields k;
  if (!decodeRsaKey(privateBlob, SIZE_MAX, &k))
    return failNull<unsigned char>(NiBO_ERR_BAD_RSA_KEY);
  Mag n;
  if (!modulusOf(k, &n) || size_t(n.bitLength()) > 8 * k.n)
    return failNull<unsigned char>(NiBO_ERR_BAD_RSA_KEY);
  const size_t total = rsaPublicBlobSize(k.bits, expBytes);
  unsigned char *out = publicBlob;
  if (out == nullptr) {
    out = static_cast<unsigned char *>(malloc(total));
    if (out == nullptr) return failNull<unsigned char>(NiBO_ERR_NO_MEMORY);
  }
  writeRsaHeader(out, NiBO_RSA_FORM_PUBLIC, k.bits);
  writeFixed(out + NiBO_RSA_HEADER_BYTES, k.n, n);
  memcpy(out + NiBO_RSA_HEADER_BYTES + k.n, exponent, 1 + expBytes);
  return out;
}

extern "C" int NiBO_rsaSizeOfPrivateKey(int bits, int form) {
  const size_t size = rsaPrivateBlobSize(bits, form);
  if (size == 0) {
    NiBO_errno = NiBO_ERR_BAD_ARGUMENT;
    return NiBO_ERR_BAD_ARGUMENT;
  }
  return static_cast<int>(size);
}

extern "C" int NiBO_rsaSizeOfPublicKey(int bits, const unsigned char *exponent) {
  const size_t size = exponent != nullptr ? rsaPublicBlobSize(bits, exponent[0]) : 0;
  if (size == 0) {
    NiBO_errno = NiBO_ERR_BAD_ARGUMENT;
    return NiBO_ERR_BAD_ARGUMENT;
  }
  return static_cast<int>(size);
}

extern "C" int NiBO_rsaModulusLength(const unsigned char *keyblob) {
  if (keyblob == nullptr) return fail(NiBO_ERR_BAD_RSA_KEY);
  const int bits = (keyblob[1] << 8) | keyblob[2];
  if (bits == 0) return fail(NiBO_ERR_BAD_RSA_KEY);
  return NiBO_RSA_MODULUS_BYTES(bits);
}

extern "C" int NiBO_rsaCheckKey(const unsigned char *keyblob, size_t length) {
  RsaKeyFields k;
  if (!decodeRsaKey(keyblob, length, &k) || k.total != length) return fail(NiBO_ERR_BAD_RSA_KEY);
  // The numbers the operation divides by or raises to must not be zero.
  if (k.form == NiBO_RSA_FORM_FACTORS) {
    for (int i = 0; i < 2; ++i)
      if (readFixed(k.factor[i], k.h).isZero()) return fail(NiBO_ERR_BAD_RSA_KEY);
  } else {
    if (readFixed(k.modulus, k.n).isZero()) return fail(NiBO_ERR_BAD_RSA_KEY);
    const Mag e = k.form == NiBO_RSA_FORM_PUBLIC
                      ? readFixed(k.publicExponent, k.publicExponentBytes)
                      : readFixed(k.privateExponent, k.n);
    if (e.isZero()) return fail(NiBO_ERR_BAD_RSA_KEY);
  }
  return 1;
}
