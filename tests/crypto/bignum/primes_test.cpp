// Guards the primality tests and the prime search: the small-prime table
// answers, searches beyond it checked against OpenSSL (plain and safe
// primes, with and without a limit), and the refusal of bad arguments and of
// sources that cannot give test bases.
#include "crypto/bignum/primes.h"

#include <gtest/gtest.h>

#include "bn_helpers.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

BnPtr small(long v) { return BnPtr(bn_fromLong(bn_new(nullptr, 1), static_cast<int32_t>(v), 0)); }

BnPtr find(const bn_t *start, const bn_t *limit, int test, int safe) {
  setSourceSeed(99);
  return BnPtr(bn_findPrime(start, limit, test, safe, testSource, nullptr));
}

// The smallest (safe) prime at or above start, by OpenSSL, one by one.
Bytes brute(const Bytes &start, bool safe) {
  BnPtr v = bnOf(start);
  for (int i = 0; i < 200000; ++i) {
    const Bytes m = magnitudeOf(v.get());
    if (osslIsPrime(m)) {
      if (!safe) return m;
      BnPtr q(bn_shiftRight(v.get(), 1, nullptr));
      if (osslIsPrime(magnitudeOf(q.get()))) return m;
    }
    BnPtr one = small(1);
    bn_add(v.get(), one.get(), reinterpret_cast<bn_t **>(&v));
  }
  return {};
}

int zeroSource() { return 0; }

TEST(Primes, TableAnswersSmallStarts) {
  const struct {
    long start;
    int safe;
    long prime;
  } cases[] = {
      {100, 0, 101},   {-50, 0, 2}, {0, 0, 2}, {3, 0, 3},     {8171, 0, 8171},
      {8170, 0, 8171}, {1, 1, 5},   {6, 1, 7}, {100, 1, 107}, {24, 1, 47},
  };
  for (const auto &c : cases) {
    BnPtr s = small(c.start);
    BnPtr p = find(s.get(), nullptr, -20, c.safe);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bn_toLong(p.get()), c.prime) << "from " << c.start << (c.safe ? " (safe)" : "");
  }
}

TEST(Primes, SearchesBeyondTheTableMatchOpenSsl) {
  BnPtr two64(bn_shiftLeft(small(1).get(), 64, nullptr));
  BnPtr p = find(two64.get(), nullptr, -20, 0);
  EXPECT_EQ(hexOf(p.get()), "1000000000000000D") << "the first prime above 2^64";
  // 2^64 + 1, a Fermat number, passes Fermat's test with base 2 though it is
  // composite; base 3 sees through it.
  EXPECT_EQ(hexOf(find(two64.get(), nullptr, 2, 0).get()), "10000000000000001");
  EXPECT_EQ(bn_compare(find(two64.get(), nullptr, 3, 0).get(), p.get()), 0);

  TestRandom rnd(17);
  for (int i = 0; i < 12; ++i) {
    const Bytes start = trimmed(rnd.bytes(3 + rnd.below(10)));
    if (start.size() < 3) continue;
    BnPtr s = bnOf(start);
    const bool safe = i % 3 == 0;
    BnPtr found = find(s.get(), nullptr, -20, safe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(magnitudeOf(found.get()), brute(start, safe))
        << (safe ? "safe prime" : "prime") << " from " << toHex(start);
  }
  // Just above the table, where q itself may be a table prime: from 10000
  // the first safe prime is 10007 = 2 * 5003 + 1.
  BnPtr s = small(10000);
  EXPECT_EQ(bn_toLong(find(s.get(), nullptr, -20, 1).get()), 10007);
}

TEST(Primes, LimitsBoundTheSearch) {
  BnPtr two64(bn_shiftLeft(small(1).get(), 64, nullptr));
  BnPtr limit(bn_add(two64.get(), small(13).get(), nullptr));
  BnPtr none = find(two64.get(), limit.get(), -20, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->used, 0) << "no prime below the limit reads as zero";
  BnPtr limit2(bn_add(limit.get(), small(1).get(), nullptr));
  EXPECT_EQ(hexOf(find(two64.get(), limit2.get(), -20, 0).get()), "1000000000000000D");
  EXPECT_EQ(find(small(100).get(), small(101).get(), -20, 0)->used, 0) << "table answers obey it";

  const struct {
    long start, limit;
    int test, err;
  } bad[] = {{5, 1, -20, -5},   {5, 0, -20, -5},   {5, -9, -20, -5},
             {50, 50, -20, -4}, {60, 50, -20, -4}, {50, 90, 1, -5}};
  for (const auto &c : bad) {
    NiBO_errno = 0;
    EXPECT_EQ(find(small(c.start).get(), small(c.limit).get(), c.test, 0), nullptr)
        << "start " << c.start << ", limit " << c.limit << ", test " << c.test;
    EXPECT_EQ(NiBO_errno, c.err);
  }
  NiBO_errno = 0;
  EXPECT_EQ(bn_findPrime(two64.get(), nullptr, -20, 0, nullptr, nullptr), nullptr)
      << "Miller-Rabin needs a source";
  EXPECT_EQ(NiBO_errno, -5);
}

TEST(Primes, FermatAndMillerRabin) {
  // 341 = 11 * 31 fools Fermat with base 2 but not Miller-Rabin.
  EXPECT_EQ(bn_isPseudoPrime(small(341).get(), 2), 1);
  setSourceSeed(5);
  EXPECT_EQ(bn_isProbablePrime(small(341).get(), 20, testSource), 0);
  EXPECT_EQ(bn_isProbablePrime(small(561).get(), 20, testSource), 0) << "a Carmichael number";
  for (long v : {2L, 3L, 5L, 8171L, 2147483647L})
    EXPECT_EQ(bn_isProbablePrime(small(v).get(), 20, testSource), 1) << v;
  for (long v : {0L, 1L, 4L, 9L, -7L})
    EXPECT_EQ(bn_isProbablePrime(small(v).get(), 20, testSource), 0) << v;

  NiBO_errno = 0;
  EXPECT_EQ(bn_isPseudoPrime(small(7).get(), 1), 0);
  EXPECT_EQ(NiBO_errno, -5) << "base below 2";
  NiBO_errno = 0;
  EXPECT_EQ(bn_isPseudoPrime(small(1).get(), 2), 0);
  EXPECT_EQ(NiBO_errno, -5) << "n not above 1";

  TestRandom rnd(18);
  for (int i = 0; i < 40; ++i) {
    Bytes m = trimmed(rnd.bytes(8 + rnd.below(40)));
    if (m.empty()) continue;
    m.back() |= 1;
    BnPtr n = bnOf(m);
    EXPECT_EQ(bn_isProbablePrime(n.get(), 40, testSource) == 1, osslIsPrime(m)) << toHex(m);
    BnPtr p = find(n.get(), nullptr, -40, 0);
    EXPECT_TRUE(osslIsPrime(magnitudeOf(p.get()))) << "found " << hexOf(p.get());
    EXPECT_EQ(bn_isProbablePrime(p.get(), 40, testSource), 1);
  }

  // A source that only gives zero bytes can never give a base: an error, not
  // a hang.
  BnPtr prime = find(bnOf(std::string("ffffffffffffffffffff")).get(), nullptr, -20, 0);
  NiBO_errno = 0;
  EXPECT_EQ(bn_isProbablePrime(prime.get(), 20, zeroSource), 0);
  EXPECT_EQ(NiBO_errno, -5);
}

}  // namespace
}  // namespace ha::crypto::test
