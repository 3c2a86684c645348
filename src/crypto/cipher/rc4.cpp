// RC4 as published: key scheduling and the key stream generator.
#include "crypto/cipher/rc4.h"

#include <stdlib.h>

#include "crypto/util/fail.h"

using namespace ha::crypto;

extern "C" unsigned char *NiBO_rc4Key(const unsigned char *key, int keyLength,
                                      unsigned char *state) {
  if (key == nullptr || keyLength < 1) return failNull<unsigned char>(NiBO_ERR_BAD_ARGUMENT);
  if (state == nullptr) {
    state = static_cast<unsigned char *>(malloc(NiBO_RC4_STATE_BYTES));
    if (state == nullptr) return failNull<unsigned char>(NiBO_ERR_NO_MEMORY);
  }
  for (int i = 0; i < 256; ++i) state[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + state[i] + key[i % keyLength]) & 0xff;
    const unsigned char t = state[i];
    state[i] = state[j];
    state[j] = t;
  }
  state[256] = 0;
  state[257] = 0;
  return state;
}

extern "C" int NiBO_rc4(unsigned char *state, const unsigned char *input, unsigned char *output,
                        size_t length) {
  if (state == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (length == 0) return 1;
  if (input == nullptr || output == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  unsigned i = state[256], j = state[257];
  for (size_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xff;
    const unsigned char si = state[i];
    j = (j + si) & 0xff;
    const unsigned char sj = state[j];
    state[i] = sj;
    state[j] = si;
    output[n] = input[n] ^ state[(si + sj) & 0xff];
  }
  state[256] = static_cast<unsigned char>(i);
  state[257] = static_cast<unsigned char>(j);
  return 1;
}
