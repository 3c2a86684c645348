// AES on the processor's instructions. Built with those instructions enabled
// for this file only; reached only after run-time detection.
#include "crypto/cipher/aes_ni.h"

#include <immintrin.h>

namespace ha::crypto {
namespace {

// The schedule keeps each word as a number whose top byte is the first byte;
// the instructions want the bytes in memory order.
struct RoundKeys {
  // Room for the longest case, 14 rounds plus the initial key; shorter schedules leave the tail
  // unset.
  __m128i k[15];
  int rounds;
  RoundKeys(const uint32_t *words, int r) : rounds(r) {
    // Reverses the bytes inside each 32-bit word and keeps the word order, because the
    // little-endian load puts a word's top byte last.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (int i = 0; i <= r; ++i)
      k[i] =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 4 * i)), swap);
  }
  ~RoundKeys() {
    for (auto &x : k) x = _mm_setzero_si128();
    // Tells the compiler that k is read here, so it cannot drop the zeroing above as dead stores
    // to an object about to vanish.
    asm volatile("" : : "m"(k) : "memory");
  }
};

// The round count is a template argument so the loops unroll and the keys
// stay in registers.
template <int R>
inline __m128i encrypt1(const RoundKeys &rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (int i = 1; i < R; ++i) b = _mm_aesenc_si128(b, rk.k[i]);
  return _mm_aesenclast_si128(b, rk.k[R]);
}

// The aesdec instructions follow the equivalent inverse cipher, so rk must come from the
// schedule's decryption half, already in reverse order with InvMixColumns applied to the inner
// rounds.
template <int R>
inline __m128i decrypt1(const RoundKeys &rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (int i = 1; i < R; ++i) b = _mm_aesdec_si128(b, rk.k[i]);
  return _mm_aesdeclast_si128(b, rk.k[R]);
}

// Eight blocks at a time, so the pipelined instructions overlap.
template <int R, bool Decrypt>
inline void crypt8(const RoundKeys &rk, __m128i *b) {
  for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(b[j], rk.k[0]);
  for (int i = 1; i < R; ++i)
    for (int j = 0; j < 8; ++j)
      b[j] = Decrypt ? _mm_aesdec_si128(b[j], rk.k[i]) : _mm_aesenc_si128(b[j], rk.k[i]);
  for (int j = 0; j < 8; ++j)
    b[j] = Decrypt ? _mm_aesdeclast_si128(b[j], rk.k[R]) : _mm_aesenclast_si128(b[j], rk.k[R]);
}

inline __m128i load(const unsigned char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(unsigned char *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Blocks are independent in this mode, so both directions run in batches of eight and finish
// singly: 19 blocks make two batches and three single steps. Each batch is loaded whole before it
// is stored, which permits in == out.
template <int R>
void ecb(bool decrypt, const uint32_t *keys, const unsigned char *in, unsigned char *out,
         size_t blocks) {
  const RoundKeys rk(keys, R);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j) b[j] = load(in + 16 * j);
    if (decrypt)
      crypt8<R, true>(rk, b);
    else
      crypt8<R, false>(rk, b);
    for (int j = 0; j < 8; ++j) store(out + 16 * j, b[j]);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16)
    store(out, decrypt ? decrypt1<R>(rk, load(in)) : encrypt1<R>(rk, load(in)));
}

// Each block's input depends on the ciphertext before it, so encryption cannot be batched the way
// decryption is.
template <int R>
void cbcEncrypt(const uint32_t *encKeys, unsigned char *chain, const unsigned char *in,
                unsigned char *out, size_t blocks) {
  const RoundKeys rk(encKeys, R);
  __m128i iv = load(chain);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    iv = encrypt1<R>(rk, _mm_xor_si128(load(in), iv));
    store(out, iv);
  }
  store(chain, iv);
}

template <int R>
void cbcDecrypt(const uint32_t *decKeys, unsigned char *chain, const unsigned char *in,
                unsigned char *out, size_t blocks) {
  const RoundKeys rk(decKeys, R);
  __m128i iv = load(chain);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    __m128i c[8], b[8];
    // The ciphertext is kept in c because the stores below overwrite it when in and out are the
    // same buffer, and each block still needs its predecessor's ciphertext.
    for (int j = 0; j < 8; ++j) b[j] = c[j] = load(in + 16 * j);
    crypt8<R, true>(rk, b);
    store(out, _mm_xor_si128(b[0], iv));
    for (int j = 1; j < 8; ++j) store(out + 16 * j, _mm_xor_si128(b[j], c[j - 1]));
    // The last ciphertext of the batch chains into the next batch, the single-block loop or,
    // through chain, the next call.
    iv = c[7];
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const __m128i c = load(in);
    store(out, _mm_xor_si128(decrypt1<R>(rk, c), iv));
    iv = c;
  }
  store(chain, iv);
}

}  // namespace

// Turns the run-time round count into the template argument. Anything other than 10 or 12 runs as
// 14 and reads 60 key words, so the caller must have validated rounds; NiBO_aes does so through
// geometryOf.
void aesNiEcb(bool decrypt, const uint32_t *keys, int rounds, const unsigned char *in,
              unsigned char *out, size_t blocks) {
  if (rounds == 10)
    ecb<10>(decrypt, keys, in, out, blocks);
  else if (rounds == 12)
    ecb<12>(decrypt, keys, in, out, blocks);
  else
    ecb<14>(decrypt, keys, in, out, blocks);
}

void aesNiCbcEncrypt(const uint32_t *encKeys, int rounds, unsigned char *chain,
                     const unsigned char *in, unsigned char *out, size_t blocks) {
  if (rounds == 10)
    cbcEncrypt<10>(encKeys, chain, in, out, blocks);
  else if (rounds == 12)
    cbcEncrypt<12>(encKeys, chain, in, out, blocks);
  else
    cbcEncrypt<14>(encKeys, chain, in, out, blocks);
}

void aesNiCbcDecrypt(const uint32_t *decKeys, int rounds, unsigned char *chain,
                     const unsigned char *in, unsigned char *out, size_t blocks) {
  if (rounds == 10)
    cbcDecrypt<10>(decKeys, chain, in, out, blocks);
  else if (rounds == 12)
    cbcDecrypt<12>(decKeys, chain, in, out, blocks);
  else
    cbcDecrypt<14>(decKeys, chain, in, out, blocks);
}

}  // namespace ha::crypto
