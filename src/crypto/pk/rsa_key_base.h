// Inside the prepared RSA keys of rsa_key.h: the object behind
// NiBO_rsaKey_t, the blinds' random bytes and the kinds of key. Internal to
// the library.
#pragma once

#include <stddef.h>

#include <vector>

#include "crypto/bignum/magnitude.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/util/wiping_allocator.h"

struct NiBO_rsaKey {
  virtual ~NiBO_rsaKey() = default;
  // x^e (form 18) or x^d (the private forms) on the n-byte block, in place.
  // false with NiBO_errno set on failure; a private form then leaves zeros.
  virtual bool apply(unsigned char *block) const = 0;

  int form = 0;
  int bits = 0;
  size_t n = 0;
  bool checked = false;  // private operations checked and blinded
  std::vector<unsigned char, ha::crypto::WipingAllocator<unsigned char>> modulus;  // n bytes
};

namespace ha::crypto {

// Random bytes for blinds: the kernel's generator, unless a test replaced it.
bool blindBytes(unsigned char *out, size_t length);

// What a key with factors is made of once its blob has been read and its
// numbers checked: the factors, the CRT exponents, qInv, the public exponent
// (e, and e reduced mod P - 1 and mod Q - 1), and N = P * Q.
struct FactorParts {
  Mag p, q, dp, dq, qinv, e, ep, eq, n;
};

struct RsaCrtProbe;
// The test seam of rsa_crt.h in force, or null.
const RsaCrtProbe *crtProbe();

// The fixed-width kind (crypto/pk/rsa_crt.cpp): null when the primes' width
// is not one of the fixed ones, or P is not the larger prime; the general
// kind serves the key then.
NiBO_rsaKey *newFixedFactorKey(const RsaKeyFields &fields, const FactorParts &parts);

}  // namespace ha::crypto
