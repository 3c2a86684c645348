// AES (FIPS 197) and Rijndael with 24- and 32-byte blocks, in electronic
// codebook or cipher-block chaining mode over whole buffers.
//
// Key schedule (32-bit words, native order): block size in bytes, R, then R
// encryption round-key words and R decryption round-key words (the rounds in
// reverse order, InvMixColumns applied to all but the first and last round),
// where R = Nb * (max(Nk, Nb) + 7). The schedule holds key material: wipe it
// before freeing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of a schedule for a key and a block of the given byte sizes.
#define NiBO_AES_SCHEDULE_BYTES(keyBytes, blockBytes) \
  (8 + 8 * ((blockBytes) / 4) * ((((keyBytes) > (blockBytes)) ? (keyBytes) : (blockBytes)) / 4 + 7))
#define NiBO_AES_MAX_SCHEDULE_BYTES NiBO_AES_SCHEDULE_BYTES(32, 32)

// Builds the schedule of a key of keyLength bytes for blocks of blockSize
// bytes (each 16, 24 or 32, else -5). A null schedule is allocated with
// NiBO_AES_SCHEDULE_BYTES for the caller to free (-7 when that fails).
// Returns the schedule or null.
uint32_t *NiBO_aesKey(const unsigned char *key, int keyLength, uint32_t *schedule, int blockSize);

// Encrypts (decrypt 0) or decrypts length bytes, a multiple of the block size
// (else -5 and nothing is done). A null chain means electronic codebook;
// otherwise the blocks are chained from *chain, which is left holding the last
// ciphertext block so a message may span calls. input and output may be the
// same buffer. Returns 1 or 0.
int NiBO_aes(int decrypt, const uint32_t *schedule, unsigned char *chain,
             const unsigned char *input, unsigned char *output, size_t length);

#ifdef __cplusplus
}
#endif
