// Guards Diffie-Hellman: the fixed parameters byte by byte, generated
// parameters (a safe prime checked by OpenSSL and the generator rule), two
// parties reaching one secret equal to OpenSSL's modular power, the stored
// private value of form '0', and the refusal of bad blobs.
#include "crypto/pk/dh.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

// Three header bytes come first: the form, then the prime's length in bits, high byte first. The
// byte count rounds up, so 04 00 gives (1024 + 7) / 8 = 128.
Bytes prime(const Bytes &params) {
  const size_t n = ((params[1] << 8 | params[2]) + 7) / 8;
  return Bytes(params.begin() + 3, params.begin() + 3 + static_cast<long>(n));
}

Bytes params(int bits, NiBO_randSource_t source) {
  Bytes out(static_cast<size_t>(NiBO_DH_PARAMS_BYTES(bits)));
  EXPECT_NE(NiBO_dhParams(bits, out.data(), source), nullptr) << bits << " bits";
  return out;
}

TEST(Dh, FixedParametersWithoutASource) {
  // With a null output the blob comes from the heap and the caller frees it. Its 133 bytes are 3
  // of header, 128 of prime, the generator's length and the generator.
  unsigned char *p1024 = NiBO_dhParams(1024, nullptr, nullptr);
  ASSERT_NE(p1024, nullptr);
  const Bytes b(p1024, p1024 + 133);
  free(p1024);
  EXPECT_EQ(toHex(Bytes(b.begin(), b.begin() + 3)), "320400");
  EXPECT_EQ(Bytes(b.begin() + 3, b.begin() + 128), Bytes(125, 0xff));
  // The prime ends in ef 51 27; 01 07 is a one-byte generator, 7.
  EXPECT_EQ(toHex(Bytes(b.begin() + 128, b.end())), "ef51270107");

  const Bytes b512 = params(512, nullptr);
  EXPECT_EQ(b512.size(), 69u);
  EXPECT_EQ(toHex(Bytes(b512.begin(), b512.begin() + 3)), "320200");
  EXPECT_EQ(Bytes(b512.begin() + 3, b512.begin() + 65), Bytes(62, 0xff));
  EXPECT_EQ(toHex(Bytes(b512.begin() + 65, b512.end())), "6b1b0107");

  for (const Bytes *p : {&b, &b512}) {
    const Bytes pr = prime(*p);
    EXPECT_TRUE(osslIsPrime(pr));
    Bytes q = pr;  // (p - 1) / 2 for p odd: shift right by one bit
    // The highest byte comes first, so the bit shifted out of one byte becomes the top bit of the
    // next: the final ff 6b 1b of the 512-bit prime turn into ff b5 8d. The last bit dropped is
    // the 1 that p - 1 would take away.
    unsigned carry = 0;
    for (auto &byte : q) {
      const unsigned v = byte;
      byte = static_cast<unsigned char>((v >> 1) | carry);
      carry = (v & 1) << 7;
    }
    EXPECT_TRUE(osslIsPrime(q)) << "a safe prime";
  }

  NiBO_errno = 0;
  EXPECT_EQ(NiBO_dhParams(768, nullptr, nullptr), nullptr) << "other sizes need a source";
  EXPECT_EQ(NiBO_errno, -5);
}

TEST(Dh, GeneratedParametersFollowTheGeneratorRule) {
  for (int bits : {64, 96, 128}) {
    setSourceSeed(static_cast<uint64_t>(bits));
    const Bytes p = params(bits, testSource);
    const size_t n = static_cast<size_t>(bits / 8);
    EXPECT_EQ(p[0], '2');
    const Bytes pr = prime(p);
    ASSERT_TRUE(pr[0] & 0x80) << "the prime has all its bits";
    ASSERT_TRUE(osslIsPrime(pr));
    EXPECT_EQ(p[3 + n], 1) << "a one-byte generator";
    const unsigned g = p[4 + n];
    // p is odd, so its last byte is at least 1 and nothing is borrowed.
    Bytes pm1 = pr;
    pm1.back() -= 1;
    Bytes q = trimmed(osslModExp(pm1, {1}, pr));  // p - 1
    Bytes half, rem;
    osslDivMod(pm1, {2}, &half, &rem);
    ASSERT_TRUE(osslIsPrime(half)) << "(p - 1) / 2 is prime";
    // With p = 2q + 1 and q prime, the order of c divides 2q, so c generates the whole group
    // exactly when neither c^2 nor c^q is 1. For p = 23, q = 11: 5^2 = 2 and 5^11 = 22, so 5
    // passes; 2^11 = 1, so 2 fails.
    auto isGenerator = [&](unsigned c) {
      const Bytes cb = {static_cast<unsigned char>(c)};
      return trimmed(osslModExp(cb, {2}, pr)) != Bytes{1} &&
             trimmed(osslModExp(cb, half, pr)) != Bytes{1};
    };
    EXPECT_TRUE(isGenerator(g)) << "g = " << g;
    // For g = 11, the candidates 8, 9 and 10 must all fail.
    for (unsigned c = 8; c < g; ++c) EXPECT_FALSE(isGenerator(c)) << "a smaller generator " << c;
  }
}

TEST(Dh, TwoPartiesReachOneSecret) {
  setSourceSeed(3);
  for (int bits : {512, 1024}) {
    const Bytes p = params(bits, nullptr);
    const size_t n = static_cast<size_t>(bits / 8);
    Bytes xa(n), ya(n), xb(n), yb(n), sa(n), sb(n);
    ASSERT_EQ(NiBO_dhKey(p.data(), xa.data(), ya.data(), testSource), static_cast<int>(n));
    ASSERT_EQ(NiBO_dhKey(p.data(), xb.data(), yb.data(), testSource), static_cast<int>(n));
    EXPECT_EQ(trimmed(ya), trimmed(osslModExp(Bytes{7}, xa, prime(p)))) << "y = 7^x mod p";
    // Each side raises the other's public value to its own private one, so both reach 7^(xa * xb)
    // mod p.
    ASSERT_EQ(NiBO_dh(p.data(), xa.data(), yb.data(), sa.data()), static_cast<int>(n));
    ASSERT_EQ(NiBO_dh(p.data(), xb.data(), ya.data(), sb.data()), static_cast<int>(n));
    EXPECT_EQ(sa, sb) << bits << " bits";
    EXPECT_EQ(trimmed(sa), trimmed(osslModExp(yb, xa, prime(p))));
  }
}

TEST(Dh, FormZeroKeepsItsPrivateValue) {
  setSourceSeed(4);
  Bytes p = params(512, nullptr);
  Bytes x(64), y(64), xb(64), yb(64), s1(64), s2(64);
  NiBO_dhKey(p.data(), x.data(), y.data(), testSource);
  NiBO_dhKey(p.data(), xb.data(), yb.data(), testSource);
  Bytes withPrivate = p;
  withPrivate[0] = '0';
  // The private value follows the generator at the full prime width: 69 + 64 = 133 bytes.
  withPrivate.insert(withPrivate.end(), x.begin(), x.end());
  ASSERT_EQ(NiBO_dh(withPrivate.data(), nullptr, yb.data(), s1.data()), 64);
  ASSERT_EQ(NiBO_dh(p.data(), x.data(), yb.data(), s2.data()), 64);
  EXPECT_EQ(s1, s2) << "form '0' uses the private value it carries";
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_dh(p.data(), nullptr, yb.data(), s1.data()), 0) << "form '2' needs one";
  EXPECT_EQ(NiBO_errno, -5);
}

TEST(Dh, BadBlobsAndArgumentsAreRefused) {
  Bytes p = params(512, nullptr);
  Bytes x(64), y(64), s(64);
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_dh(p.data(), x.data(), nullptr, s.data()), 0) << "no peer value";
  EXPECT_EQ(NiBO_errno, -5);
  Bytes bad = p;
  // The rest of the blob stays valid, so only the form can cause the refusal.
  bad[0] = '3';
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_dhKey(bad.data(), x.data(), y.data(), testSource), 0) << "form '3'";
  EXPECT_EQ(NiBO_errno, -5);
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_dh(bad.data(), x.data(), y.data(), s.data()), 0);
  EXPECT_EQ(NiBO_errno, -5);
  bad = p;
  // Offset 67, just past the 64-byte prime, holds the generator's length.
  bad[3 + 64] = 0;  // empty generator
  EXPECT_EQ(NiBO_dhKey(bad.data(), x.data(), y.data(), testSource), 0);
}

}  // namespace
}  // namespace ha::crypto::test
