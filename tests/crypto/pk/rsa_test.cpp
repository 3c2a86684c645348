// Guards RSA: generated key pairs of both private forms round-trip blocks,
// agree with OpenSSL's own RSA on the same N, e and d, give the same public
// blob from either form, and key generation refuses what it cannot make.
#include "crypto/pk/rsa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

// Generates keys from a reseedable source, then checks their blob layout byte by byte and their
// arithmetic against OpenSSL or against a second form of the same key. Blob takes over the heap
// pointer the library returns and frees it once, which is why it cannot be copied. Blocks are
// transformed in place, so the tests keep the original x and work on copies. The last test covers
// refusals, which show as a null pointer with NiBO_errno at -5.
struct Blob {
  unsigned char *p = nullptr;
  explicit Blob(unsigned char *b) : p(b) {}
  ~Blob() { free(p); }
  Blob(const Blob &) = delete;
};

Bytes field(const unsigned char *p, size_t n) { return Bytes(p, p + n); }

// A block below the modulus: random bytes with a zero first byte.
Bytes blockFor(TestRandom &rnd, size_t n) {
  Bytes b = rnd.bytes(n);
  // Results are reduced modulo N, so a block of N or more would not come back from a round trip. N
  // has its top bit set, which puts any block with a leading zero byte below it.
  b[0] = 0;
  return b;
}

TEST(Rsa, Form17KeyOfExponent3RoundTripsAndMatchesOpenSsl) {
  setSourceSeed(1024);
  Blob priv(NiBO_rsaKeyGen(1024, NiBO_RSA_FORM_PRIVATE, NiBO_RSA_PUB_EXP_3, nullptr, testSource));
  ASSERT_NE(priv.p, nullptr) << "NiBO_errno " << NiBO_errno;
  EXPECT_EQ(priv.p[0], 17);
  EXPECT_EQ(priv.p[1], 0x04);
  EXPECT_EQ(priv.p[2], 0x00);
  // 259 is the 3-byte header plus 128 bytes of N at offset 3 and 128 bytes of d at offset 131.
  EXPECT_EQ(NiBO_rsaSizeOfPrivateKey(1024, 17), 259);
  EXPECT_TRUE(priv.p[3] & 0x80) << "the modulus has exactly 1024 bits";

  Blob pub(NiBO_rsaMakePublicKey(priv.p, NiBO_RSA_PUB_EXP_3, nullptr));
  ASSERT_NE(pub.p, nullptr);
  // 133 is 3 header bytes, 128 of N, one length byte and the single exponent byte 3.
  EXPECT_EQ(NiBO_rsaSizeOfPublicKey(1024, NiBO_RSA_PUB_EXP_3), 133);
  EXPECT_EQ(pub.p[0], 18);
  EXPECT_EQ(field(pub.p + 3, 128), field(priv.p + 3, 128)) << "the public blob carries N";
  EXPECT_EQ(pub.p[131], 1);
  EXPECT_EQ(pub.p[132], 3);
  EXPECT_EQ(NiBO_rsaCheckKey(priv.p, 259), 1);
  EXPECT_EQ(NiBO_rsaCheckKey(pub.p, 133), 1);

  const Bytes n = field(priv.p + 3, 128), d = field(priv.p + 131, 128), e = {3};
  TestRandom rnd(1);
  for (int i = 0; i < 8; ++i) {
    const Bytes x = blockFor(rnd, 128);
    Bytes block = x;
    // The same call serves both directions; the blob passed in decides which exponent is applied.
    // Here block becomes x^3 mod N, and the private call below takes it back to x.
    ASSERT_EQ(NiBO_rsa(pub.p, block.data()), 128);
    EXPECT_EQ(block, osslRsaPublic(n, e, x)) << "x^3 mod N as OpenSSL computes it";
    ASSERT_EQ(NiBO_rsa(priv.p, block.data()), 128);
    EXPECT_EQ(block, x) << "the private operation undoes the public one";
    Bytes signedBlock = x;
    NiBO_rsa(priv.p, signedBlock.data());
    EXPECT_EQ(signedBlock, osslRsaPrivate(n, e, d, x)) << "x^d mod N as OpenSSL computes it";
  }
}

TEST(Rsa, FactorFormAgreesWithTheFormWithoutFactors) {
  for (const unsigned char *exp : {NiBO_RSA_PUB_EXP_3, NiBO_RSA_PUB_EXP_FERMAT4}) {
    setSourceSeed(512);
    Blob f17(NiBO_rsaKeyGen(512, NiBO_RSA_FORM_PRIVATE, exp, nullptr, testSource));
    // Reseeding makes the second generation draw the same primes as the first. Without it the two
    // keys would be unrelated and the comparisons below meaningless.
    setSourceSeed(512);
    Blob f16(NiBO_rsaKeyGen(512, NiBO_RSA_FORM_FACTORS, exp, nullptr, testSource));
    ASSERT_NE(f17.p, nullptr);
    ASSERT_NE(f16.p, nullptr);
    // Five 32-byte fields follow the header, 163 bytes in all, with P at offset 3 and Q at offset
    // 35.
    ASSERT_EQ(NiBO_rsaSizeOfPrivateKey(512, 16), 3 + 5 * 32);
    EXPECT_EQ(NiBO_rsaCheckKey(f16.p, 163), 1);
    EXPECT_GT(field(f16.p + 3, 32), field(f16.p + 35, 32)) << "P is the larger prime";

    Blob p17(NiBO_rsaMakePublicKey(f17.p, exp, nullptr));
    Blob p16(NiBO_rsaMakePublicKey(f16.p, exp, nullptr));
    const size_t pubLen = static_cast<size_t>(NiBO_rsaSizeOfPublicKey(512, exp));
    EXPECT_EQ(field(p16.p, pubLen), field(p17.p, pubLen)) << "same primes, same public blob";

    unsigned char mod[64];
    // The factor form stores no N, so it is recomputed here and compared with the N that form 17
    // carries.
    EXPECT_EQ(NiBO_rsaComputeModulus(f16.p, mod), 64);
    EXPECT_EQ(field(mod, 64), field(f17.p + 3, 64));
    EXPECT_EQ(NiBO_rsaComputeModulus(f17.p, nullptr), 64) << "a size query";

    TestRandom rnd(2);
    for (int i = 0; i < 8; ++i) {
      const Bytes x = blockFor(rnd, 64);
      Bytes a = x, b = x;
      ASSERT_EQ(NiBO_rsa(f16.p, a.data()), 64);
      ASSERT_EQ(NiBO_rsa(f17.p, b.data()), 64);
      EXPECT_EQ(a, b) << "the factors give x^d mod N";
      // By now a holds x^d, so the public operation must return the starting block.
      ASSERT_EQ(NiBO_rsa(p16.p, a.data()), 64);
      EXPECT_EQ(a, x);
    }
  }
}

TEST(Rsa, PrimalityTestSelectorsAllMakeWorkingKeys) {
  for (int selector : {0, 2, 7, 12, 40}) {
    setSourceSeed(static_cast<uint64_t>(selector) + 10);
    // The selector sits above the low byte that holds the form: selector 2 gives 17 + 512 = 529.
    Blob priv(NiBO_rsaKeyGen(256, NiBO_RSA_FORM_PRIVATE | (selector << 8), NiBO_RSA_PUB_EXP_3,
                             nullptr, testSource));
    ASSERT_NE(priv.p, nullptr) << "selector " << selector;
    Blob pub(NiBO_rsaMakePublicKey(priv.p, NiBO_RSA_PUB_EXP_3, nullptr));
    const Bytes n = field(priv.p + 3, 32), d = field(priv.p + 35, 32);
    TestRandom rnd(3);
    const Bytes x = blockFor(rnd, 32);
    Bytes block = x;
    // Private first, then public, so the key pair is also shown to work in signing order.
    NiBO_rsa(priv.p, block.data());
    EXPECT_EQ(block, osslRsaPrivate(n, {3}, d, x)) << "selector " << selector;
    NiBO_rsa(pub.p, block.data());
    EXPECT_EQ(block, x) << "selector " << selector;
  }
}

TEST(Rsa, KeyGenerationRefusesWhatItCannotMake) {
  // Each exponent is a length byte and then its value, so these stand for 4, nothing at all, and
  // 1. An even exponent has no inverse modulo the even P - 1, and exponent 1 would leave blocks
  // unchanged.
  const unsigned char even[] = {1, 4}, empty[] = {0}, one[] = {1, 1};
  const struct {
    int bits, form;
    const unsigned char *exp;
    const char *what;
  } cases[] = {
      {511, 17, NiBO_RSA_PUB_EXP_3, "an odd size"},
      {-2, 17, NiBO_RSA_PUB_EXP_3, "a negative size"},
      {0, 17, NiBO_RSA_PUB_EXP_3, "no modulus at all"},
      {8, 17, NiBO_RSA_PUB_EXP_3, "primes too small to draw"},
      {65536, 17, NiBO_RSA_PUB_EXP_3, "more bits than the header holds"},
      {512, 18, NiBO_RSA_PUB_EXP_3, "a public form"},
      {512, 17 | (1 << 8), NiBO_RSA_PUB_EXP_3, "Fermat with base 1"},
      {512, 17, even, "an even exponent"},
      {512, 17, empty, "an empty exponent"},
      {512, 17, one, "exponent 1"},
      {512, 17, nullptr, "no exponent"},
  };
  for (const auto &c : cases) {
    // Reset for each case, so that the -5 of the previous one cannot satisfy the check.
    NiBO_errno = 0;
    EXPECT_EQ(NiBO_rsaKeyGen(c.bits, c.form, c.exp, nullptr, testSource), nullptr) << c.what;
    EXPECT_EQ(NiBO_errno, -5) << c.what;
  }
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsaKeyGen(512, 17, NiBO_RSA_PUB_EXP_3, nullptr, nullptr), nullptr);
  EXPECT_EQ(NiBO_errno, -5) << "no source";
  // A source stuck on one byte draws the same prime forever: an error, not a hang.
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsaKeyGen(64, 17, NiBO_RSA_PUB_EXP_3, nullptr, [] { return 0x5a; }), nullptr);
  EXPECT_EQ(NiBO_errno, -5);
}

}  // namespace
}  // namespace ha::crypto::test
