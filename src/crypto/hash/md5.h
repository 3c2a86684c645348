// MD5 (RFC 1321) with the library's streaming rule: the state keeps only the
// chaining words and a block count, so every call but the last of a message
// must pass a multiple of 64 bytes (a partial block is dropped), and the last
// call, the one with a digest, pads and finishes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_MD5_STATE_WORDS 5  // four chaining words, then blocks processed
#define NiBO_MD5_DIGEST_BYTES 16

// Resets state (5 words) to the initial values with a block count of 0; a null
// state allocates 20 bytes for the caller to free. Returns the state or null.
uint32_t *NiBO_md5Init(uint32_t *state);

// Feeds length bytes. A null state hashes data as one whole message. A null
// digest processes the whole 64-byte blocks only; otherwise the remainder is
// padded and the 16-byte digest written. Returns 1, or 0 (-5) for null data
// with a non-zero length. Never blocks; state belongs to the caller.
int NiBO_md5(uint32_t *state, const unsigned char *data, size_t length, unsigned char *digest);

#ifdef __cplusplus
}
#endif
