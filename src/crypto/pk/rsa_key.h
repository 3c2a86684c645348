// RSA keys made ready once for many operations: the blob is checked and its
// numbers, Montgomery constants and public exponent are worked out when the
// key is made, so each operation pays only for its arithmetic.
//
// Private operations are checked and blinded wherever the public exponent is
// known, as the standard libraries do: the input is multiplied by r^e for a
// random r, the result divided by r again, and the result is raised to e and
// compared with the input before it is released. The keys of the fixed
// widths (rsa_crt.h) square r from one operation to the next and draw a new
// one from the kernel's generator every 32 operations and in a process forked
// since; the others draw one for every operation. A result that does not check out
// (a fault in the arithmetic, which with factors would reveal one of them)
// is wiped and the operation fails with NiBO_ERR_FAULT.
//
// The public exponent:
//   form 16 (factors)  needs none: e mod (P - 1) is dP's inverse, e mod
//                      (Q - 1) dQ's, and from the two e mod lcm(P - 1, Q - 1)
//                      follows, which is e itself for every key whose e is
//                      below its primes (65537 and 3 among them) and checks
//                      and blinds just as well otherwise. An exponent given
//                      must agree with the factors, else the key is refused.
//   form 17 (N, d)     has no way to it: with an exponent given, it is
//                      checked against d once (x^(de) = x) and every
//                      operation is checked and blinded; without one the
//                      operation runs unchecked and unblinded, as the raw
//                      function always did for this form.
//   form 18 (public)   carries its own; an exponent given is ignored.
//
// A key is read-only once made: any number of threads may use one at once.
#pragma once

#include <stddef.h>

#include "crypto/nibo_base.h"
#include "crypto/pk/rsa_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NiBO_rsaKey NiBO_rsaKey_t;

// Makes a key from length bytes holding exactly one blob (as
// NiBO_rsaCheckKey accepts it) and an optional length-prefixed public
// exponent (rules above). Null with -8 for a blob that is damaged or
// disagrees with the exponent, -5 for arguments, -7 for memory.
NiBO_rsaKey_t *NiBO_rsaKeyNew(const unsigned char *blob, size_t length, const unsigned char *exponent);

// Wipes and frees a key (null is ignored).
void NiBO_rsaKeyFree(NiBO_rsaKey_t *key);

// The blob form (16, 17, 18) and the modulus length n in bytes.
int NiBO_rsaKeyForm(const NiBO_rsaKey_t *key);
int NiBO_rsaKeyBytes(const NiBO_rsaKey_t *key);

// 1 when the key's private operations are checked and blinded (forms 16 and
// 17 with an exponent), else 0.
int NiBO_rsaKeyChecked(const NiBO_rsaKey_t *key);

// The n-byte modulus, big-endian, into out (n bytes). Returns n.
int NiBO_rsaKeyModulus(const NiBO_rsaKey_t *key, unsigned char *out);

// The operation of NiBO_rsa on one n-byte block, in place: x^e for form 18,
// x^d for the private forms. Returns n, or 0: -8 for a damaged key, -10
// (NiBO_ERR_FAULT) for a result that did not check out, -11
// (NiBO_ERR_NO_RANDOM) when the kernel gave no random bytes for the blind; the block then holds zeros (private
// forms).
int NiBO_rsaKeyApply(const NiBO_rsaKey_t *key, unsigned char *block);

#ifdef __cplusplus
}
#endif
