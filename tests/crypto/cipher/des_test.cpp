// Guards DES and triple DES: published known answers, agreement with OpenSSL
// for one, two and three keys in both modes, the CBC-MAC of a null output, and
// the rejection of bad sizes.
#include "crypto/cipher/des.h"

#include <gtest/gtest.h>

#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

// The number of keys follows from the length of the key bytes, 8 for each. The IV is a copy
// because the call advances the chain in place, and an empty one is passed as null to turn
// chaining off.
Bytes des(bool decrypt, const Bytes &keys, Bytes iv, const Bytes &data) {
  // Sized for three keys, the largest count, so the same array serves one and two keys as well.
  uint32_t schedule[NiBO_DES_SCHEDULE_BYTES(3) / 4];
  EXPECT_NE(NiBO_desKey(keys.data(), static_cast<int>(keys.size() / 8), schedule), nullptr);
  Bytes out(data.size());
  EXPECT_EQ(NiBO_des(decrypt, schedule, iv.empty() ? nullptr : iv.data(), data.data(), out.data(),
                     data.size()),
            1);
  return out;
}

TEST(Des, PublishedKnownAnswers) {
  const struct {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(toHex(des(false, fromHex(c.key), {}, fromHex(c.plain))), c.cipher) << "key " << c.key;
    EXPECT_EQ(toHex(des(true, fromHex(c.key), {}, fromHex(c.cipher))), c.plain) << "key " << c.key;
  }
}

TEST(Des, AgreesWithOpenSslForOneTwoAndThreeKeys) {
  TestRandom rnd(463);
  for (size_t count : {1u, 2u, 3u})
    for (int trial = 0; trial < 30; ++trial) {
      const Bytes keys = rnd.bytes(8 * count), iv = rnd.bytes(8);
      const Bytes data = rnd.bytes(8 * rnd.below(40));
      for (bool cbc : {false, true}) {
        const Bytes v = cbc ? iv : Bytes();
        const Bytes enc = des(false, keys, v, data);
        ASSERT_EQ(enc, osslDes(false, keys, v, data))
            << count << " keys, " << data.size() << " bytes, cbc " << cbc;
        // Since the ciphertext has already matched OpenSSL's, getting the data back checks
        // decryption against an independent result.
        ASSERT_EQ(des(true, keys, v, enc), data) << count << " keys, decryption";
      }
    }
}

TEST(Des, TripleDesWithEqualKeysIsSingleDes) {
  TestRandom rnd(5);
  const Bytes k = rnd.bytes(8), data = rnd.bytes(64), iv = rnd.bytes(8);
  // Triple DES encrypts, decrypts and encrypts again. With the same key three times the first two
  // steps cancel out, which leaves one plain encryption.
  Bytes three = k;
  three.insert(three.end(), k.begin(), k.end());
  three.insert(three.end(), k.begin(), k.end());
  EXPECT_EQ(des(false, three, iv, data), des(false, k, iv, data));
}

TEST(Des, NullOutputLeavesTheCbcMacInTheChain) {
  TestRandom rnd(6);
  const Bytes k = rnd.bytes(8), data = rnd.bytes(40), iv = rnd.bytes(8);
  const Bytes enc = des(false, k, iv, data);
  uint32_t schedule[NiBO_DES_SCHEDULE_BYTES(1) / 4];
  NiBO_desKey(k.data(), 1, schedule);
  Bytes chain = iv;
  // With a null output the blocks are still encrypted and chained, but only the chain is kept.
  // After these 40 bytes it holds the fifth ciphertext block, which is the CBC-MAC.
  EXPECT_EQ(NiBO_des(0, schedule, chain.data(), data.data(), nullptr, data.size()), 1);
  EXPECT_EQ(chain, Bytes(enc.end() - 8, enc.end()));
}

TEST(Des, BadSizesAreRejected) {
  // There are bytes for four keys here, so a count of 4 is refused for the count itself. The
  // schedule has room for only three, so the refusal must come before anything is written for a
  // fourth.
  const Bytes keys(32);
  uint32_t schedule[NiBO_DES_SCHEDULE_BYTES(3) / 4];
  for (int bad : {0, 4, -1}) {
    NiBO_errno = 0;
    EXPECT_EQ(NiBO_desKey(keys.data(), bad, schedule), nullptr) << bad << " keys";
    EXPECT_EQ(NiBO_errno, -5);
  }
  ASSERT_NE(NiBO_desKey(keys.data(), 1, schedule), nullptr);
  unsigned char buf[24] = {};
  NiBO_errno = 0;
  // Twenty bytes are two blocks and a half, and the call takes whole blocks only.
  EXPECT_EQ(NiBO_des(0, schedule, nullptr, buf, buf, 20), 0);
  EXPECT_EQ(NiBO_errno, -5);
  // The first schedule word holds the number of keys. The 8-byte length below is valid, so the
  // changed count alone must bring the error.
  schedule[0] = 4;
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_des(0, schedule, nullptr, buf, buf, 8), 0) << "schedule with 4 keys";
  EXPECT_EQ(NiBO_errno, -5);
}

}  // namespace
}  // namespace ha::crypto::test
