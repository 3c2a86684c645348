// Guards the true-random source and the pseudo-random generator: the pool's
// hand-out order, kernel bytes that differ between states, the seeding forms
// (caller data reversed into the seed, sampler bytes then hashed), the
// generator's MD5 chaining step by step, self-seeding, and mixing.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "crypto/hash/md5.h"
#include "crypto/random/prng.h"
#include "crypto/random/trng.h"
#include "crypto/support/oracle.h"

namespace ha::crypto::test {
namespace {

TEST(Trng, PoolIsHandedOutFromItsLastByteIntoTheOutputsLastByte) {
  NiBO_trng_t s{};
  for (int i = 0; i < 8; ++i) s.accu[i] = static_cast<unsigned char>(i);
  s.bytes = 8;
  unsigned char out[3];
  ASSERT_EQ(NiBO_trng(&s, out, 3), 1);
  EXPECT_EQ(out[2], 7);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(s.bytes, 5u) << "five pool bytes are kept for the next call";
  EXPECT_EQ(s.accu[7], 0) << "a byte handed out is not kept in the state";

  unsigned char more[7];
  ASSERT_EQ(NiBO_trng(&s, more, 7), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(more[i + 2], i) << "the rest of the old pool";
  EXPECT_EQ(s.bytes, 6u) << "a new pool of 8 was opened for the first two";
  EXPECT_EQ(s.nsam, 64u);
}

TEST(Trng, KernelBytesDifferBetweenStatesAndLookRandom) {
  NiBO_trng_t a{}, b{};
  Bytes x(4096), y(4096);
  ASSERT_EQ(NiBO_trng(&a, x.data(), x.size()), 1);
  ASSERT_EQ(NiBO_trng(&b, y.data(), y.size()), 1);
  EXPECT_NE(x, y);
  // Every byte value turns up in 4096 draws of a sound source (missing one
  // has odds of about 256 * e^-16).
  std::set<unsigned char> seen(x.begin(), x.end());
  EXPECT_EQ(seen.size(), 256u);
  NiBO_trng_t damaged{};
  damaged.bytes = 1000;
  EXPECT_EQ(NiBO_trng(&damaged, x.data(), 16), 1) << "a damaged pool count starts afresh";
}

TEST(Prng, SeedDataIsWrittenReversedAndOnlyWhereItReaches) {
  NiBO_prng_t s{};
  std::memset(s.seed, 0xee, sizeof s.seed);
  const unsigned char data[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(NiBO_seedPrng(&s, data, 5), 1);
  EXPECT_EQ(Bytes(s.seed, s.seed + 6), (Bytes{5, 4, 3, 2, 1, 0xee}));
  EXPECT_EQ(s.seed[31], 0xee) << "bytes beyond the data keep their value";
  EXPECT_EQ(s.ri, 1u);

  // Of 40 bytes, the last 32 remain: byte i lands at (39 - i) mod 32.
  unsigned char longData[40];
  for (int i = 0; i < 40; ++i) longData[i] = static_cast<unsigned char>(i);
  NiBO_seedPrng(&s, longData, 40);
  for (int pos = 0; pos < 32; ++pos) EXPECT_EQ(s.seed[pos], 39 - pos) << "seed byte " << pos;

  NiBO_errno = 0;
  EXPECT_EQ(NiBO_seedPrng(&s, data, -1), 0);
  EXPECT_EQ(NiBO_errno, -5);
}

TEST(Prng, SeedingFromTheSamplerHashesTheSeed) {
  // A sampler pool of known bytes stands in for the kernel's: 8 bytes go
  // into the seed from its first byte, then the first half of the seed
  // becomes the digest of all 32 bytes.
  NiBO_prng_t s{};
  for (int i = 0; i < 8; ++i) s.trngState.accu[i] = static_cast<unsigned char>(0xa0 + i);
  s.trngState.bytes = 8;
  std::memset(s.seed + 8, 0x11, 24);
  ASSERT_EQ(NiBO_seedPrng(&s, nullptr, 8), 1);
  Bytes before = {0xa7, 0xa6, 0xa5, 0xa4, 0xa3, 0xa2, 0xa1, 0xa0};
  before.resize(32, 0x11);
  unsigned char digest[16];
  NiBO_md5(nullptr, before.data(), 32, digest);
  EXPECT_EQ(Bytes(s.seed, s.seed + 16), Bytes(digest, digest + 16));
  EXPECT_EQ(Bytes(s.seed + 16, s.seed + 32), Bytes(16, 0x11)) << "the second half is kept";
  EXPECT_EQ(s.ri, 1u);
  EXPECT_EQ(s.trngState.bytes, 0u);

  // From the kernel, with the length rules: above 32 (or negative) takes 32.
  NiBO_prng_t t{};
  ASSERT_EQ(NiBO_seedPrng(&t, nullptr, 99), 1);
  EXPECT_NE(Bytes(t.seed + 16, t.seed + 32), Bytes(16, 0)) << "all 32 bytes were drawn";
  NiBO_prng_t u{};
  ASSERT_EQ(NiBO_seedPrng(&u, nullptr, 16), 1);
  EXPECT_EQ(Bytes(u.seed + 16, u.seed + 32), Bytes(16, 0)) << "only 16 bytes were asked for";
}

TEST(Prng, GeneratorChainsMd5OverTheSeed) {
  NiBO_prng_t s{};
  unsigned char data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<unsigned char>(i);
  NiBO_seedPrng(&s, data, 32);  // seed[j] = 31 - j, ri = 1
  Bytes seed(s.seed, s.seed + 32);
  Bytes expected;
  uint32_t ri = 1;
  for (int n = 0; n < 40; ++n) {
    ++ri;
    const unsigned k = ri % 8;
    if (k == 0) {
      unsigned char d[16];
      NiBO_md5(nullptr, seed.data(), 32, d);
      std::memcpy(seed.data(), d, 16);
    }
    expected.push_back(seed[k]);
  }
  Bytes out(40);
  ASSERT_EQ(NiBO_prng(&s, out.data(), out.size()), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{29, 28, 27, 26, 25, 24}))
      << "before the first digest the seed bytes 2 to 7 come out";
  EXPECT_EQ(out, expected);
}

TEST(Prng, SameSeedSameStreamAndSelfSeeding) {
  const unsigned char data[32] = {9, 8, 7};
  NiBO_prng_t a{}, b{};
  NiBO_seedPrng(&a, data, 32);
  NiBO_seedPrng(&b, data, 32);
  Bytes x(1000), y(1000);
  NiBO_prng(&a, x.data(), 300);
  NiBO_prng(&a, x.data() + 300, 700);
  NiBO_prng(&b, y.data(), y.size());
  EXPECT_EQ(x, y) << "one stream, however the calls are cut";

  NiBO_prng_t z1{}, z2{};
  ASSERT_EQ(NiBO_prng(&z1, x.data(), 64), 1);
  ASSERT_EQ(NiBO_prng(&z2, y.data(), 64), 1);
  EXPECT_NE(z1.ri, 0u) << "a zero-filled state seeds itself";
  EXPECT_NE(Bytes(x.begin(), x.begin() + 64), Bytes(y.begin(), y.begin() + 64));
}

TEST(Prng, MixingTakesInTrueRandomBytes) {
  const unsigned char data[32] = {1};
  NiBO_prng_t plain{}, mixed{};
  NiBO_seedPrng(&plain, data, 32);
  NiBO_seedPrng(&mixed, data, 32);
  mixed.trngMix = 4;
  mixed.trngTime = 0;
  Bytes x(256), y(256);
  NiBO_prng(&plain, x.data(), x.size());
  NiBO_prng(&mixed, y.data(), y.size());
  EXPECT_NE(x, y);
  EXPECT_EQ(Bytes(x.begin(), x.begin() + 2), Bytes(y.begin(), y.begin() + 2))
      << "nothing is mixed before the fourth byte";

  // With a long wait between sampling runs, only the pool left from the
  // first run is mixed in; then mixing stops.
  NiBO_prng_t slow{};
  NiBO_seedPrng(&slow, data, 32);
  slow.trngMix = 1;
  slow.trngTime = 1000000;
  slow.rt = 0;
  Bytes z(64);
  NiBO_prng(&slow, z.data(), z.size());
  EXPECT_EQ(slow.trngState.bytes, 0u);
}

}  // namespace
}  // namespace ha::crypto::test
