// RC4 stream cipher. State: the 256-byte permutation, then the indices i and
// j (one byte each). The state holds key material: wipe it before freeing.
#pragma once

#include <stddef.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_RC4_STATE_BYTES 258

// Runs the key scheduling over keyLength bytes (at least 1, else -5); both
// indices start at 0. A null state is allocated (258 bytes) for the caller to
// free (-7 when that fails). Returns the state or null.
unsigned char *NiBO_rc4Key(const unsigned char *key, int keyLength, unsigned char *state);

// XORs length bytes of key stream into output; successive calls continue one
// stream. input and output may be the same buffer. Returns 1 or 0.
int NiBO_rc4(unsigned char *state, const unsigned char *input, unsigned char *output,
             size_t length);

#ifdef __cplusplus
}
#endif
