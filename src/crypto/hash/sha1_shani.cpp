// SHA-1 block function on the processor's SHA instructions. Built with the
// instruction set enabled for this file only; called only after run-time
// detection says the processor has them.
#include <immintrin.h>

#include "crypto/hash/sha1_blocks.h"

namespace ha::crypto {

void sha1BlocksShaNi(uint32_t *chain, const unsigned char *data, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(chain)), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(chain[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)),
                              byteSwap);

    // Group i does rounds 4i .. 4i+3; prev holds the state before the last
    // group, whose A gives the next E. Message words beyond 16 are made four
    // at a time from the four vectors before them.
    __m128i prev = abcd;
    __m128i x = _mm_add_epi32(e0, w[0]);
    abcd = _mm_sha1rnds4_epu32(abcd, x, 0);
#define SHA1NI_NEXT(i)                                                                 \
  w[(i)&3] = _mm_sha1msg2_epu32(                                                       \
      _mm_xor_si128(_mm_sha1msg1_epu32(w[(i)&3], w[((i) + 1) & 3]), w[((i) + 2) & 3]), \
      w[((i) + 3) & 3])
#define SHA1NI_GROUP(i, f)                 \
  x = _mm_sha1nexte_epu32(prev, w[(i)&3]); \
  prev = abcd;                             \
  abcd = _mm_sha1rnds4_epu32(abcd, x, f)
    SHA1NI_GROUP(1, 0);
    SHA1NI_GROUP(2, 0);
    SHA1NI_GROUP(3, 0);
    SHA1NI_NEXT(4);
    SHA1NI_GROUP(4, 0);
    SHA1NI_NEXT(5);
    SHA1NI_GROUP(5, 1);
    SHA1NI_NEXT(6);
    SHA1NI_GROUP(6, 1);
    SHA1NI_NEXT(7);
    SHA1NI_GROUP(7, 1);
    SHA1NI_NEXT(8);
    SHA1NI_GROUP(8, 1);
    SHA1NI_NEXT(9);
    SHA1NI_GROUP(9, 1);
    SHA1NI_NEXT(10);
    SHA1NI_GROUP(10, 2);
    SHA1NI_NEXT(11);
    SHA1NI_GROUP(11, 2);
    SHA1NI_NEXT(12);
    SHA1NI_GROUP(12, 2);
    SHA1NI_NEXT(13);
    SHA1NI_GROUP(13, 2);
    SHA1NI_NEXT(14);
    SHA1NI_GROUP(14, 2);
    SHA1NI_NEXT(15);
    SHA1NI_GROUP(15, 3);
    SHA1NI_NEXT(16);
    SHA1NI_GROUP(16, 3);
    SHA1NI_NEXT(17);
    SHA1NI_GROUP(17, 3);
    SHA1NI_NEXT(18);
    SHA1NI_GROUP(18, 3);
    SHA1NI_NEXT(19);
    SHA1NI_GROUP(19, 3);
#undef SHA1NI_GROUP
#undef SHA1NI_NEXT
    e0 = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), _mm_shuffle_epi32(abcd, 0x1b));
  chain[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace ha::crypto
