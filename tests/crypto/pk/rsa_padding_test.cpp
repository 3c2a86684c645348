// Guards padded RSA against OpenSSL on the same keys: OAEP blocks and SHA-1
// signatures made here are accepted there and the other way round, and the
// strict checks refuse every tampered, re-padded, over-long or out-of-range
// block (the forgeries raw RSA let through).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/pk/rsa_padding.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob.h"
#include "crypto/support/oracle.h"

namespace ha::crypto::test {
namespace {

// Makes a key pair in OpenSSL, rewrites it as the library's own blobs, and runs a padded operation
// on one side against its inverse on the other. Keys holds the OpenSSL key beside both blobs, so
// either side can be handed the same key. Forged blocks are laid out by hand, and some go through
// the raw private operation so that the public one gives back exactly the chosen bytes. Numbers
// are written big-endian at a fixed width: the modulus and factor fields carry no length, so a
// dropped leading zero would shift everything behind it.
Bytes bn(const BIGNUM *b, size_t width) {
  Bytes out(width);
  BN_bn2binpad(b, out.data(), static_cast<int>(width));
  return out;
}

// One OpenSSL key and the library's blobs of it (form 16 and 18).
struct Keys {
  RSA *rsa = nullptr;
  Bytes priv, pub;
  // Modulus length in bytes, which is also the size of every RSA block: 128 for a 1024-bit key.
  size_t k = 0;
  explicit Keys(int bits) {
    rsa = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, 65537);
    RSA_generate_key_ex(rsa, bits, e, nullptr);
    BN_free(e);
    // These pointers are borrowed from rsa and must not be freed; only inv, e and ctx belong to
    // the constructor.
    const BIGNUM *n, *ee, *d, *p, *q, *dp, *dq, *qi;
    RSA_get0_key(rsa, &n, &ee, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dp, &dq, &qi);
    k = static_cast<size_t>(BN_num_bytes(n));
    const size_t h = NiBO_RSA_FACTOR_BYTES(bits);
    BIGNUM *inv = nullptr;
    BN_CTX *ctx = BN_CTX_new();
    // The CRT exponents have to move with their primes, and OpenSSL's coefficient only fits its
    // own order, so after a swap the inverse of the new q modulo the new p is computed afresh.
    // Without a swap inv stays null, which BN_free accepts.
    if (BN_cmp(p, q) < 0) {  // the blob wants P > Q
      std::swap(p, q);
      std::swap(dp, dq);
      inv = BN_mod_inverse(nullptr, q, p, ctx);
      qi = inv;
    }
    // The header is the form byte and then the bit count, high byte first: 1024 is 0x0400 and
    // gives 04 00.
    priv = {NiBO_RSA_FORM_FACTORS, static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    for (const BIGNUM *v : {p, q, dp, dq, qi}) {
      Bytes f = bn(v, h);
      priv.insert(priv.end(), f.begin(), f.end());
    }
    pub = {NiBO_RSA_FORM_PUBLIC, static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    Bytes nb = bn(n, k);
    pub.insert(pub.end(), nb.begin(), nb.end());
    // The exponent is a length byte followed by its value: 3, then 01 00 01, which is 65537. It
    // has to match the word the key was generated with.
    pub.insert(pub.end(), {3, 1, 0, 1});
    BN_free(inv);
    BN_CTX_free(ctx);
  }
  ~Keys() { RSA_free(rsa); }
  // The raw private operation on a block the test builds itself.
  Bytes raw_private(Bytes block) {
    // NiBO_rsa overwrites its block in place, so the by-value parameter keeps the caller's copy
    // intact. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ(NiBO_rsa(priv.data(), block.data()), static_cast<int>(k));
    return block;
  }
};

Bytes sha1_of(const std::string &s) { return osslSha1(Bytes(s.begin(), s.end())); }

TEST(RsaPadding, OaepAgreesWithOpenSslBothWays) {
  // OpenSSL's OAEP with its default SHA-1 costs 42 bytes, so even the 512-bit key leaves 64 - 42 =
  // 22 bytes, enough for the secret.
  for (int bits : {512, 1024}) {
    SCOPED_TRACE(bits);
    Keys key(bits);
    const unsigned char secret[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
    Bytes c(key.k);
    ASSERT_EQ(NiBO_rsaOaepEncrypt(key.pub.data(), secret, 8, c.data()), static_cast<int>(key.k));
    unsigned char back[64] = {};
    ASSERT_EQ(RSA_private_decrypt(static_cast<int>(key.k), c.data(), back, key.rsa, RSA_PKCS1_OAEP_PADDING), 8);
    EXPECT_EQ(std::memcmp(back, secret, 8), 0);
    // Cleared so that the bytes OpenSSL just wrote cannot make the next comparison pass.
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(NiBO_rsaOaepDecrypt(key.priv.data(), c.data(), back, sizeof back), 8);
    EXPECT_EQ(std::memcmp(back, secret, 8), 0);

    Bytes theirs(key.k);
    ASSERT_EQ(RSA_public_encrypt(8, secret, theirs.data(), key.rsa, RSA_PKCS1_OAEP_PADDING), static_cast<int>(key.k));
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(NiBO_rsaOaepDecrypt(key.priv.data(), theirs.data(), back, sizeof back), 8);
    EXPECT_EQ(std::memcmp(back, secret, 8), 0);

    Bytes again(key.k);
    NiBO_rsaOaepEncrypt(key.pub.data(), secret, 8, again.data());
    EXPECT_NE(again, c) << "a fresh seed every time";
  }
}

TEST(RsaPadding, OaepRefusesWhatItDidNotMake) {
  Keys key(1024);
  const unsigned char secret[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes c(key.k);
  ASSERT_EQ(NiBO_rsaOaepEncrypt(key.pub.data(), secret, 8, c.data()), 128);
  Bytes flipped = c;
  flipped[77] ^= 0x10;
  // N starts behind the three header bytes. As a block it is the smallest value out of range,
  // congruent to zero.
  Bytes modulus(key.pub.begin() + 3, key.pub.begin() + 3 + 128);
  // The old sealed form: 00, the key, zeros, FF, through the raw public key.
  Bytes old(128, 0);
  std::memcpy(old.data() + 1, secret, 8);
  old[127] = 0xFF;
  // Encrypts in place: old now holds a ciphertext whose raw decryption is the unpadded layout
  // built above.
  NiBO_rsa(key.pub.data(), old.data());
  struct Case {
    const char *what;
    Bytes block;
  } cases[] = {
      {"one bit flipped", flipped},
      {"the modulus itself", modulus},
      {"all FF", Bytes(128, 0xFF)},
      {"the unpadded form", old},
      {"zero", Bytes(128, 0)},
  };
  for (const Case &t : cases) {
    unsigned char out[128];
    EXPECT_EQ(NiBO_rsaOaepDecrypt(key.priv.data(), t.block.data(), out, sizeof out), 0) << t.what;
    EXPECT_EQ(NiBO_errno, NiBO_ERR_BAD_PADDING) << t.what;
  }
  // One byte more than the longest message a 1024-bit block can carry.
  Bytes big(128 - NiBO_RSA_OAEP_OVERHEAD + 1, 7);
  EXPECT_EQ(NiBO_rsaOaepEncrypt(key.pub.data(), big.data(), big.size(), c.data()), 0);
  // The secret has eight bytes, so a four-byte buffer must bring a refusal and not a cut-off
  // result.
  unsigned char small[4];
  EXPECT_EQ(NiBO_rsaOaepDecrypt(key.priv.data(), c.data(), small, sizeof small), 0);
  EXPECT_EQ(NiBO_rsaOaepEncrypt(key.priv.data(), secret, 8, c.data()), 0) << "a private blob is no public key";
}

TEST(RsaPadding, Sha1SignaturesAgreeWithOpenSsl) {
  Keys key(1024);
  const std::string data = "the encoded encrypted-data record";
  Bytes sig(key.k);
  ASSERT_EQ(NiBO_rsaSignSha1(key.priv.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                             sig.data()),
            128);
  // OpenSSL's calls take the digest while the library's take the data, so agreement here covers
  // the library's hashing too.
  Bytes digest = sha1_of(data);
  EXPECT_EQ(RSA_verify(NID_sha1, digest.data(), 20, sig.data(), 128, key.rsa), 1);
  unsigned int len = 0;
  Bytes theirs(128);
  ASSERT_EQ(RSA_sign(NID_sha1, digest.data(), 20, theirs.data(), &len, key.rsa), 1);
  EXPECT_EQ(theirs, sig) << "PKCS #1 v1.5 signatures are deterministic";
  EXPECT_EQ(NiBO_rsaVerifySha1(key.pub.data(), reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                               theirs.data(), 128),
            1);
}

TEST(RsaPadding, Sha1VerificationIsStrict) {
  Keys key(1024);
  const std::string data = "credentials";
  const auto *d = reinterpret_cast<const unsigned char *>(data.data());
  Bytes sig(128);
  ASSERT_EQ(NiBO_rsaSignSha1(key.priv.data(), d, data.size(), sig.data()), 128);
  Bytes digest = sha1_of(data);
  const unsigned char info[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                  0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  // A block that holds the right digest in the wrong place: short padding and
  // garbage after it, as a lax parser would accept.
  Bytes lax(128, 0xFF);
  // Layout: 00 01, eight FF at 2 to 9, 00 at 10, the prefix at 11 to 25, the digest at 26 to 45.
  // The remaining 82 bytes are free for garbage.
  lax[0] = 0;
  lax[1] = 1;
  lax[10] = 0;
  std::memcpy(lax.data() + 11, info, 15);
  std::memcpy(lax.data() + 26, digest.data(), 20);
  std::memset(lax.data() + 46, 0xAB, 128 - 46);
  // Block type 2 (encryption padding) around the same digest information.
  Bytes type2(128, 0x5A);
  // The separator sits at 92, the prefix at 93 and the digest at 108, ending on the last byte as
  // in a genuine signature. Filler 0x5A is nonzero, so no earlier byte looks like the separator.
  type2[0] = 0;
  type2[1] = 2;
  type2[128 - 36] = 0;
  std::memcpy(type2.data() + 128 - 35, info, 15);
  std::memcpy(type2.data() + 128 - 20, digest.data(), 20);
  Bytes flipped = sig;
  flipped[5] ^= 1;
  Bytes modulus(key.pub.begin() + 3, key.pub.begin() + 3 + 128);
  // Both hand-made blocks start with 00 and so lie below the modulus; the public operation
  // therefore recovers them unchanged and the refusal must come from the layout check.
  struct Case {
    const char *what;
    Bytes sig;
  } cases[] = {
      {"one bit flipped", flipped},
      {"garbage after the digest", key.raw_private(lax)},
      {"block type 2", key.raw_private(type2)},
      {"the modulus", modulus},
      {"zero", Bytes(128, 0)},
  };
  for (const Case &t : cases) {
    EXPECT_EQ(NiBO_rsaVerifySha1(key.pub.data(), d, data.size(), t.sig.data(), 128), 0) << t.what;
    EXPECT_EQ(NiBO_errno, NiBO_ERR_BAD_PADDING) << t.what;
  }
  EXPECT_EQ(NiBO_rsaVerifySha1(key.pub.data(), d, data.size() - 1, sig.data(), 128), 0) << "other data";
  EXPECT_EQ(NiBO_rsaVerifySha1(key.pub.data(), d, data.size(), sig.data(), 127), 0) << "a short signature";
}

}  // namespace
}  // namespace ha::crypto::test
