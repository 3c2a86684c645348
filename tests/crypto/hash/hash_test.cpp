// Guards MD5 and SHA-1: the standards' known answers, the library's streaming
// rule (whole blocks until the finishing call), and agreement with OpenSSL on
// random messages, on both the portable and the SHA-instruction code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"
#include "crypto/util/cpu_features.h"

namespace ha::crypto::test {
namespace {

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A null state makes one call do the whole job: initial state, all blocks, padding and digest.
Bytes md5(const Bytes &m) {
  Bytes d(16);
  EXPECT_EQ(NiBO_md5(nullptr, m.data(), m.size(), d.data()), 1);
  return d;
}

Bytes sha(const Bytes &m) {
  Bytes d(20);
  EXPECT_EQ(NiBO_sha(nullptr, m.data(), m.size(), d.data()), 1);
  return d;
}

// Feeds m as whole-block pieces cut at the given offsets, then the rest.
template <typename Init, typename Hash>
Bytes streamed(Init init, Hash hash, size_t words, size_t digestLen, const Bytes &m,
               const std::vector<size_t> &cuts) {
  // The state is 5 words for MD5 and 6 for SHA-1: the chaining words followed by a count of
  // blocks.
  std::vector<uint32_t> state(words);
  init(state.data());
  size_t at = 0;
  // The cuts must ascend and be multiples of 64, because a call without a digest takes in whole
  // blocks only. A cut at 0 gives an empty piece, which must change nothing.
  for (size_t cut : cuts) {
    hash(state.data(), m.data() + at, cut - at, nullptr);
    at = cut;
  }
  Bytes d(digestLen);
  // Passing a digest buffer makes this the finishing call, so the rest may have any length, and
  // padding is added after it.
  hash(state.data(), m.data() + at, m.size() - at, d.data());
  return d;
}

// Runs the body once on the portable code and once on the processor's.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Only the run for the processor's code needs the instructions. The skip leaves before the
    // switch is set.
    if (!GetParam() && !cpuFeatures().shani)
      GTEST_SKIP() << "this processor has no SHA instructions";
    forcePortableCode(GetParam());
  }
  // Puts the switch back, as its setting would otherwise carry over into later tests.
  void TearDown() override { forcePortableCode(false); }
};

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char *message, *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(toHex(md5(bytesOf(c.message))), c.digest) << "MD5 of \"" << c.message << "\"";
  // A million bytes are exactly 15625 blocks, so the padding takes a block of its own.
  EXPECT_EQ(toHex(md5(Bytes(1000000, 'a'))), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST_P(BothPaths, Sha1Fips180TestMessages) {
  EXPECT_EQ(toHex(sha(bytesOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // This message has 56 bytes. The padding needs at least 9 more, a marker byte and 8 for the
  // length, so it runs over into a second block.
  EXPECT_EQ(toHex(sha(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(toHex(sha(Bytes(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(toHex(sha(Bytes())), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_P(BothPaths, AgreesWithOpenSslOnRandomMessages) {
  TestRandom rnd(20260101);
  // These lengths go through every remainder modulo 64 several times, including 55 and 56, between
  // which the padding starts to need an extra block.
  for (size_t len = 0; len < 300; ++len) {
    const Bytes m = rnd.bytes(len);
    ASSERT_EQ(md5(m), osslMd5(m)) << "MD5, length " << len;
    ASSERT_EQ(sha(m), osslSha1(m)) << "SHA-1, length " << len;
  }
  // Several megabytes, fed in whole-block pieces of random sizes.
  const Bytes big = rnd.bytes(5 * 1024 * 1024 + 77);
  std::vector<size_t> cuts;
  // The first cut is 0, so the run starts with an empty piece. Adding 1 to the random number makes
  // each step at least one block, without which the loop could stand still. The bound leaves more
  // than 64000 bytes for the finishing call, and the odd 77 bytes in the total make that call end
  // on a partial block of 13.
  for (size_t at = 0; at + 64 * 1000 < big.size(); at += 64 * (1 + rnd.below(1000)))
    cuts.push_back(at);
  EXPECT_EQ(streamed(NiBO_md5Init, NiBO_md5, 5, 16, big, cuts), osslMd5(big));
  EXPECT_EQ(streamed(NiBO_shaInit, NiBO_sha, 6, 20, big, cuts), osslSha1(big));
}

INSTANTIATE_TEST_SUITE_P(Hashes, BothPaths, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Portable" : "Processor"; });

TEST(HashStreaming, SplitAtBlockBoundaryEqualsOneCall) {
  TestRandom rnd(7);
  const Bytes m = rnd.bytes(100);
  // The cut leaves 36 bytes for the finishing call, which must still count the first 64 in the
  // message length.
  EXPECT_EQ(streamed(NiBO_md5Init, NiBO_md5, 5, 16, m, {64}), md5(m));
  EXPECT_EQ(streamed(NiBO_shaInit, NiBO_sha, 6, 20, m, {64}), sha(m));
}

TEST(HashStreaming, PartialBlockWithoutDigestIsDropped) {
  // 65 bytes without a digest keep only the first block; the 65th byte is lost.
  TestRandom rnd(8);
  const Bytes m = rnd.bytes(65 + 20);
  // Builds the message the library is expected to have hashed: bytes 0 to 63 followed by 65 to 84,
  // which makes 84 bytes without the one at index 64.
  Bytes kept(m.begin(), m.begin() + 64);
  kept.insert(kept.end(), m.begin() + 65, m.end());

  // Six words and 20 bytes are what SHA-1 needs; MD5 uses the first five words and the first 16
  // bytes of the same buffers.
  uint32_t st[6];
  Bytes d(20);
  NiBO_md5Init(st);
  NiBO_md5(st, m.data(), 65, nullptr);
  // The count is in blocks, not bytes, so the dropped byte leaves no trace in it. The finishing
  // call thus arrives at 64 + 20 = 84 bytes for the padding, which is why the digest can equal
  // that of the shortened message.
  EXPECT_EQ(st[4], 1u) << "block count after 65 bytes";
  NiBO_md5(st, m.data() + 65, 20, d.data());
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 16), md5(kept));

  // Starting the state again clears what MD5 left in the shared array. SHA-1 has five chaining
  // words, so its block count sits one place later, in st[5].
  NiBO_shaInit(st);
  NiBO_sha(st, m.data(), 65, nullptr);
  EXPECT_EQ(st[5], 1u);
  NiBO_sha(st, m.data() + 65, 20, d.data());
  EXPECT_EQ(d, sha(kept));
}

TEST(HashStreaming, InitAllocatesWhenGivenNoStateAndSetsInitialWords) {
  // With a null argument the function allocates the state and the caller frees it. The word after
  // the chaining words is the block count and must start at zero.
  uint32_t *m = NiBO_md5Init(nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], 0x67452301u);
  EXPECT_EQ(m[3], 0x10325476u);
  EXPECT_EQ(m[4], 0u);
  free(m);
  uint32_t *s = NiBO_shaInit(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[4], 0xc3d2e1f0u);
  EXPECT_EQ(s[5], 0u);
  free(s);
}

TEST(HashStreaming, NullDataWithLengthIsRejected) {
  unsigned char d[20];
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_md5(nullptr, nullptr, 5, d), 0);
  EXPECT_EQ(NiBO_errno, -5);
  // Clearing the error again makes sure that the -5 below comes from the SHA-1 call and is not
  // left over from MD5.
  NiBO_errno = 0;
  EXPECT_EQ(NiBO_sha(nullptr, nullptr, 5, d), 0);
  EXPECT_EQ(NiBO_errno, -5);
  // Null data is refused only together with a length above zero.
  EXPECT_EQ(NiBO_md5(nullptr, nullptr, 0, d), 1) << "an empty message needs no data";
  EXPECT_EQ(toHex(Bytes(d, d + 16)), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace ha::crypto::test
