// SHA-1 (FIPS 180-1) with the library's streaming rule: the state keeps only
// the chaining words and a block count, so every call but the last of a
// message must pass a multiple of 64 bytes (a partial block is dropped), and
// the last call, the one with a digest, pads and finishes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_SHA_STATE_WORDS 6  // five chaining words, then blocks processed
#define NiBO_SHA_DIGEST_BYTES 20

// Resets state (6 words) to the initial values with a block count of 0; a null
// state allocates 24 bytes for the caller to free. Returns the state or null.
uint32_t *NiBO_shaInit(uint32_t *state);

// Feeds length bytes; the same rule as NiBO_md5. The 20-byte digest holds each
// chaining word most significant byte first. Returns 1, or 0 (-5) for null
// data with a non-zero length. Never blocks; state belongs to the caller.
int NiBO_sha(uint32_t *state, const unsigned char *data, size_t length, unsigned char *digest);

#ifdef __cplusplus
}
#endif
