// AES with 16-byte blocks on the processor's AES instructions, over the round
// keys of the library's schedule. Only when cpuFeatures().aesni is true.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ha::crypto {

// encKeys and decKeys: the schedule's round-key words (4 * (rounds + 1) each).
void aesNiEcb(bool decrypt, const uint32_t *keys, int rounds, const unsigned char *in,
              unsigned char *out, size_t blocks);
void aesNiCbcEncrypt(const uint32_t *encKeys, int rounds, unsigned char *chain,
                     const unsigned char *in, unsigned char *out, size_t blocks);
void aesNiCbcDecrypt(const uint32_t *decKeys, int rounds, unsigned char *chain,
                     const unsigned char *in, unsigned char *out, size_t blocks);

}  // namespace ha::crypto
