// The AES S-boxes and the combined round tables, computed at compile time from
// the field arithmetic of FIPS 197.
#pragma once

#include <stdint.h>

namespace ha::crypto {

struct AesTables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];  // SubBytes and MixColumns, one table per input row
  uint32_t td[4][256];  // InvSubBytes and InvMixColumns
  uint32_t rcon[32];    // round constants in the top byte
};

extern const AesTables kAesTables;

}  // namespace ha::crypto
