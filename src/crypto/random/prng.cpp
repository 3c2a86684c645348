// The pseudo-random generator: MD5 chained over a 32-byte seed.
#include "crypto/random/prng.h"

#include <string.h>
#include <time.h>

#include "crypto/hash/md5.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

using namespace ha::crypto;

namespace {

uint32_t processorSeconds() { return static_cast<uint32_t>(clock() / CLOCKS_PER_SEC); }

// The first 16 seed bytes become the MD5 digest of all 32.
void rehash(NiBO_prng_t *s) {
  // Only the first half is replaced; bytes 16 to 31 stay and go into every later digest, until a
  // new seeding changes them.
  unsigned char digest[16];
  NiBO_md5(nullptr, s->seed, sizeof s->seed, digest);
  memcpy(s->seed, digest, sizeof digest);
  wipe(digest, sizeof digest);
}

}  // namespace

extern "C" int NiBO_seedPrng(NiBO_prng_t *state, const unsigned char *data, int length) {
  if (state == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (data == nullptr) {
    if (length < 0 || length > 32) length = 32;
    for (int i = 0; i < length; ++i)
      if (!NiBO_trng(&state->trngState, &state->seed[i], 1)) return 0;
    rehash(state);
  } else {
    if (length < 0) return fail(NiBO_ERR_BAD_ARGUMENT);
    // Data longer than 32 bytes wraps round and overwrites: of 40 bytes, byte 0 lands at 39 mod 32
    // = 7 and byte 32 replaces it there, so the last 32 bytes count.
    for (int i = 0; i < length; ++i) state->seed[(length - 1 - i) % 32] = data[i];
  }
  // Marks the state as seeded, since NiBO_prng seeds by itself while ri is 0.
  if (state->ri == 0) state->ri = 1;
  state->rt = processorSeconds();
  return 1;
}

extern "C" int NiBO_prng(NiBO_prng_t *state, unsigned char *output, size_t length) {
  if (state == nullptr || (output == nullptr && length != 0)) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (state->ri == 0 && !NiBO_seedPrng(state, nullptr, 32)) return 0;
  for (size_t n = 0; n < length; ++n) {
    ++state->ri;
    const uint32_t k = state->ri % 8;
    if (state->trngMix != 0 && state->ri % state->trngMix == 0) {
      // Bytes left in the pool are mixed in at once; an empty pool is refilled only after trngTime
      // processor seconds.
      bool mix = state->trngState.bytes != 0;
      if (!mix) {
        const uint32_t now = processorSeconds();
        if (now >= state->rt + state->trngTime) {
          state->rt = now;
          mix = true;
        }
      }
      if (mix) {
        unsigned char fresh;
        if (!NiBO_trng(&state->trngState, &fresh, 1)) return 0;
        state->seed[k] ^= fresh;
        fresh = 0;
      }
    }
    // Output comes from seed bytes 0 to 7, so a new digest is due every eighth byte, after any
    // mixing.
    if (k == 0) rehash(state);
    output[n] = state->seed[k];
  }
  return 1;
}
