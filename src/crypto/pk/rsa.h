// RSA on key blobs (formats in crypto/pk/rsa_blob.h): key generation, the
// public blob of a private one, and the raw RSA operation on one block. No
// padding is added or removed. Blobs are only read; no function keeps state
// or blocks, except key generation, which runs as long as the prime search.
#pragma once

#include <stddef.h>

#include "crypto/nibo_base.h"
#include "crypto/pk/rsa_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

// Generates a key pair of bits bits (even, 16 to 65534, else -5) and writes
// the private blob. form: the blob form (16 or 17) in its low 7 bits and a
// primality-test selector t in bits 8 to 15 (0: Miller-Rabin, strength 80
// below 512 bits, else 12; 2 to 11: Fermat with base t; 12 to 255:
// Miller-Rabin with strength t; 1 is rejected). exponent is length-prefixed,
// odd and at least 3. source gives the random bytes (the caller's quality).
// A null blob is allocated with NiBO_rsaSizeOfPrivateKey bytes for the
// caller to free. Returns the blob, or null with NiBO_errno set.
unsigned char *NiBO_rsaKeyGen(int bits, int form, const unsigned char *exponent,
                              unsigned char *blob, NiBO_randSource_t source);

// Writes the modulus of a private blob: form 17 its n bytes, form 16 P * Q in
// its minimal length. A null output only returns the length. Returns the
// length, or 0 with -5 for another form (-8 for damaged factors).
int NiBO_rsaComputeModulus(const unsigned char *privateBlob, unsigned char *output);

// Writes the form-18 blob of a private blob and a length-prefixed exponent. A
// null output is allocated (NiBO_rsaSizeOfPublicKey bytes) for the caller to
// free. Returns the public blob or null.
unsigned char *NiBO_rsaMakePublicKey(const unsigned char *privateBlob,
                                     const unsigned char *exponent, unsigned char *publicBlob);

// Replaces the n-byte block, read as a big-endian number x, by x^e mod N
// (form 18), x^d mod N (form 17) or the same from the factors (form 16),
// written as exactly n bytes. The caller keeps x below the modulus. Returns n,
// or 0 with -8 for a form outside 16 to 18, an odd bit length in form 16, or
// another damaged key. keyblob must be one the library made or one that
// passed NiBO_rsaCheckKey. The key is read anew on every call: with factors,
// the operation is checked and blinded as rsa_key.h describes (0 with -10
// and zeros in the block for a result that does not check out, -11 when the
// kernel gives no random bytes); a caller that uses one key often makes it
// once with NiBO_rsaKeyNew.
int NiBO_rsa(const unsigned char *keyblob, unsigned char *block);

// Total size of a private blob of the form (16 or 17) for bits bits; -5 and a
// negative result for a bad form or size.
int NiBO_rsaSizeOfPrivateKey(int bits, int form);

// Total size of the public blob for bits bits and a length-prefixed exponent;
// -5 and a negative result for a bad size or exponent.
int NiBO_rsaSizeOfPublicKey(int bits, const unsigned char *exponent);

// Modulus length n in bytes from a blob's header; 0 with -8 for a zero length.
int NiBO_rsaModulusLength(const unsigned char *keyblob);

// 1 when the length bytes at keyblob hold exactly one well-formed RSA blob of
// form 16, 17 or 18 (header, sizes, exponent length); else 0 with -8. Meant
// for blobs read from files before they reach NiBO_rsa.
int NiBO_rsaCheckKey(const unsigned char *keyblob, size_t length);

#ifdef __cplusplus
}
#endif
