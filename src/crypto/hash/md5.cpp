// MD5 as RFC 1321 describes it, with the library's streaming rule.
#include "crypto/hash/md5.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/util/bytes.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {
namespace {

// Selects bit by bit without branches: where x is 1 the result takes y, where x is 0 it takes z.
// MD5_G is the same selector with z choosing between x and y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Leaves a = b + rotl32(a + f(b, c, d) + x + t, s) and changes no other word. It expands to three
// bare statements, so an unbraced if or loop would govern only the first of them.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = rotl32((a), (s));                \
  (a) += (b)

// Folds whole 64-byte blocks into the four chaining words. The words live in locals for the whole
// run and go back to st once at the end; the block count in st[4] is left to the caller. With
// blocks 0, p is never read, so it may be null.
void md5Blocks(uint32_t *st, const unsigned char *p, size_t blocks) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    // The block's starting words are kept because the 64 steps overwrite a to d, and they are
    // added back in after the last step.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // The values stay put and the argument names rotate instead: a, d, c, b are updated in turn,
    // so after four steps each name is back in its place. A step reads what the previous one
    // wrote, so the order is fixed.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // This round takes the message words in steps of 5 from 1, modulo 16: 1, 6, 11, 0, 5 and so
    // on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Here the word index starts at 5 and advances by 3: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The last round advances by 7 from 0: 0, 7, 14, 5, 12.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Without this addition the steps could be run backwards from the result to the earlier
    // chaining words.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  st[0] = a;
  st[1] = b;
  st[2] = c;
  st[3] = d;
}

}  // namespace
}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" uint32_t *NiBO_md5Init(uint32_t *state) {
  if (state == nullptr) {
    state = static_cast<uint32_t *>(malloc(NiBO_MD5_STATE_WORDS * 4));
    if (state == nullptr) return failNull<uint32_t>(NiBO_ERR_NO_MEMORY);
  }
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  state[4] = 0;
  return state;
}

extern "C" int NiBO_md5(uint32_t *state, const unsigned char *data, size_t length,
                        unsigned char *digest) {
  // Checked before the state is touched, so a refused call leaves a running hash as it was.
  if (data == nullptr && length != 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  uint32_t local[NiBO_MD5_STATE_WORDS];
  // Passing local, which is not null, makes the init function fill it in place, so one-shot
  // hashing allocates nothing.
  if (state == nullptr) state = NiBO_md5Init(local);

  const size_t blocks = length / 64;
  md5Blocks(state, data, blocks);
  state[4] += static_cast<uint32_t>(blocks);
  if (digest == nullptr) return 1;

  // Finish: 0x80, zeros, then the message length in bits, little-endian.
  const size_t rest = length % 64;
  // The zero fill supplies the padding zeros. At most 63 leftover bytes, the 0x80 and 8 length
  // bytes make 72, hence room for two blocks.
  unsigned char tail[128] = {};
  // With length 0 data may be null, which memcpy must not be given even for zero bytes.
  if (rest != 0) memcpy(tail, data + blocks * 64, rest);
  tail[rest] = 0x80;
  // With 55 bytes left, 0x80 lands at 55 and the length fills 56 to 63; with 56 left it no longer
  // fits, so a second block carries it at 120 to 127.
  const size_t tailBlocks = rest < 56 ? 1 : 2;
  // The count covers whole blocks from earlier calls too: 150 bytes give 2 blocks and rest 22, so
  // 1200 bits. Widening first matters, as a 32-bit product would wrap at 2^26 blocks.
  const uint64_t bits = (uint64_t(state[4]) * 64 + rest) * 8;
  for (int i = 0; i < 8; ++i)
    tail[tailBlocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  // A caller's state now includes the padding, so it needs NiBO_md5Init before the next message.
  md5Blocks(state, tail, tailBlocks);
  for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, state[i]);
  wipe(tail, sizeof tail);
  if (state == local) wipe(local, sizeof local);
  return 1;
}
