// DES and triple DES (FIPS 46-3, encrypt-decrypt-encrypt) in electronic
// codebook or cipher-block chaining mode over whole buffers.
//
// Key schedule (32-bit words, native order): the key count c (1 to 3), then
// for each key 16 round keys of two words (the 48-bit subkey as eight 6-bit
// groups, arranged for the S-box lookups). Parity bits are ignored. The
// schedule holds key material: wipe it before freeing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NiBO_DES_SCHEDULE_BYTES(count) (4 + 128 * (count))

// Builds the schedule of count consecutive 8-byte keys (1 to 3, else -5). A
// null schedule is allocated with NiBO_DES_SCHEDULE_BYTES for the caller to
// free (-7 when that fails). Returns the schedule or null.
uint32_t *NiBO_desKey(const unsigned char *keys, int count, uint32_t *schedule);

// Encrypts (decrypt 0) or decrypts length bytes, a multiple of 8 (else -5).
// One key: DES; two: K1, K2, K1; three: K1, K2, K3. Chaining as NiBO_aes; a
// null output writes nothing and only advances *chain, which then ends as the
// CBC-MAC of the input. Returns 1 or 0.
int NiBO_des(int decrypt, const uint32_t *schedule, unsigned char *chain,
             const unsigned char *input, unsigned char *output, size_t length);

#ifdef __cplusplus
}
#endif
