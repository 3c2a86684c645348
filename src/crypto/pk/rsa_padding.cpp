/*
 * Builds and checks the RSA blocks for OAEP encryption and SHA-1 signatures. The key-based
 * functions first check the key's form, lay out a modulus-sized block in a self-wiping buffer and
 * let NiBO_rsaKeyApply transform it in place. Output reaches the caller's memory only after that
 * call has returned the full length k, and for decryption only after the padding has passed too.
 * The blob-based functions make a key for one call, forward to their key-based twin and free the
 * key on return.
 */
#include "crypto/pk/rsa_padding.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "crypto/hash/sha1.h"
#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_key.h"
#include "crypto/pk/rsa_blob.h"
#include "crypto/pk/rsa_blob_codec.h"
#include "crypto/random/kernel_random.h"
#include "crypto/util/fail.h"
#include "crypto/util/wipe.h"
#include "crypto/util/wiping_allocator.h"

using namespace ha::crypto;

namespace {

constexpr size_t kHash = NiBO_SHA_DIGEST_BYTES;
// DER of the SHA-1 AlgorithmIdentifier and the digest's OCTET STRING header.
constexpr unsigned char kSha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                               0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

using Buffer = std::vector<unsigned char, WipingAllocator<unsigned char>>;

void sha1(const unsigned char *data, size_t length, unsigned char *digest) { NiBO_sha(nullptr, data, length, digest); }

// out ^= MGF1-SHA1(seed) over outLength bytes.
void mgf1Xor(unsigned char *out, size_t outLength, const unsigned char *seed, size_t seedLength) {
  // The hash input is the seed followed by a 4-byte big-endian counter, so only the last four
  // bytes change between rounds. For 107 output bytes six digests are made, and the last gives
  // just 7 of its 20 bytes. Because the mask is XORed in, a second call with the same seed removes
  // it.
  Buffer in(seedLength + 4);
  memcpy(in.data(), seed, seedLength);
  unsigned char digest[kHash];
  for (uint32_t counter = 0, done = 0; done < outLength; ++counter) {
    in[seedLength] = static_cast<unsigned char>(counter >> 24);
    in[seedLength + 1] = static_cast<unsigned char>(counter >> 16);
    in[seedLength + 2] = static_cast<unsigned char>(counter >> 8);
    in[seedLength + 3] = static_cast<unsigned char>(counter);
    sha1(in.data(), in.size(), digest);
    for (size_t i = 0; i < kHash && done < outLength; ++i) out[done++] ^= digest[i];
  }
  // The vector wipes itself through its allocator, but this plain array holds mask bytes and has
  // to be cleared by hand.
  wipe(digest, sizeof digest);
}

// Both numbers are big-endian and n bytes long, so the first differing byte decides and memcmp
// gives the numeric order: 00 FF is below 01 00.
bool below(const unsigned char *x, const unsigned char *modulus, size_t n) { return memcmp(x, modulus, n) < 0; }

// Selection by mask without branches: mask is 0 or all ones.
inline size_t pick(size_t mask, size_t a, size_t b) { return (a & mask) | (b & ~mask); }
// All ones for 0, else 0. For any x other than 0, x or its negation has the top bit set: 5 gives 1
// after the shift, 0 after the XOR, and so mask 0; 0 gives 0, then 1, and 0 - 1 is all ones.
inline size_t isZero(size_t x) { return 0 - ((x | (0 - x)) >> (8 * sizeof(size_t) - 1) ^ 1); }
inline size_t isEqual(size_t a, size_t b) { return isZero(a ^ b); }

// The PKCS #1 v1.5 block of a SHA-1 signature of data: 00 01 FF .. FF 00 T.
void signatureBlock(const unsigned char *data, size_t length, unsigned char *em, size_t k) {
  // t is 15 + 20 = 35, so the FF run is k - 38 bytes long: 90 for a 128-byte modulus, 8 for the
  // smallest k of 46. Callers must check that minimum first, or the unsigned length would wrap.
  const size_t t = sizeof kSha1DigestInfo + kHash;
  em[0] = 0x00;
  em[1] = 0x01;
  memset(em + 2, 0xFF, k - t - 3);
  em[k - t - 1] = 0x00;
  memcpy(em + k - t, kSha1DigestInfo, sizeof kSha1DigestInfo);
  sha1(data, length, em + k - kHash);
}

// A key made for one call from a blob of the wanted kind (public or not).
struct OneCallKey {
  // Stays null when the blob is null or of the wrong kind, or when NiBO_rsaKeyNew gives no key;
  // the callers test for that and report a bad key.
  NiBO_rsaKey_t *key = nullptr;
  OneCallKey(const unsigned char *blob, bool wantPublic) {
    if (blob == nullptr || (blob[0] == NiBO_RSA_FORM_PUBLIC) != wantPublic) return;
    key = NiBO_rsaKeyNew(blob, SIZE_MAX, nullptr);
  }
  ~OneCallKey() { NiBO_rsaKeyFree(key); }
  // A copy would free the same key a second time.
  OneCallKey(const OneCallKey &) = delete;
  OneCallKey &operator=(const OneCallKey &) = delete;
};

}  // namespace

extern "C" int NiBO_rsaKeyOaepEncrypt(const NiBO_rsaKey_t *key, const unsigned char *msg, size_t length,
                                      unsigned char *block) {
  if (key == nullptr || NiBO_rsaKeyForm(key) != NiBO_RSA_FORM_PUBLIC) return fail(NiBO_ERR_BAD_RSA_KEY);
  const size_t k = static_cast<size_t>(NiBO_rsaKeyBytes(key));
  // The test of k against the overhead has to come before the subtraction, which would otherwise
  // wrap and let any length through.
  if (block == nullptr || (msg == nullptr && length != 0) || k < NiBO_RSA_OAEP_OVERHEAD ||
      length > k - NiBO_RSA_OAEP_OVERHEAD)
    return fail(NiBO_ERR_BAD_ARGUMENT);
  Buffer em(k, 0);
  unsigned char *seed = em.data() + 1, *db = em.data() + 1 + kHash;
  // The block is one zero byte, the 20-byte seed and then db, which takes the remaining k - 21
  // bytes.
  const size_t dbLength = k - kHash - 1;
  sha1(nullptr, 0, db);  // the hash of the empty label
  // The message sits at the end of db with 01 right before it, and the zeros from the buffer's
  // fill make up the gap after the label hash. With k = 128 and 10 message bytes, db has 107
  // bytes, 01 is at 96 and the message at 97 to 106. The longest message, 86 bytes, puts 01 at 20,
  // directly behind the hash.
  db[dbLength - length - 1] = 0x01;
  if (length > 0) memcpy(db + dbLength - length, msg, length);
  if (!kernelRandom(seed, kHash)) return fail(NiBO_ERR_NO_RANDOM);
  // The order matters: db is masked with the plain seed, then the seed with the already masked db.
  // Decryption can therefore recover the seed first and db after it.
  mgf1Xor(db, dbLength, seed, kHash);
  mgf1Xor(seed, kHash, db, dbLength);
  if (NiBO_rsaKeyApply(key, em.data()) != static_cast<int>(k)) return fail(NiBO_ERR_BAD_RSA_KEY);
  memcpy(block, em.data(), k);
  return static_cast<int>(k);
}

extern "C" int NiBO_rsaKeyOaepDecrypt(const NiBO_rsaKey_t *key, const unsigned char *block, unsigned char *msg,
                                      size_t room) {
  if (key == nullptr || NiBO_rsaKeyForm(key) == NiBO_RSA_FORM_PUBLIC) return fail(NiBO_ERR_BAD_RSA_KEY);
  const size_t k = static_cast<size_t>(NiBO_rsaKeyBytes(key));
  if (block == nullptr || msg == nullptr) return fail(NiBO_ERR_BAD_ARGUMENT);
  if (k < NiBO_RSA_OAEP_OVERHEAD) return fail(NiBO_ERR_BAD_PADDING);
  // em is a copy because the key operation works in place and the caller's block is const.
  Buffer n(k), em(block, block + k);
  NiBO_rsaKeyModulus(key, n.data());
  if (!below(block, n.data(), k)) return fail(NiBO_ERR_BAD_PADDING);
  if (NiBO_rsaKeyApply(key, em.data()) != static_cast<int>(k)) return 0;  // NiBO_errno says why

  unsigned char *seed = em.data() + 1, *db = em.data() + 1 + kHash;
  const size_t dbLength = k - kHash - 1;
  // Undoes the masks in the reverse order of encryption: the seed needs db still masked, and db
  // needs the plain seed.
  mgf1Xor(seed, kHash, db, dbLength);
  mgf1Xor(db, dbLength, seed, kHash);
  unsigned char lhash[kHash];
  sha1(nullptr, 0, lhash);
  // Every check runs whatever the earlier ones found, so the time taken
  // does not tell which part of the padding was wrong.
  size_t good = isZero(em[0]);
  size_t diff = 0;
  // Differences are gathered with OR instead of stopping at the first one, so all 20 bytes are
  // compared every time.
  for (size_t i = 0; i < kHash; ++i) diff |= static_cast<size_t>(lhash[i] ^ db[i]);
  good &= isZero(diff);
  size_t found = 0, index = 0;
  for (size_t i = kHash; i < dbLength; ++i) {
    const size_t one = isEqual(db[i], 1), zero = isZero(db[i]);
    // Takes i only at the first 01, while found is still 0; later 01 bytes belong to the message
    // and leave index alone. Once found is all ones, the next line accepts every byte value.
    index = pick(~found & one, i, index);
    good &= found | zero | one;  // before the separator only zeros
    found |= one;
  }
  good &= found;
  // index is below dbLength, so this cannot wrap. Without a separator index stays 0 and the length
  // is meaningless, but good is then 0 and the block is refused. With k = 128 and the separator at
  // 96, it is 107 - 96 - 1 = 10.
  const size_t length = dbLength - index - 1;
  if (!(good & 1) || length == 0) return fail(NiBO_ERR_BAD_PADDING);
  if (length > room) return fail(NiBO_ERR_BAD_ARGUMENT);
  memcpy(msg, db + index + 1, length);
  return static_cast<int>(length);
}

extern "C" int NiBO_rsaKeySignSha1(const NiBO_rsaKey_t *key, const unsigned char *data, size_t length,
                                   unsigned char *signature) {
  if (key == nullptr || NiBO_rsaKeyForm(key) == NiBO_RSA_FORM_PUBLIC) return fail(NiBO_ERR_BAD_RSA_KEY);
  const size_t k = static_cast<size_t>(NiBO_rsaKeyBytes(key));
  if (signature == nullptr || (data == nullptr && length != 0) || k < NiBO_RSA_SHA1_MIN_MODULUS)
    return fail(NiBO_ERR_BAD_ARGUMENT);
  Buffer em(k);
  signatureBlock(data, length, em.data(), k);
  // A result that failed its check never leaves: em is wiped with the buffer.
  if (NiBO_rsaKeyApply(key, em.data()) != static_cast<int>(k)) return 0;
  memcpy(signature, em.data(), k);
  return static_cast<int>(k);
}

extern "C" int NiBO_rsaKeyVerifySha1(const NiBO_rsaKey_t *key, const unsigned char *data, size_t length,
                                     const unsigned char *signature, size_t sigLength) {
  if (key == nullptr || NiBO_rsaKeyForm(key) != NiBO_RSA_FORM_PUBLIC) return fail(NiBO_ERR_BAD_RSA_KEY);
  if (signature == nullptr || (data == nullptr && length != 0)) return fail(NiBO_ERR_BAD_ARGUMENT);
  const size_t k = static_cast<size_t>(NiBO_rsaKeyBytes(key));
  Buffer n(k);
  NiBO_rsaKeyModulus(key, n.data());
  // The length is compared first, because below() and the copy after it read k bytes of signature.
  if (sigLength != k || k < NiBO_RSA_SHA1_MIN_MODULUS || !below(signature, n.data(), k))
    return fail(NiBO_ERR_BAD_PADDING);
  Buffer s(signature, signature + k), expected(k);
  if (NiBO_rsaKeyApply(key, s.data()) != static_cast<int>(k)) return fail(NiBO_ERR_BAD_RSA_KEY);
  signatureBlock(data, length, expected.data(), k);
  if (memcmp(s.data(), expected.data(), k) != 0) return fail(NiBO_ERR_BAD_PADDING);
  return 1;
}

extern "C" int NiBO_rsaOaepEncrypt(const unsigned char *publicBlob, const unsigned char *msg, size_t length,
                                   unsigned char *block) {
  OneCallKey k(publicBlob, true);
  return k.key != nullptr ? NiBO_rsaKeyOaepEncrypt(k.key, msg, length, block) : fail(NiBO_ERR_BAD_RSA_KEY);
}

extern "C" int NiBO_rsaOaepDecrypt(const unsigned char *privateBlob, const unsigned char *block, unsigned char *msg,
                                   size_t room) {
  OneCallKey k(privateBlob, false);
  return k.key != nullptr ? NiBO_rsaKeyOaepDecrypt(k.key, block, msg, room) : fail(NiBO_ERR_BAD_RSA_KEY);
}

extern "C" int NiBO_rsaSignSha1(const unsigned char *privateBlob, const unsigned char *data, size_t length,
                                unsigned char *signature) {
  OneCallKey k(privateBlob, false);
  return k.key != nullptr ? NiBO_rsaKeySignSha1(k.key, data, length, signature) : fail(NiBO_ERR_BAD_RSA_KEY);
}

extern "C" int NiBO_rsaVerifySha1(const unsigned char *publicBlob, const unsigned char *data, size_t length,
                                  const unsigned char *signature, size_t sigLength) {
  OneCallKey k(publicBlob, true);
  return k.key != nullptr ? NiBO_rsaKeyVerifySha1(k.key, data, length, signature, sigLength)
                          : fail(NiBO_ERR_BAD_RSA_KEY);
}
