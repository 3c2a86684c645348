// The table read of table_select.h on AVX2. Built with the instruction set
// enabled for this file only; called only after run-time detection.
#include <immintrin.h>

#include "crypto/bignum/table_select.h"

namespace ha::crypto {

namespace {

// One pass over the table for K groups of four limbs at once, every entry
// read whole with its mask.
template <size_t K>
void selectColumns(uint64_t *out, const uint64_t *table, size_t entries, size_t limbs, size_t index) {
  const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
  const __m256i one = _mm256_set1_epi64x(1);
  __m256i acc[K];
  for (size_t k = 0; k < K; ++k) acc[k] = _mm256_setzero_si256();
  __m256i t = _mm256_setzero_si256();
  for (size_t e = 0; e < entries; ++e) {
    const __m256i mask = _mm256_cmpeq_epi64(t, want);
    const uint64_t *row = table + e * limbs;
    for (size_t k = 0; k < K; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * k));
      acc[k] = _mm256_or_si256(acc[k], _mm256_and_si256(v, mask));
    }
    t = _mm256_add_epi64(t, one);
  }
  for (size_t k = 0; k < K; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * k), acc[k]);
}

}  // namespace

void tableSelectAvx2(uint64_t *out, const uint64_t *table, size_t entries, size_t limbs, size_t index) {
  if (limbs == 8) return selectColumns<2>(out, table, entries, limbs, index);
  for (size_t j = 0; j < limbs; j += 4) selectColumns<1>(out + j, table + j, entries, limbs, index);
}

}  // namespace ha::crypto
