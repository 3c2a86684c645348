// Guards the RSA key blob formats byte by byte with a textbook key
// (p = 61, q = 53, N = 3233, e = 17, d = 2753) in all three forms, the size
// and length functions, and the checks that keep damaged blobs out.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/pk/rsa.h"
#include "crypto/support/oracle.h"

namespace ha::crypto::test {
namespace {

// Header: form, then the 12-bit modulus length; n = 2, h = 1.
const Bytes kPrivate = fromHex(
    "11000c"
    "0ca1"
    "0ac1");  // N, d
// Each field takes h = 1 byte: dP = 2753 mod 60 = 53, dQ = 2753 mod 52 = 49, and qInv = 38 because
// 53 * 38 = 2014 = 33 * 61 + 1.
const Bytes kFactors = fromHex(
    "10000c"
    "3d"
    "35"
    "35"
    "31"
    "26");  // P, Q, dP, dQ, qInv
const Bytes kPublic = fromHex(
    "12000c"
    "0ca1"
    "01"
    "11");  // N, e = 17

// The operation overwrites its block, two bytes with the high one first. A result lies in 0 to
// 65535, so -1 can only mean failure.
int rsaOn(const Bytes &key, long value) {
  unsigned char block[2] = {static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value)};
  if (NiBO_rsa(key.data(), block) != 2) return -1;
  return block[0] << 8 | block[1];
}

TEST(RsaBlob, TextbookKeyInEveryForm) {
  EXPECT_EQ(rsaOn(kPublic, 65), 2790) << "65^17 mod 3233";
  EXPECT_EQ(rsaOn(kPrivate, 2790), 65) << "2790^2753 mod 3233";
  EXPECT_EQ(rsaOn(kFactors, 2790), 65) << "the same from the factors";
  for (const Bytes *k : {&kPrivate, &kFactors, &kPublic})
    EXPECT_EQ(NiBO_rsaCheckKey(k->data(), k->size()), 1) << toHex(*k);

  // Forms 16 and 17 do not carry e, so the caller gives it, with its length in front as in the
  // public blob. From the factors, N must first be multiplied out: 61 * 53 = 3233 = 0x0ca1.
  const unsigned char e17[] = {1, 0x11};
  unsigned char pub[16] = {};
  ASSERT_NE(NiBO_rsaMakePublicKey(kFactors.data(), e17, pub), nullptr);
  EXPECT_EQ(toHex(Bytes(pub, pub + kPublic.size())), toHex(kPublic));
  ASSERT_NE(NiBO_rsaMakePublicKey(kPrivate.data(), e17, pub), nullptr);
  EXPECT_EQ(toHex(Bytes(pub, pub + kPublic.size())), toHex(kPublic));
  unsigned char mod[4];
  EXPECT_EQ(NiBO_rsaComputeModulus(kFactors.data(), mod), 2);
  EXPECT_EQ(toHex(Bytes(mod, mod + 2)), "0ca1");
}

TEST(RsaBlob, SizesAndLengths) {
  const struct {
    // Form 17 takes 3 + 2n bytes and form 16 takes 3 + 5h: 1024 bits give 3 + 256 = 259 and 3 +
    // 320 = 323. An odd length such as 1023 rounds up for form 17 but is refused for form 16, and
    // 70000 does not fit the two-byte length field.
    int bits, form, size;
  } priv[] = {{512, 17, 131},  {1024, 17, 259}, {1024, 16, 323}, {12, 16, 8},    {12, 17, 7},
              {1023, 17, 259}, {1023, 16, -5},  {0, 17, -5},     {1024, 18, -5}, {70000, 17, -5}};
  for (const auto &c : priv)
    EXPECT_EQ(NiBO_rsaSizeOfPrivateKey(c.bits, c.form), c.size) << c.bits << "/" << c.form;
  EXPECT_EQ(NiBO_rsaSizeOfPublicKey(512, NiBO_RSA_PUB_EXP_3), 69);
  // 3 + 128 + 1 + 3, as 65537 takes three bytes, 01 00 01.
  EXPECT_EQ(NiBO_rsaSizeOfPublicKey(1024, NiBO_RSA_PUB_EXP_FERMAT4), 135);
  EXPECT_LT(NiBO_rsaSizeOfPublicKey(1024, nullptr), 0);
  EXPECT_EQ(NiBO_rsaModulusLength(kPublic.data()), 2);
  const Bytes noBits = fromHex("110000");
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsaModulusLength(noBits.data()), 0);
  EXPECT_EQ(NiBO_errno, -8);
}

TEST(RsaBlob, DamagedBlobsAreRefused) {
  unsigned char block[2] = {0, 65};
  Bytes form19 = kPrivate;
  // The known forms are 16, 17 and 18.
  form19[0] = 19;
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsa(form19.data(), block), 0);
  EXPECT_EQ(NiBO_errno, -8);
  // The fields are those of kFactors; only the length changes, from 12 bits to 11.
  const Bytes oddFactors = fromHex(
      "10000b"
      "3d"
      "35"
      "35"
      "31"
      "26");
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsa(oddFactors.data(), block), 0) << "form 16 with an odd bit length";
  EXPECT_EQ(NiBO_errno, -8);
  const Bytes zeroModulus = fromHex(
      "11000c"
      "0000"
      "0ac1");
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsa(zeroModulus.data(), block), 0);
  EXPECT_EQ(NiBO_errno, -8);
  EXPECT_EQ(NiBO_rsaCheckKey(zeroModulus.data(), zeroModulus.size()), 0);
  const Bytes zeroFactor = fromHex(
      "10000c"
      "00"
      "35"
      "35"
      "31"
      "26");
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsa(zeroFactor.data(), block), 0);
  EXPECT_EQ(NiBO_errno, -8);

  // The size must match exactly. Length 0 is tried too, so the size has to be checked before the
  // header is read.
  for (const Bytes *k : {&kPrivate, &kFactors, &kPublic}) {
    for (size_t len = 0; len < k->size(); ++len)
      EXPECT_EQ(NiBO_rsaCheckKey(k->data(), len), 0) << "truncated to " << len << ": " << toHex(*k);
    Bytes longer = *k;
    longer.push_back(0);
    EXPECT_EQ(NiBO_rsaCheckKey(longer.data(), longer.size()), 0) << "a trailing byte";
  }
  Bytes longExp = kPublic;
  // Byte 5 follows the header and the two bytes of N. A length of 200 would need 206 bytes, and
  // the blob has 7.
  longExp[5] = 200;  // exponent length beyond the blob
  EXPECT_EQ(NiBO_rsaCheckKey(longExp.data(), longExp.size()), 0);

  NiBO_errno = 0;
  EXPECT_EQ(NiBO_rsaComputeModulus(kPublic.data(), nullptr), 0)
      << "a public blob has no private form";
  // The public blob itself is valid, so the error is -5, as for a bad argument, not the -8 of a
  // damaged blob.
  EXPECT_EQ(NiBO_errno, -5);
  EXPECT_EQ(NiBO_rsaMakePublicKey(kPublic.data(), NiBO_RSA_PUB_EXP_3, nullptr), nullptr);
}

}  // namespace
}  // namespace ha::crypto::test
