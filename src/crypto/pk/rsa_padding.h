// Padded RSA on key blobs, used where a raw operation would be unsafe: a raw
// signature or seal with exponent 3 is forged or opened by a cube root or a
// product of known blocks.
//
// Padded RSA on key blobs: encryption to a public key with OAEP (SHA-1,
// MGF1 with SHA-1, empty label; PKCS #1 v2.2, section 7.1) and signatures
// with a SHA-1 digest in the PKCS #1 v1.5 form (section 8.2), checked
// strictly: the whole expected block is rebuilt and compared, so nothing the
// signer did not put there is accepted. k is the modulus length in bytes.
// No state; any thread. Results follow the library's convention (nibo_base.h).
#pragma once

#include <stddef.h>

#include "crypto/nibo_base.h"
#include "crypto/pk/rsa_key.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes OAEP adds: a message may be at most k - NiBO_RSA_OAEP_OVERHEAD long.
#define NiBO_RSA_OAEP_OVERHEAD 42
// Bytes a SHA-1 signature block needs beyond its digest information.
#define NiBO_RSA_SHA1_MIN_MODULUS 46

// Encrypts length bytes of msg to the public blob into block (k bytes), with
// a seed from the kernel's generator. Returns k, or 0: -5 for a message too
// long or arguments missing, -8 for a blob that is no public key, -11 when no
// random bytes can be had.
int NiBO_rsaOaepEncrypt(const unsigned char *publicBlob, const unsigned char *msg, size_t length,
                        unsigned char *block);

// Decrypts the k-byte block with the private blob (form 16 or 17) into msg
// (room bytes). Returns the message length, or 0 with -9 when the block is
// not below the modulus or its padding does not check out (one answer for
// every such cause), -5 when the message does not fit room, -8 for a bad key.
// A zero-length message reads as a failure.
int NiBO_rsaOaepDecrypt(const unsigned char *privateBlob, const unsigned char *block, unsigned char *msg,
                        size_t room);

// Signs the SHA-1 digest of length bytes of data with the private blob:
// signature receives k bytes. Returns k, or 0 (-5, -8).
int NiBO_rsaSignSha1(const unsigned char *privateBlob, const unsigned char *data, size_t length,
                     unsigned char *signature);

// 1 when signature (sigLength bytes, which must be k) is the public blob's
// signature of data, else 0 with -9 (-8 for a bad key, -5 for arguments).
int NiBO_rsaVerifySha1(const unsigned char *publicBlob, const unsigned char *data, size_t length,
                       const unsigned char *signature, size_t sigLength);

// The same four on keys made with NiBO_rsaKeyNew (public for encryption and
// checking, private for decryption and signing), which spares every call the
// reading of the blob. A private operation that fails its check (rsa_key.h)
// fails the call with -10 and releases nothing.
int NiBO_rsaKeyOaepEncrypt(const NiBO_rsaKey_t *publicKey, const unsigned char *msg, size_t length,
                           unsigned char *block);
int NiBO_rsaKeyOaepDecrypt(const NiBO_rsaKey_t *privateKey, const unsigned char *block, unsigned char *msg,
                           size_t room);
int NiBO_rsaKeySignSha1(const NiBO_rsaKey_t *privateKey, const unsigned char *data, size_t length,
                        unsigned char *signature);
int NiBO_rsaKeyVerifySha1(const NiBO_rsaKey_t *publicKey, const unsigned char *data, size_t length,
                          const unsigned char *signature, size_t sigLength);

#ifdef __cplusplus
}
#endif
