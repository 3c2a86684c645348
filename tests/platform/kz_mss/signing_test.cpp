// Guards message signing for every typed key type: the signature length the
// topology daemon reserves, deterministic signatures (its FELK realm checks
// by signing again), acceptance of a good signature and code 34 for one
// flipped bit, the algorithms checked against an independent implementation,
// and RSA signatures checked with the public key alone.
#include <gtest/gtest.h>

#include "support.h"

using namespace msstest;
namespace oracle = ha::crypto::test;

namespace {

// siglen is in bytes and is compared both with the length the library reserves and with the
// signature it really makes.
struct TypeCase {
  std::uint32_t type;
  const char *name;
  int siglen;
};

// The lengths follow from the algorithms: one DES block of 8 bytes, an encrypted 16-byte MD5
// digest, or a block as long as the RSA modulus, 512 / 8 = 64 and 1024 / 8 = 128.
const TypeCase kTypes[] = {
    {SEC_C_KEYTYPE_DES_CBC, "des_cbc", 8},          {SEC_C_KEYTYPE_DES_MD5, "des_md5", 16},
    {SEC_C_KEYTYPE_3DES_MD5, "3des_md5", 16},       {SEC_C_KEYTYPE_AES256_MD5, "aes256_md5", 16},
    {SEC_C_KEYTYPE_RSA512_SHA, "rsa512_sha", 64},   {SEC_C_KEYTYPE_RSA1024_SHA, "rsa1024_sha", 128},
};

// A generated key pair of one type, released at the end of the scope.
struct Keys {
  // key and pub are zeroed by their initialisers before this body runs, so the destructor can
  // release both even when generation fails or leaves pub unset. Tests check rc before they use
  // the keys.
  explicit Keys(std::uint32_t type) { rc = sec_generate_typed_key(type, &key, &pub); }
  ~Keys() {
    sec_release_typed_key(&key);
    sec_release_typed_key(&pub);
  }
  int rc;
  sec_key_s key{};
  sec_key_s pub{};
};

// Takes data by value because sec_buffer_s needs a pointer to writable bytes. The library
// allocates the signature, which is copied out and freed here. A failed call gives an empty
// result, so pass rc where a failure must be told apart.
Bytes sign(sec_key_s &key, Bytes data, int *rc = nullptr) {
  sec_buffer_s in{static_cast<kz_int32_t>(data.size()), data.data()};
  sec_buffer_s sig{0, nullptr};
  int r = sec_sign_message(&key, &in, &sig);
  if (rc != nullptr)
    *rc = r;
  Bytes out;
  if (r == 0) {
    out.assign(static_cast<unsigned char *>(sig.value), static_cast<unsigned char *>(sig.value) + sig.length);
    std::free(sig.value);
  }
  return out;
}

// Returns the library's code unchanged: 0 for a match, 34 for a mismatch, 4 for a key or argument
// that cannot be used.
int verify(sec_key_s &key, Bytes data, Bytes sig) {
  sec_buffer_s in{static_cast<kz_int32_t>(data.size()), data.data()};
  sec_buffer_s s{static_cast<kz_int32_t>(sig.size()), sig.data()};
  return sec_verify_message(&key, &in, &s);
}

// The 68 header bytes of a topology packet and a body, as the daemon signs them.
Bytes packet() { return pattern(68 + 200, 0x31); }

TEST(MssSigning, EveryTypeSignsDeterministicallyAndRejectsOneFlippedBit) {
  for (const TypeCase &t : kTypes) {
    SCOPED_TRACE(t.name);
    Keys k(t.type);
    ASSERT_EQ(k.rc, 0) << recorded().message;
    // A fresh key has no version yet; with -1, adding it to a key file lets the library pick the
    // next one.
    EXPECT_EQ(k.key.version, -1);
    EXPECT_EQ(k.key.schedule, nullptr);

    kz_int32_t overhead = 0;
    sec_buffer_s empty{0, nullptr};
    // Signs nothing: with an empty buffer the call only reports the signature length for this key.
    ASSERT_EQ(sec_sign_message2(&k.key, &empty, 0, &overhead), 0);
    EXPECT_EQ(overhead, t.siglen) << "the room the daemon adds to every packet";

    Bytes data = packet();
    Bytes sig = sign(k.key, data);
    ASSERT_EQ(static_cast<int>(sig.size()), overhead) << "a signature must have the length reserved for it";
    EXPECT_EQ(sign(k.key, data), sig) << "signing the same header twice must give the same bytes";
    EXPECT_EQ(verify(k.key, data, sig), 0) << "a good signature was refused";

    Bytes flipped = data;
    // Byte 5 lies within the 68 header bytes, so this shows that the header is covered by the
    // signature.
    flipped[5] ^= 0x10;
    EXPECT_NE(sign(k.key, flipped), sig);
    EXPECT_EQ(verify(k.key, flipped, sig), 34) << "a packet with one changed bit must fail authentication";
    EXPECT_EQ(recorded().id, "2650-438");
    Bytes bad = sig;
    bad[bad.size() - 1] ^= 0x01;
    EXPECT_EQ(verify(k.key, data, bad), 34) << "a changed signature must fail authentication";
    bad = sig;
    bad.pop_back();
    EXPECT_EQ(verify(k.key, data, bad), 34) << "a short signature must fail authentication";
    EXPECT_EQ(verify(k.key, data, {}), 34);

    Keys other(t.type);
    ASSERT_EQ(other.rc, 0);
    EXPECT_EQ(verify(other.key, data, sig), 34) << "a signature made with another key must fail";

    // With no data, DES_CBC still signs one block made of padding alone, and the other types sign
    // the digest of the empty message.
    Bytes none;
    Bytes empty_sig = sign(k.key, none);
    EXPECT_EQ(static_cast<int>(empty_sig.size()), t.siglen) << "an empty message can be signed";
    EXPECT_EQ(verify(k.key, none, empty_sig), 0);
  }
}

// The DES CBC-MAC pads with 0x80 and zeros, so a message and the same message
// with a zero byte added do not share a signature.
TEST(MssSigning, CbcMacPaddingSeparatesTrailingZeros) {
  Keys k(SEC_C_KEYTYPE_DES_CBC);
  ASSERT_EQ(k.rc, 0);
  // The lengths sit around block edges. With 7 bytes the 0x80 fills the block exactly, while the
  // added zero makes 8 bytes and pushes the 0x80 into a second block. Padding with zeros alone
  // would turn both messages into the same block.
  for (std::size_t n : {0u, 7u, 8u, 15u}) {
    Bytes a = pattern(n, 3), b = a;
    b.push_back(0);
    EXPECT_NE(sign(k.key, a), sign(k.key, b)) << n << " bytes";
  }
}

TEST(MssSigning, AlgorithmsMatchAnIndependentImplementation) {
  Bytes data = packet();
  Bytes zero8(8, 0);
  for (const TypeCase &t : kTypes) {
    SCOPED_TRACE(t.name);
    Keys k(t.type);
    ASSERT_EQ(k.rc, 0);
    Bytes key = value_of(k.key);
    Bytes expected;
    switch (t.type) {
      // The signature is the last CBC block under a zero IV. The 268 bytes of the packet grow to
      // 269 with the 0x80 and to 272, or 34 blocks, with the zeros.
      case SEC_C_KEYTYPE_DES_CBC: {
        Bytes padded = data;
        padded.push_back(0x80);
        while (padded.size() % 8 != 0)
          padded.push_back(0);
        Bytes all = oracle::osslDes(false, key, zero8, padded);
        expected.assign(all.end() - 8, all.end());
        break;
      }
      // Only the digest is encrypted. Its 16 bytes are two whole DES blocks, so no padding is
      // added and the signature stays at 16 bytes.
      case SEC_C_KEYTYPE_DES_MD5:
      case SEC_C_KEYTYPE_3DES_MD5:
        expected = oracle::osslDes(false, key, zero8, oracle::osslMd5(data));
        break;
      case SEC_C_KEYTYPE_AES256_MD5:
        expected = oracle::osslAes(false, key, {}, oracle::osslMd5(data));
        break;
      default: {
        // PKCS #1 v1.5 block with the SHA-1 DigestInfo, checked with the
        // public exponent by the oracle's own RSA.
        std::size_t kbytes = static_cast<std::size_t>(t.siglen);
        Bytes block = {0x00, 0x01};
        Bytes info = fromHex("3021300906052b0e03021a05000414");
        // Sizes the block up to the end of the 0xFF run, leaving room for the zero byte, the 15
        // info bytes and the 20 digest bytes. For a 64-byte modulus that is 64 - 15 - 20 - 1 = 28
        // bytes, of which 26 are 0xFF.
        block.resize(kbytes - info.size() - 20 - 1, 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), info.begin(), info.end());
        Bytes digest = oracle::osslSha1(data);
        block.insert(block.end(), digest.begin(), digest.end());
        Bytes pub = value_of(k.pub);
        ASSERT_EQ(pub[0], 18) << "the public key is a public blob";
        // In the public blob the modulus starts at offset 3 and the exponent one byte after the
        // modulus ends, at 4 + kbytes, running to the end of the blob.
        Bytes n(pub.begin() + 3, pub.begin() + 3 + static_cast<long>(kbytes));
        Bytes e(pub.begin() + 4 + static_cast<long>(kbytes), pub.end());
        Bytes sig = sign(k.key, data);
        Bytes opened = oracle::osslRsaPublic(n, e, sig);
        // The block begins with a zero byte, which may be missing from the opened number, so it is
        // filled up on the left to the modulus length before comparing.
        opened.insert(opened.begin(), kbytes - opened.size(), 0);
        EXPECT_EQ(toHex(opened), toHex(block)) << "the RSA signature does not hold the standard block";
        // Goes on to the next key type, past the comparison below, because expected is not filled
        // for RSA.
        continue;
      }
    }
    EXPECT_EQ(toHex(sign(k.key, data)), toHex(expected));
  }
}

TEST(MssSigning, TwoKeyTripleDesSigns) {
  // The 3DES type takes a 16-byte key as well as the 24 bytes that generation gives.
  Bytes key = pattern(16, 0x41);
  sec_key_s k = key_of(SEC_C_KEYTYPE_3DES_MD5, 1, key);
  Bytes data = packet();
  EXPECT_EQ(toHex(sign(k, data)), toHex(oracle::osslDes(false, key, Bytes(8, 0), oracle::osslMd5(data))));
}

TEST(MssSigning, RsaPublicKeyChecksButCannotSign) {
  for (std::uint32_t type : {SEC_C_KEYTYPE_RSA512_SHA, SEC_C_KEYTYPE_RSA1024_SHA}) {
    Keys k(type);
    ASSERT_EQ(k.rc, 0);
    Bytes data = packet();
    Bytes sig = sign(k.key, data);
    EXPECT_EQ(verify(k.pub, data, sig), 0) << "a signature must check with the public key alone";
    data[0] ^= 1;
    EXPECT_EQ(verify(k.pub, data, sig), 34);
    int rc = 0;
    // The returned bytes are empty on failure and of no interest here; only rc counts.
    sign(k.pub, data, &rc);
    EXPECT_EQ(rc, 4) << "a public key cannot sign";
    // A block at or above the modulus is no signature.
    Bytes huge(sig.size(), 0xFF);
    EXPECT_EQ(verify(k.pub, data, huge), 34);
  }
}

TEST(MssSigning, UnusableKeysAndArgumentsAreRefused) {
  // The blob has the 131 bytes of a real 512-bit private blob but starts with 1 instead of 17, so
  // length alone must not make it acceptable.
  Bytes d7 = pattern(7, 1), d8 = pattern(8, 1), blob = pattern(131, 1);
  sec_key_s short_des = key_of(SEC_C_KEYTYPE_DES_MD5, 1, d8);
  short_des.length = 7;
  sec_key_s unknown = key_of(0x00070707, 1, d8);
  sec_key_s not_rsa = key_of(SEC_C_KEYTYPE_RSA512_SHA, 1, blob);
  sec_key_s empty{SEC_C_KEYTYPE_DES_MD5, 1, 0, nullptr, nullptr};
  Keys big(SEC_C_KEYTYPE_RSA1024_SHA);
  ASSERT_EQ(big.rc, 0);
  // Copies the struct but not the value, so both share one blob. Only big releases it, and big has
  // to outlive this copy.
  sec_key_s wrong_size = big.key;
  wrong_size.type = SEC_C_KEYTYPE_RSA512_SHA;  // a 1024-bit blob under the 512-bit type
  for (sec_key_s *k : {&short_des, &unknown, &not_rsa, &empty, &wrong_size}) {
    int rc = 0;
    sign(*k, packet(), &rc);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(recorded().id, "2650-432");
    kz_int32_t len = 0;
    // Even a pure length query has to check the key first, although no data is given.
    EXPECT_EQ(sec_sign_message2(k, nullptr, 0, &len), 4);
    EXPECT_EQ(verify(*k, packet(), Bytes(16, 0)), 4) << "an unusable key is a failure, not a mismatch";
  }
  sec_key_s good = key_of(SEC_C_KEYTYPE_DES_MD5, 1, d8);
  sec_buffer_s data{5, nullptr};
  sec_buffer_s sig{0, nullptr};
  EXPECT_EQ(sec_sign_message(&good, &data, &sig), 4) << "a length without bytes";
  data = {-1, d7.data()};
  EXPECT_EQ(sec_sign_message(&good, &data, &sig), 4);
  EXPECT_EQ(sec_sign_message(nullptr, &data, &sig), 4);
  // The data is valid again, so the two refusals that follow can only be due to the missing
  // signature buffer.
  data = {7, d7.data()};
  EXPECT_EQ(sec_sign_message(&good, &data, nullptr), 4);
  EXPECT_EQ(sec_verify_message(&good, &data, nullptr), 4);
  kz_int32_t len = 0;
  EXPECT_EQ(sec_sign_message2(&good, nullptr, -1, &len), 4);
  EXPECT_EQ(sec_sign_message2(&good, nullptr, 0, nullptr), 4);
}

TEST(MssSigning, KeyGenerationGivesFreshKeysOfTheRightShape) {
  Keys a(SEC_C_KEYTYPE_DES_MD5), b(SEC_C_KEYTYPE_DES_MD5);
  ASSERT_EQ(a.rc, 0);
  EXPECT_NE(value_of(a.key), value_of(b.key)) << "two generated keys must differ";
  // Counts the set bits of each byte: the lowest bit of a DES key byte is chosen to make that
  // count odd.
  for (unsigned char byte : value_of(a.key))
    EXPECT_EQ(__builtin_popcount(byte) % 2, 1) << "DES key bytes carry odd parity";
  EXPECT_EQ(a.pub.value, nullptr) << "a symmetric key has no public half";
  Keys c(SEC_C_KEYTYPE_3DES_MD5), d(SEC_C_KEYTYPE_AES256_MD5);
  EXPECT_EQ(c.key.length, 24);
  EXPECT_EQ(d.key.length, 32);
  sec_key_s k{};
  EXPECT_EQ(sec_generate_typed_key(0x12345678, &k, nullptr), 4);
  EXPECT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, nullptr, nullptr), 4);
  Keys r(SEC_C_KEYTYPE_RSA512_SHA);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(static_cast<unsigned char *>(r.key.value)[0], 17) << "an RSA typed key holds the private blob";
  EXPECT_EQ(r.key.length, 131);
  EXPECT_EQ(r.pub.type, SEC_C_KEYTYPE_RSA512_SHA);
}

}  // namespace
