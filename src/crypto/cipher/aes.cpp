// AES and Rijndael: key expansion, the portable table-driven block functions
// for every block size, and the modes; 16-byte blocks go to the processor's
// instructions where it has them.
#include "crypto/cipher/aes.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/cipher/aes_ni.h"
#include "crypto/cipher/aes_tables.h"
#include "crypto/util/bytes.h"
#include "crypto/util/cpu_features.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"

namespace ha::crypto {
namespace {

const AesTables &T = kAesTables;

inline uint32_t subWord(uint32_t w) {
  return (uint32_t(T.sbox[w >> 24]) << 24) | (uint32_t(T.sbox[(w >> 16) & 0xff]) << 16) |
         (uint32_t(T.sbox[(w >> 8) & 0xff]) << 8) | T.sbox[w & 0xff];
}

// Applies InvMixColumns alone to one round-key word. The td tables already include InvSubBytes, so
// passing each byte through sbox first cancels that part and leaves only the column
// multiplication.
inline uint32_t invMixColumn(uint32_t w) {
  return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xff]] ^
         T.td[2][T.sbox[(w >> 8) & 0xff]] ^ T.td[3][T.sbox[w & 0xff]];
}

// Schedule geometry, checked before a caller's schedule is used.
struct Geometry {
  int nb;      // block words
  int rounds;  // Nr
  int words;   // R
};

// Reads the two header words and derives the rest, returning false for a combination that no key
// size gives. A 16-byte block with 44 words yields nb 4 and 44 / 4 - 1 = 10 rounds. On false, g
// may be partly filled.
bool geometryOf(const uint32_t *schedule, Geometry *g) {
  const uint32_t blockBytes = schedule[0];
  if (blockBytes != 16 && blockBytes != 24 && blockBytes != 32) return false;
  g->nb = static_cast<int>(blockBytes / 4);
  const uint32_t words = schedule[1];
  if (words % g->nb != 0) return false;
  // A word count of 0 becomes -1 here and fails the final check. With 8-column blocks only 14
  // rounds pass.
  g->rounds = static_cast<int>(words / g->nb) - 1;
  g->words = static_cast<int>(words);
  // Nr is max(Nk, Nb) + 6 with Nk one of 4, 6 and 8.
  return (g->rounds == 10 || g->rounds == 12 || g->rounds == 14) && g->rounds >= g->nb + 6;
}

// Row shifts of Rijndael: rows 1 to 3 move by 1, 2, 3 columns, or by 1, 3, 4
// with 8-column blocks.
void shifts(int nb, int c[4]) {
  c[0] = 0;
  c[1] = 1;
  c[2] = nb == 8 ? 3 : 2;
  c[3] = nb == 8 ? 4 : 3;
}

// Encrypts one block of nb columns, each a big-endian word with row 0 in the top byte. The whole
// input is loaded before the first output word is stored, so in and out may be the same buffer.
void encryptBlock(const uint32_t *rk, int nb, int rounds, const unsigned char *in,
                  unsigned char *out) {
  uint32_t s[8], t[8];
  int c[4];
  shifts(nb, c);
  for (int j = 0; j < nb; ++j) s[j] = loadBe32(in + 4 * j) ^ rk[j];
  for (int r = 1; r < rounds; ++r) {
    rk += nb;
    // Each new column takes one byte per row from the column that ShiftRows moves into place: with
    // nb 6 and j 5, row 1 comes from column (5 + 1) % 6 = 0.
    for (int j = 0; j < nb; ++j)
      t[j] = T.te[0][s[j] >> 24] ^ T.te[1][(s[(j + c[1]) % nb] >> 16) & 0xff] ^
             T.te[2][(s[(j + c[2]) % nb] >> 8) & 0xff] ^ T.te[3][s[(j + c[3]) % nb] & 0xff] ^ rk[j];
    // A round reads columns of s on both sides of j, so its results collect in t and replace s
    // only when the round is complete.
    memcpy(s, t, sizeof(uint32_t) * nb);
  }
  rk += nb;
  for (int j = 0; j < nb; ++j) {
    // The last round has no MixColumns, so it uses the plain S-box instead of the te tables.
    const uint32_t w = (uint32_t(T.sbox[s[j] >> 24]) << 24) |
                       (uint32_t(T.sbox[(s[(j + c[1]) % nb] >> 16) & 0xff]) << 16) |
                       (uint32_t(T.sbox[(s[(j + c[2]) % nb] >> 8) & 0xff]) << 8) |
                       T.sbox[s[(j + c[3]) % nb] & 0xff];
    storeBe32(out + 4 * j, w ^ rk[j]);
  }
}

// Has the structure of encryptBlock with the inverse tables. It needs the decryption half of the
// schedule: td applies InvMixColumns before the key is added, so the inner round keys must have
// gone through it too.
void decryptBlock(const uint32_t *dk, int nb, int rounds, const unsigned char *in,
                  unsigned char *out) {
  uint32_t s[8], t[8];
  int c[4];
  shifts(nb, c);
  // Stepping nb - c columns forward equals stepping c back and keeps the index non-negative for %.
  // With nb 8 the shifts 1, 3, 4 become 7, 5, 4.
  for (int k = 1; k < 4; ++k) c[k] = nb - c[k];  // shift the other way
  for (int j = 0; j < nb; ++j) s[j] = loadBe32(in + 4 * j) ^ dk[j];
  for (int r = 1; r < rounds; ++r) {
    dk += nb;
    for (int j = 0; j < nb; ++j)
      t[j] = T.td[0][s[j] >> 24] ^ T.td[1][(s[(j + c[1]) % nb] >> 16) & 0xff] ^
             T.td[2][(s[(j + c[2]) % nb] >> 8) & 0xff] ^ T.td[3][s[(j + c[3]) % nb] & 0xff] ^ dk[j];
    memcpy(s, t, sizeof(uint32_t) * nb);
  }
  dk += nb;
  for (int j = 0; j < nb; ++j) {
    const uint32_t w = (uint32_t(T.invSbox[s[j] >> 24]) << 24) |
                       (uint32_t(T.invSbox[(s[(j + c[1]) % nb] >> 16) & 0xff]) << 16) |
                       (uint32_t(T.invSbox[(s[(j + c[2]) % nb] >> 8) & 0xff]) << 8) |
                       T.invSbox[s[(j + c[3]) % nb] & 0xff];
    storeBe32(out + 4 * j, w ^ dk[j]);
  }
}

// 16-byte blocks, unrolled, for the portable path's common case.
void encryptBlock4(const uint32_t *rk, int rounds, const unsigned char *in, unsigned char *out) {
  uint32_t s0 = loadBe32(in) ^ rk[0], s1 = loadBe32(in + 4) ^ rk[1];
  uint32_t s2 = loadBe32(in + 8) ^ rk[2], s3 = loadBe32(in + 12) ^ rk[3];
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    // ShiftRows is written out as the choice of words: column 0 takes its rows from s0, s1, s2,
    // s3, column 1 from s1, s2, s3, s0.
    const uint32_t t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 0xff] ^ T.te[2][(s2 >> 8) & 0xff] ^
                        T.te[3][s3 & 0xff] ^ rk[0];
    const uint32_t t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 0xff] ^ T.te[2][(s3 >> 8) & 0xff] ^
                        T.te[3][s0 & 0xff] ^ rk[1];
    const uint32_t t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 0xff] ^ T.te[2][(s0 >> 8) & 0xff] ^
                        T.te[3][s1 & 0xff] ^ rk[2];
    const uint32_t t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 0xff] ^ T.te[2][(s1 >> 8) & 0xff] ^
                        T.te[3][s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint32_t s[4] = {s0, s1, s2, s3};
  for (int j = 0; j < 4; ++j) {
    const uint32_t w = (uint32_t(T.sbox[s[j] >> 24]) << 24) |
                       (uint32_t(T.sbox[(s[(j + 1) & 3] >> 16) & 0xff]) << 16) |
                       (uint32_t(T.sbox[(s[(j + 2) & 3] >> 8) & 0xff]) << 8) |
                       T.sbox[s[(j + 3) & 3] & 0xff];
    storeBe32(out + 4 * j, w ^ rk[j]);
  }
}

// Counterpart of encryptBlock4 for the decryption keys. The rows come from columns to the left, so
// column 0 reads s0, s3, s2, s1.
void decryptBlock4(const uint32_t *dk, int rounds, const unsigned char *in, unsigned char *out) {
  uint32_t s0 = loadBe32(in) ^ dk[0], s1 = loadBe32(in + 4) ^ dk[1];
  uint32_t s2 = loadBe32(in + 8) ^ dk[2], s3 = loadBe32(in + 12) ^ dk[3];
  for (int r = 1; r < rounds; ++r) {
    dk += 4;
    const uint32_t t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 0xff] ^ T.td[2][(s2 >> 8) & 0xff] ^
                        T.td[3][s1 & 0xff] ^ dk[0];
    const uint32_t t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 0xff] ^ T.td[2][(s3 >> 8) & 0xff] ^
                        T.td[3][s2 & 0xff] ^ dk[1];
    const uint32_t t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 0xff] ^ T.td[2][(s0 >> 8) & 0xff] ^
                        T.td[3][s3 & 0xff] ^ dk[2];
    const uint32_t t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 0xff] ^ T.td[2][(s1 >> 8) & 0xff] ^
                        T.td[3][s0 & 0xff] ^ dk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  dk += 4;
  const uint32_t s[4] = {s0, s1, s2, s3};
  for (int j = 0; j < 4; ++j) {
    const uint32_t w = (uint32_t(T.invSbox[s[j] >> 24]) << 24) |
                       (uint32_t(T.invSbox[(s[(j + 3) & 3] >> 16) & 0xff]) << 16) |
                       (uint32_t(T.invSbox[(s[(j + 2) & 3] >> 8) & 0xff]) << 8) |
                       T.invSbox[s[(j + 1) & 3] & 0xff];
    storeBe32(out + 4 * j, w ^ dk[j]);
  }
}

// Picks the block function by width and direction. The keys must already point at the half of the
// schedule that matches decrypt, since nothing here can tell the halves apart.
void cryptBlock(bool decrypt, const uint32_t *keys, const Geometry &g, const unsigned char *in,
                unsigned char *out) {
  if (g.nb == 4) {
    if (decrypt)
      decryptBlock4(keys, g.rounds, in, out);
    else
      encryptBlock4(keys, g.rounds, in, out);
  } else if (decrypt) {
    decryptBlock(keys, g.nb, g.rounds, in, out);
  } else {
    encryptBlock(keys, g.nb, g.rounds, in, out);
  }
}

// Runs the blocks one by one: codebook when chain is null, otherwise chained, with chain updated
// in place after each block. The length must be a multiple of the block size, which NiBO_aes
// checks; the loop would treat a partial last block as a whole one and run past the buffers.
void portableModes(bool decrypt, const uint32_t *keys, const Geometry &g, unsigned char *chain,
                   const unsigned char *in, unsigned char *out, size_t length) {
  const size_t bs = static_cast<size_t>(g.nb) * 4;
  unsigned char buf[32];
  for (size_t off = 0; off < length; off += bs) {
    if (chain == nullptr) {
      cryptBlock(decrypt, keys, g, in + off, out + off);
    } else if (!decrypt) {
      for (size_t i = 0; i < bs; ++i) buf[i] = in[off + i] ^ chain[i];
      cryptBlock(false, keys, g, buf, out + off);
      memcpy(chain, out + off, bs);
    } else {
      unsigned char saved[32];
      memcpy(saved, in + off, bs);  // input and output may be one buffer
      cryptBlock(true, keys, g, saved, buf);
      for (size_t i = 0; i < bs; ++i) out[off + i] = buf[i] ^ chain[i];
      memcpy(chain, saved, bs);
    }
  }
  // After chaining, buf still holds plaintext XOR the previous ciphertext block, from which the
  // plaintext follows.
  wipe(buf, sizeof buf);
}

}  // namespace
}  // namespace ha::crypto

using namespace ha::crypto;

extern "C" uint32_t *NiBO_aesKey(const unsigned char *key, int keyLength, uint32_t *schedule,
                                 int blockSize) {
  if (key == nullptr || (keyLength != 16 && keyLength != 24 && keyLength != 32) ||
      (blockSize != 16 && blockSize != 24 && blockSize != 32))
    return failNull<uint32_t>(NiBO_ERR_BAD_ARGUMENT);
  const int nk = keyLength / 4, nb = blockSize / 4;
  // The larger of key and block sets the rounds: a 16-byte key with 32-byte blocks gives 8 + 6 =
  // 14 rounds and 8 * 15 = 120 words per direction.
  const int rounds = (nk > nb ? nk : nb) + 6;
  const int words = nb * (rounds + 1);
  if (schedule == nullptr) {
    schedule = static_cast<uint32_t *>(malloc(NiBO_AES_SCHEDULE_BYTES(keyLength, blockSize)));
    if (schedule == nullptr) return failNull<uint32_t>(NiBO_ERR_NO_MEMORY);
  }
  schedule[0] = static_cast<uint32_t>(blockSize);
  schedule[1] = static_cast<uint32_t>(words);
  uint32_t *ek = schedule + 2;
  uint32_t *dk = ek + words;

  for (int i = 0; i < nk; ++i) ek[i] = loadBe32(key + 4 * i);
  // Each word is the one nk places back XOR its predecessor, which is transformed first at every
  // nk-th word and, for 8-word keys, also halfway between. The largest rcon index arises with nk 4
  // and 120 words: 116 / 4 = 29, within the 32 entries.
  for (int i = nk; i < words; ++i) {
    uint32_t temp = ek[i - 1];
    if (i % nk == 0)
      temp = subWord(rotl32(temp, 8)) ^ T.rcon[i / nk];
    else if (nk > 6 && i % nk == 4)
      temp = subWord(temp);
    ek[i] = ek[i - nk] ^ temp;
  }

  // Decryption keys for the equivalent inverse cipher: rounds reversed, the
  // inner ones through InvMixColumns.
  for (int r = 0; r <= rounds; ++r) {
    // With 10 rounds and nb 4, r = 0 reads from ek + 40 and r = 10 from ek itself.
    const uint32_t *src = ek + (rounds - r) * nb;
    for (int j = 0; j < nb; ++j)
      dk[r * nb + j] = (r == 0 || r == rounds) ? src[j] : invMixColumn(src[j]);
  }
  return schedule;
}

extern "C" int NiBO_aes(int decrypt, const uint32_t *schedule, unsigned char *chain,
                        const unsigned char *input, unsigned char *output, size_t length) {
  Geometry g;
  if (schedule == nullptr || !geometryOf(schedule, &g)) return fail(NiBO_ERR_BAD_ARGUMENT);
  const size_t bs = static_cast<size_t>(g.nb) * 4;
  if (length % bs != 0) return fail(NiBO_ERR_BAD_ARGUMENT);
  // An empty message succeeds before the buffers are looked at, so they may be null here, and
  // chain stays as it was.
  if (length == 0) return 1;
  if (input == nullptr || output == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  // Skips the two header words, and for decryption the encryption keys as well: with 44 words per
  // direction the halves start at words 2 and 46.
  const uint32_t *keys = schedule + 2 + (decrypt ? g.words : 0);

  // The processor's instructions handle 16-byte blocks only, so wider blocks take the portable
  // path on every machine.
  if (g.nb == 4 && useAesNi()) {
    const size_t blocks = length / 16;
    if (chain == nullptr)
      aesNiEcb(decrypt != 0, keys, g.rounds, input, output, blocks);
    else if (decrypt)
      aesNiCbcDecrypt(keys, g.rounds, chain, input, output, blocks);
    else
      aesNiCbcEncrypt(keys, g.rounds, chain, input, output, blocks);
    return 1;
  }
  portableModes(decrypt != 0, keys, g, chain, input, output, length);
  return 1;
}
