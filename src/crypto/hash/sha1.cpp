// SHA-1 as FIPS 180-1 describes it, with the library's streaming rule.
#include "crypto/hash/sha1.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/hash/sha1_blocks.h"
#include "crypto/util/bytes.h"
#include "crypto/util/cpu_features.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {

// Runs 80 rounds per block on local copies of the five words and stores them once at the end. The
// message schedule is made as it is needed in a ring of 16 words rather than an array of 80.
void sha1BlocksPortable(uint32_t *chain, const unsigned char *p, size_t blocks) {
  uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
// Modulo 16, t + 13, t + 8 and t + 2 are t - 3, t - 8 and t - 14, and slot t still holds word t -
// 16. For t = 16, w[0] becomes the rotated xor of w[13], w[8], w[2] and w[0]. It overwrites its
// slot, so it must run once per t, in rising order.
#define SHA1_W(t) \
  (w[(t)&15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// tmp is computed before the words shift, so f and wt see the old values; wt appears once because
// SHA1_W has a side effect.
#define SHA1_ROUND(f, k, wt)                                  \
  {                                                           \
    const uint32_t tmp = rotl32(a, 5) + (f) + e + (k) + (wt); \
    e = d;                                                    \
    d = c;                                                    \
    c = rotl32(b, 30);                                        \
    b = a;                                                    \
    a = tmp;                                                  \
  }
    for (int t = 0; t < 16; ++t) SHA1_ROUND((d ^ (b & (c ^ d))), 0x5a827999u, w[t]);
    for (int t = 16; t < 20; ++t) SHA1_ROUND((d ^ (b & (c ^ d))), 0x5a827999u, SHA1_W(t));
    for (int t = 20; t < 40; ++t) SHA1_ROUND((b ^ c ^ d), 0x6ed9eba1u, SHA1_W(t));
    // Bitwise majority: each result bit is the value that at least two of b, c and d share.
    for (int t = 40; t < 60; ++t) SHA1_ROUND(((b & c) | (d & (b | c))), 0x8f1bbcdcu, SHA1_W(t));
    for (int t = 60; t < 80; ++t) SHA1_ROUND((b ^ c ^ d), 0xca62c1d6u, SHA1_W(t));
#undef SHA1_ROUND
#undef SHA1_W
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    e += ee;
  }
  chain[0] = a;
  chain[1] = b;
  chain[2] = c;
  chain[3] = d;
  chain[4] = e;
}

namespace {

void sha1Blocks(uint32_t *chain, const unsigned char *data, size_t blocks) {
  // Input shorter than a block ends here, so a null data pointer with length 0 reaches neither
  // block function.
  if (blocks == 0) return;
  if (useShaNi())
    sha1BlocksShaNi(chain, data, blocks);
  else
    sha1BlocksPortable(chain, data, blocks);
}

}  // namespace
}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" uint32_t *NiBO_shaInit(uint32_t *state) {
  if (state == nullptr) {
    state = static_cast<uint32_t *>(malloc(NiBO_SHA_STATE_WORDS * 4));
    if (state == nullptr) return failNull<uint32_t>(NiBO_ERR_NO_MEMORY);
  }
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  state[4] = 0xc3d2e1f0;
  state[5] = 0;
  return state;
}

extern "C" int NiBO_sha(uint32_t *state, const unsigned char *data, size_t length,
                        unsigned char *digest) {
  if (data == nullptr && length != 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  uint32_t local[NiBO_SHA_STATE_WORDS];
  if (state == nullptr) state = NiBO_shaInit(local);

  const size_t blocks = length / 64;
  sha1Blocks(state, data, blocks);
  // Only message blocks are counted; the padding blocks below are not, since the length field must
  // cover the message alone.
  state[5] += static_cast<uint32_t>(blocks);
  if (digest == nullptr) return 1;

  // Finish: 0x80, zeros, then the message length in bits, big-endian.
  const size_t rest = length % 64;
  unsigned char tail[128] = {};
  if (rest != 0) memcpy(tail, data + blocks * 64, rest);
  tail[rest] = 0x80;
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  // For a 3-byte message this is 24, stored as 0x18 in tail[63], with the seven bytes before it
  // zero.
  const uint64_t bits = (uint64_t(state[5]) * 64 + rest) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tailBlocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  sha1Blocks(state, tail, tailBlocks);
  // The input has been fully read by now, so digest may overlap data.
  for (int i = 0; i < 5; ++i) storeBe32(digest + 4 * i, state[i]);
  wipe(tail, sizeof tail);
  if (state == local) wipe(local, sizeof local);
  return 1;
}
