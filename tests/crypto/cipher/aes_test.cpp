// Guards AES and Rijndael: FIPS 197 known answers, agreement with OpenSSL in
// both modes on the portable and the AES-instruction code, the larger
// Rijndael blocks against a literal reference, chaining across calls, and the
// rejection of bad sizes.
#include "crypto/cipher/aes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"
#include "crypto/util/cpu_features.h"
#include "rijndael_reference.h"

namespace ha::crypto::test {
namespace {

// Runs a whole message through a single call under a freshly built schedule. The IV comes by value
// because the call writes the advanced chain back into that buffer, and the caller's copy has to
// stay usable for the matching decryption. An empty IV becomes a null pointer, which selects the
// mode without chaining. The checks are EXPECT ones because an ASSERT can't be used in a function
// that returns a value.
Bytes aes(bool decrypt, const Bytes &key, Bytes iv, const Bytes &data, size_t blockSize = 16) {
  uint32_t schedule[NiBO_AES_MAX_SCHEDULE_BYTES / 4];
  EXPECT_NE(
      NiBO_aesKey(key.data(), static_cast<int>(key.size()), schedule, static_cast<int>(blockSize)),
      nullptr);
  Bytes out(data.size());
  EXPECT_EQ(NiBO_aes(decrypt, schedule, iv.empty() ? nullptr : iv.data(), data.data(), out.data(),
                     data.size()),
            1);
  return out;
}

// The parameter is true for the portable code and false for the AES instructions, so each TEST_P
// body runs once per path.
class AesBothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Only the processor run depends on the hardware. The skip returns from here before the switch
    // is touched, and GoogleTest then leaves out the test body but still calls TearDown.
    if (!GetParam() && !cpuFeatures().aesni)
      GTEST_SKIP() << "this processor has no AES instructions";
    forcePortableCode(GetParam());
  }
  // The switch outlives the fixture object, so it goes back to false here; otherwise a portable
  // run would leave its setting to the tests after it.
  void TearDown() override { forcePortableCode(false); }
};

TEST_P(AesBothPaths, Fips197KnownAnswers) {
  const struct {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto &c : cases) {
    const Bytes key = fromHex(c.key);
    EXPECT_EQ(toHex(aes(false, key, {}, fromHex(c.plain))), c.cipher) << "key " << c.key;
    EXPECT_EQ(toHex(aes(true, key, {}, fromHex(c.cipher))), c.plain) << "key " << c.key;
  }
}

TEST_P(AesBothPaths, AgreesWithOpenSslInBothModes) {
  TestRandom rnd(197);
  for (size_t keyLen : {16u, 24u, 32u})
    for (int trial = 0; trial < 40; ++trial) {
      const Bytes key = rnd.bytes(keyLen), iv = rnd.bytes(16);
      // The factor 16 keeps each length a whole number of blocks, which the cipher call insists
      // on.
      const Bytes data = rnd.bytes(16 * rnd.below(70));
      for (bool cbc : {false, true}) {
        // An empty vector stands for the mode without chaining in both helpers, so the same two
        // checks serve both modes.
        const Bytes v = cbc ? iv : Bytes();
        const Bytes enc = aes(false, key, v, data);
        ASSERT_EQ(enc, osslAes(false, key, v, data))
            << "encryption, key " << keyLen << " bytes, " << data.size() << " bytes, cbc " << cbc;
        // The ciphertext has just been found equal to OpenSSL's, so this decrypts a known good
        // ciphertext and not merely the library's own output.
        ASSERT_EQ(aes(true, key, v, enc), data) << "decryption, " << data.size() << " bytes";
      }
    }
}

TEST_P(AesBothPaths, InPlaceAndSplitCallsCarryTheChain) {
  TestRandom rnd(3);
  // The data is 176 bytes, or 11 blocks. Below, the first call takes one block and the second the
  // other ten, so the second can only come out right if the first left its last ciphertext block
  // in the chain.
  const Bytes key = rnd.bytes(16), iv = rnd.bytes(16), data = rnd.bytes(32 + 16 * 9);
  const Bytes whole = aes(false, key, iv, data);

  uint32_t schedule[NiBO_AES_MAX_SCHEDULE_BYTES / 4];
  NiBO_aesKey(key.data(), 16, schedule, 16);
  for (bool decrypt : {false, true}) {
    // Source and destination are the same buffer. For CBC decryption this means that each
    // ciphertext block must be saved before its plaintext overwrites it, as it is still needed for
    // the block after it.
    Bytes buf = decrypt ? whole : data;
    Bytes chain = iv;
    ASSERT_EQ(NiBO_aes(decrypt, schedule, chain.data(), buf.data(), buf.data(), 16), 1);
    ASSERT_EQ(NiBO_aes(decrypt, schedule, chain.data(), buf.data() + 16, buf.data() + 16,
                       buf.size() - 16),
              1);
    EXPECT_EQ(buf, decrypt ? data : whole)
        << (decrypt ? "decryption" : "encryption") << " split over two in-place calls";
    // This holds in both directions: encryption has just produced that ciphertext block, while
    // decryption has read it as input.
    EXPECT_EQ(chain, Bytes(whole.end() - 16, whole.end())) << "chain ends as the last ciphertext";
  }
}

INSTANTIATE_TEST_SUITE_P(Aes, AesBothPaths, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Portable" : "Processor"; });

TEST(Rijndael, LargerBlocksMatchTheLiteralReference) {
  TestRandom rnd(24);
  for (size_t blockLen : {16u, 24u, 32u})
    for (size_t keyLen : {16u, 24u, 32u})
      for (int trial = 0; trial < 4; ++trial) {
        const Bytes key = rnd.bytes(keyLen), block = rnd.bytes(blockLen);
        // One block without an IV shows the bare cipher. The reference only encrypts, so
        // decryption is checked by getting the block back.
        const Bytes enc = aes(false, key, {}, block, blockLen);
        ASSERT_EQ(enc, rijndaelEncryptReference(key, block))
            << "block " << blockLen << ", key " << keyLen;
        ASSERT_EQ(aes(true, key, {}, enc, blockLen), block);
      }
  // Chaining with 32-byte blocks round-trips as well.
  const Bytes key = rnd.bytes(32), iv = rnd.bytes(32), data = rnd.bytes(32 * 5);
  // The inner call encrypts five blocks and the outer one decrypts them. Both get the same
  // untouched IV, since the helper works on a copy.
  EXPECT_EQ(aes(true, key, iv, aes(false, key, iv, data, 32), 32), data);
}

TEST(AesSchedule, LayoutHoldsBlockSizeWordCountAndReversedRounds) {
  const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
  // A null schedule pointer makes the function allocate one, which the caller has to free.
  uint32_t *s = NiBO_aesKey(key.data(), 16, nullptr, 16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[0], 16u);
  // The count covers one direction: 4 words per round key times 11 round keys for a 16-byte key.
  // Encryption words therefore fill s[2] to s[45], and decryption words start at s[46].
  EXPECT_EQ(s[1], 44u);
  EXPECT_EQ(s[2], 0x00010203u) << "first round key word is the key";
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(s[2 + 44 + j], s[2 + 40 + j]) << "decryption starts with the last round key";
    EXPECT_EQ(s[2 + 44 + 40 + j], s[2 + j]) << "and ends with the first";
  }
  free(s);
  uint32_t *big = NiBO_aesKey(Bytes(32).data(), 32, nullptr, 32);
  ASSERT_NE(big, nullptr);
  // With 32-byte key and block there are 14 rounds, so 15 round keys of 8 words each.
  EXPECT_EQ(big[1], 8u * 15u);
  free(big);
}

TEST(AesErrors, BadSizesAreRejected) {
  uint32_t schedule[NiBO_AES_MAX_SCHEDULE_BYTES / 4];
  const Bytes key(16);
  // The value 20 is a multiple of four and still no valid size. The key buffer holds only 16
  // bytes, so the larger sizes must be refused before the key is read.
  for (int bad : {0, 8, 20, 33}) {
    NiBO_errno = 0;
    EXPECT_EQ(NiBO_aesKey(key.data(), bad, schedule, 16), nullptr) << "key of " << bad;
    EXPECT_EQ(NiBO_errno, -5);
    NiBO_errno = 0;
    EXPECT_EQ(NiBO_aesKey(key.data(), 16, schedule, bad), nullptr) << "block of " << bad;
    EXPECT_EQ(NiBO_errno, -5);
  }
  ASSERT_NE(NiBO_aesKey(key.data(), 16, schedule, 16), nullptr);
  unsigned char buf[32] = {1, 2, 3};
  const unsigned char before = buf[0];
  NiBO_errno = 0;
  // Twenty bytes are one block and four bytes over; the whole call is refused, not just the tail.
  EXPECT_EQ(NiBO_aes(0, schedule, nullptr, buf, buf, 20), 0);
  EXPECT_EQ(NiBO_errno, -5);
  EXPECT_EQ(buf[0], before) << "nothing is processed on a bad length";
  // For 16-byte blocks the valid counts are 44, 52 and 60. The data length below is valid, so only
  // this word can cause the refusal.
  schedule[1] = 7;  // damaged schedule
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_aes(0, schedule, nullptr, buf, buf, 16), 0);
  EXPECT_EQ(NiBO_errno, -5);
}

}  // namespace
}  // namespace ha::crypto::test
