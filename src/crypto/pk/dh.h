// Diffie-Hellman over blobs (format in crypto/pk/dh_blob.h): parameters, key
// pairs and the shared secret. No state is kept; parameter generation runs as
// long as the safe-prime search.
#pragma once

#include "crypto/nibo_base.h"
#include "crypto/pk/dh_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parameters of form '2' for a prime of bits bits (16 to 65535, else -5).
// Without a source only 512 and 1024 bits are possible (fixed safe primes
// with generator 7). A null blob is allocated with NiBO_DH_PARAMS_BYTES for
// the caller to free (-7 when that fails). Returns the blob or null.
unsigned char *NiBO_dhParams(int bits, unsigned char *blob, NiBO_randSource_t source);

// A key pair for parameters of form '0', '1' or '2' (else -5): x drawn below
// p from source, y = g^x mod p, both written as n bytes. Returns n or 0.
int NiBO_dhKey(const unsigned char *parameters, unsigned char *privateValue,
               unsigned char *publicValue, NiBO_randSource_t source);

// The shared secret peer^x mod p written as n bytes. Forms '1' and '2' need
// privateValue; form '0' takes the blob's own x when it is null. A null peer
// value or another form gives -5. Returns n or 0.
int NiBO_dh(const unsigned char *parameters, const unsigned char *privateValue,
            const unsigned char *peerPublic, unsigned char *secret);

#ifdef __cplusplus
}
#endif
