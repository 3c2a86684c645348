// RC4 as published: key scheduling and the key stream generator.
#include "crypto/cipher/rc4.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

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

namespace {

// Below this many bytes the byte-wide loop is the faster: the wide one first
// spends about 30 bytes' worth of time copying the permutation in and out.
constexpr size_t kWideFrom = 64;

// Where the k-th byte of eight lies in a word read from memory.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr int kByteShift[8] = {0, 8, 16, 24, 32, 40, 48, 56};
#else
constexpr int kByteShift[8] = {56, 48, 40, 32, 24, 16, 8, 0};
#endif

// The byte-wide generator, straight on the caller's state.
void rc4Bytes(unsigned char *state, const unsigned char *input, unsigned char *output, size_t length) {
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
}

// The same stream on a copy of the permutation in 32-bit words (byte-sized
// entries that are stored and read back at once stall the processor more),
// eight bytes of key stream gathered into one word per load and store of the
// data. The copy holds key material and is wiped.
void rc4Wide(unsigned char *state, const unsigned char *input, unsigned char *output, size_t length) {
  uint32_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = state[k];
  uint32_t i = state[256], j = state[257];
  auto next = [&]() -> uint32_t {  // the next key-stream byte
    i = (i + 1) & 0xff;
    const uint32_t si = s[i];
    j = (j + si) & 0xff;
    const uint32_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[(si + sj) & 0xff];
  };
  size_t n = 0;
  for (; n + 8 <= length; n += 8) {
    uint64_t stream = 0;
    for (int k = 0; k < 8; ++k) stream |= uint64_t(next()) << kByteShift[k];
    uint64_t x;
    memcpy(&x, input + n, 8);
    x ^= stream;
    memcpy(output + n, &x, 8);
  }
  for (; n < length; ++n) output[n] = input[n] ^ static_cast<unsigned char>(next());
  for (int k = 0; k < 256; ++k) state[k] = static_cast<unsigned char>(s[k]);
  state[256] = static_cast<unsigned char>(i);
  state[257] = static_cast<unsigned char>(j);
  wipe(s, sizeof s);
}

}  // namespace

extern "C" int NiBO_rc4(unsigned char *state, const unsigned char *input, unsigned char *output,
                        size_t length) {
  if (state == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (length == 0) return 1;
  if (input == nullptr || output == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (length < kWideFrom)
    rc4Bytes(state, input, output, length);
  else
    rc4Wide(state, input, output, length);
  return 1;
}
