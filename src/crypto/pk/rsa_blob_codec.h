// Reading and writing the RSA key blobs of crypto/pk/rsa_blob.h. The reader
// checks every length against what the caller holds before any field is
// touched.
#pragma once

#include <stddef.h>

#include "crypto/bignum/magnitude.h"

namespace ha::crypto {

struct RsaKeyFields {
  int form = 0;
  int bits = 0;
  size_t n = 0;      // modulus bytes
  size_t h = 0;      // factor bytes (form 16)
  size_t total = 0;  // blob bytes
  // Form 17: modulus and d; form 18: modulus and exponent; form 16: the
  // factors. Views into the blob.
  const unsigned char *modulus = nullptr;
  const unsigned char *privateExponent = nullptr;
  const unsigned char *publicExponent = nullptr;
  size_t publicExponentBytes = 0;
  const unsigned char *factor[5] = {};  // P, Q, dP, dQ, qInv
};

// Locates the fields of the blob at p, of which available bytes may be read
// (SIZE_MAX when the caller cannot say). False for a form outside 16 to 18, a
// zero bit length, an odd one in form 16, or fields beyond available.
bool decodeRsaKey(const unsigned char *p, size_t available, RsaKeyFields *key);

// Total blob sizes; 0 for a bad form or bit count (1 to 65535; even for 16).
size_t rsaPrivateBlobSize(int bits, int form);
size_t rsaPublicBlobSize(int bits, size_t exponentBytes);

// A length-prefixed exponent: its length byte and value. False when null or
// of length 0.
bool readExponent(const unsigned char *exponent, size_t *bytes, Mag *value);

// The form byte and the 16-bit bit length.
void writeRsaHeader(unsigned char *p, int form, int bits);

// value as exactly width big-endian bytes; false (nothing written) when it
// does not fit.
bool writeFixed(unsigned char *p, size_t width, const Mag &value);
Mag readFixed(const unsigned char *p, size_t width);

}  // namespace ha::crypto
