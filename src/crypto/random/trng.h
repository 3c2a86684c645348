// True-random byte source. The bytes come from the kernel's random generator
// (getrandom), eight at a time into a small pool that is handed out from its
// last byte down; the sampler fields of the state are kept for its layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/nibo_base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sampler state; zero-fill it before first use. Holds unreleased random
// bytes: wipe it before freeing.
typedef struct NiBO_trng_s {
  uint32_t syms[16];
  unsigned char sbuf[256];
  unsigned char accu[8];  // output pool
  uint32_t bytes;         // pool bytes not yet handed out
  uint32_t nsam;
} NiBO_trng_t;

// Fills output from its last byte towards its first with true-random bytes;
// each is the pool byte at position bytes - 1, and an empty pool is refilled
// with 8 bytes. May block only until the kernel generator is initialised at
// boot. The state belongs to one thread at a time. Returns 1, or 0 with -5
// for a missing state or output, -11 when the kernel gives no random bytes.
int NiBO_trng(NiBO_trng_t *state, unsigned char *output, size_t length);

#ifdef __cplusplus
}
#endif
