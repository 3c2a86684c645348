// Guards RC4: published key-stream vectors, streams continued across calls,
// agreement with OpenSSL for key lengths 1 to 256, data encrypted in place
// (short and long runs take different loops), and the empty key.
#include "crypto/cipher/rc4.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/support/oracle.h"
#include "crypto/support/test_random.h"

namespace ha::crypto::test {
namespace {

// The state is built anew for each call, so every result starts at the beginning of the key
// stream. The same function also decrypts, as RC4 only XORs the stream onto the data.
Bytes rc4(const Bytes &key, const Bytes &data) {
  unsigned char state[NiBO_RC4_STATE_BYTES];
  EXPECT_NE(NiBO_rc4Key(key.data(), static_cast<int>(key.size()), state), nullptr);
  Bytes out(data.size());
  EXPECT_EQ(NiBO_rc4(state, data.data(), out.data(), data.size()), 1);
  return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// In the first check the data is 32 zero bytes, so the output is the key stream itself.
TEST(Rc4, PublishedVectors) {
  // 40-bit key 0102030405, key stream from offset 0.
  EXPECT_EQ(toHex(rc4(fromHex("0102030405"), Bytes(32))),
            "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  EXPECT_EQ(toHex(rc4(text("Key"), text("Plaintext"))), "bbf316e8d940af0ad3");
  EXPECT_EQ(toHex(rc4(text("Wiki"), text("pedia"))), "1021bf0420");
  EXPECT_EQ(toHex(rc4(text("Secret"), text("Attack at dawn"))), "4543cb48deea40ac797757fb1333");
}

TEST(Rc4, SplitCallsContinueOneStream) {
  TestRandom rnd(4);
  const Bytes key = rnd.bytes(5), data = rnd.bytes(1000);
  const Bytes whole = rc4(key, data);
  // A null state pointer makes the function allocate the state, which is freed once the last piece
  // is done.
  unsigned char *state = NiBO_rc4Key(key.data(), 5, nullptr);
  ASSERT_NE(state, nullptr);
  Bytes out(data.size());
  size_t at = 0;
  // The pieces add up to the 1000 bytes of data. After the third, 258 bytes are done and the 8-bit
  // stream index has wrapped past 255; the empty piece must leave the state as it was.
  for (size_t piece : {1u, 7u, 250u, 0u, 742u}) {
    ASSERT_EQ(NiBO_rc4(state, data.data() + at, out.data() + at, piece), 1);
    at += piece;
  }
  free(state);
  EXPECT_EQ(out, whole);
}

TEST(Rc4, AgreesWithOpenSslForEveryKeyLength) {
  TestRandom rnd(256);
  for (size_t len = 1; len <= 256; ++len) {
    // With 300 bytes of data the index wraps for each key, and a key of 256 bytes is the longest
    // whose every byte enters the key setup.
    const Bytes key = rnd.bytes(len), data = rnd.bytes(300);
    ASSERT_EQ(rc4(key, data), osslRc4(key, data)) << "key of " << len << " bytes";
  }
}

TEST(Rc4, InPlaceGivesWhatSeparateBuffersGive) {
  TestRandom rnd(9);
  const Bytes key = rnd.bytes(16);
  // The lengths lie on both sides of 64, and 1001 is 15 times 64 with 41 bytes left over, so a
  // long run must also finish its tail.
  for (size_t len : {1u, 63u, 64u, 65u, 1001u}) {
    const Bytes data = rnd.bytes(len);
    Bytes buf = data;
    unsigned char state[NiBO_RC4_STATE_BYTES];
    ASSERT_NE(NiBO_rc4Key(key.data(), 16, state), nullptr);
    ASSERT_EQ(NiBO_rc4(state, buf.data(), buf.data(), len), 1);
    EXPECT_EQ(buf, osslRc4(key, data)) << len << " bytes";
  }
}

TEST(Rc4, EmptyKeyIsRejected) {
  unsigned char state[NiBO_RC4_STATE_BYTES];
  NiBO_errno = 0;
  // The pointer is valid, so the zero length alone is refused. Key setup repeats the key bytes
  // cyclically, and an empty key has none to repeat.
  EXPECT_EQ(NiBO_rc4Key(reinterpret_cast<const unsigned char *>("x"), 0, state), nullptr);
  EXPECT_EQ(NiBO_errno, -5);
}

}  // namespace
}  // namespace ha::crypto::test
