/*
 * Computes and checks the signature of each key type. make_signature selects the algorithm by type
 * code, and check_signature either undoes an RSA signature with the public key or signs again and
 * compares. The helpers trust the key's length and layout, so check_key must have accepted the key
 * first. A mismatch travels as a plain kBadSignature and is recorded at one place, the end of
 * check_signature.
 */
#include "platform/kz_mss/sign_algorithms.h"

#include <cstdint>
#include <cstring>

#include "crypto/cipher/aes.h"
#include "crypto/cipher/des.h"
#include "crypto/hash/md5.h"
#include "crypto/hash/sha1.h"
#include "crypto/pk/rsa.h"
#include "platform/kz_mss/key_check.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"
#include "platform/kz_mss/secret.h"

namespace mss {
namespace {

// The size of the stack buffers used in checking, equal to the longest signature, that of a
// 1024-bit RSA key (1024 / 8). A type with a longer signature needs a larger value.
constexpr std::size_t kMaxSignature = 128;

// DER prefix of a SHA-1 DigestInfo.
constexpr unsigned char kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                             0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

// Wipes a key schedule or digest when it goes out of scope.
template <typename T>
struct Wiped {
  T v;
  ~Wiped() { wipe(&v, sizeof(v)); }
};

// Single keys in a DES value: 8 bytes give 1, 16 give 2 and 24 give 3.
int des_count(const sec_key_s &key) { return key.length / 8; }

int des_cbc_mac(const sec_key_s &key, const unsigned char *data, std::size_t length, unsigned char *sig,
                const char *func) {
  Wiped<std::uint32_t[NiBO_DES_SCHEDULE_BYTES(1) / 4]> sched;
  Wiped<unsigned char[8]> last{};
  if (NiBO_desKey(static_cast<const unsigned char *>(key.value), 1, sched.v) == nullptr)
    return err_internal(func, "NiBO_desKey", NiBO_errno);
  unsigned char chain[8] = {0};
  // Whole blocks are read in place and only the end is copied for padding. With 20 bytes, whole is
  // 16 and rest is 4, so the last block is 4 data bytes, 0x80 and three zeros. With 16 bytes, rest
  // is 0 and the last block is 0x80 and seven zeros.
  std::size_t whole = length / 8 * 8;
  if (whole > 0 && NiBO_des(0, sched.v, chain, data, nullptr, whole) != 1)
    return err_internal(func, "NiBO_des", NiBO_errno);
  std::size_t rest = length - whole;
  if (rest > 0)
    std::memcpy(last.v, data + whole, rest);
  last.v[rest] = 0x80;
  // Goes on with the chain value left by the whole blocks. No output buffer is given, as the MAC
  // is the final chain value.
  if (NiBO_des(0, sched.v, chain, last.v, nullptr, 8) != 1)
    return err_internal(func, "NiBO_des", NiBO_errno);
  std::memcpy(sig, chain, 8);
  return kOk;
}

// The 16-byte digest is one AES block or two DES blocks, so no padding is needed and the signature
// is as long as the digest.
int md5_then_cipher(const sec_key_s &key, const unsigned char *data, std::size_t length, unsigned char *sig,
                    const char *func) {
  Wiped<unsigned char[NiBO_MD5_DIGEST_BYTES]> digest;
  if (NiBO_md5(nullptr, data, length, digest.v) != 1)
    return err_internal(func, "NiBO_md5", NiBO_errno);
  const auto *k = static_cast<const unsigned char *>(key.value);
  if (key.type == SEC_C_KEYTYPE_AES256_MD5) {
    Wiped<std::uint32_t[NiBO_AES_SCHEDULE_BYTES(32, 16) / 4]> sched;
    if (NiBO_aesKey(k, 32, sched.v, 16) == nullptr)
      return err_internal(func, "NiBO_aesKey", NiBO_errno);
    unsigned char chain[16] = {0};
    if (NiBO_aes(0, sched.v, chain, digest.v, sig, 16) != 1)
      return err_internal(func, "NiBO_aes", NiBO_errno);
    return kOk;
  }
  // Room for three keys, so the one schedule serves single DES as well as both triple DES forms.
  Wiped<std::uint32_t[NiBO_DES_SCHEDULE_BYTES(3) / 4]> sched;
  if (NiBO_desKey(k, des_count(key), sched.v) == nullptr)
    return err_internal(func, "NiBO_desKey", NiBO_errno);
  unsigned char chain[8] = {0};
  if (NiBO_des(0, sched.v, chain, digest.v, sig, 16) != 1)
    return err_internal(func, "NiBO_des", NiBO_errno);
  return kOk;
}

// The block that is raised to the private exponent: 00 01 FF..FF 00, the
// DigestInfo prefix and the SHA-1 digest, k bytes in all.
int rsa_block(const unsigned char *data, std::size_t length, std::size_t k, unsigned char *block, const char *func) {
  unsigned char digest[NiBO_SHA_DIGEST_BYTES];
  if (NiBO_sha(nullptr, data, length, digest) != 1)
    return err_internal(func, "NiBO_sha", NiBO_errno);
  // The tail is 15 prefix bytes and 20 digest bytes, 35 in all. For k = 64 there are 26 bytes of
  // FF at 2 to 27, the zero at 28, the prefix at 29 and the digest at 44; for k = 128 there are 90
  // bytes of FF.
  std::size_t tail = sizeof(kSha1DigestInfo) + sizeof(digest);
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xFF, k - tail - 3);
  block[k - tail - 1] = 0x00;
  std::memcpy(block + k - tail, kSha1DigestInfo, sizeof(kSha1DigestInfo));
  std::memcpy(block + k - sizeof(digest), digest, sizeof(digest));
  return kOk;
}

// The block is built in sig and transformed there, so sig must have room for k bytes and holds no
// signature when this fails.
int rsa_sign(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
             unsigned char *sig, const char *func) {
  if (!is_private_rsa(key))
    return err_bad_key(key.type, key.length, func, "a public RSA key cannot sign");
  std::size_t k = static_cast<std::size_t>(info.signature_length);
  int rc = rsa_block(data, length, k, sig, func);
  if (rc != kOk)
    return rc;
  if (NiBO_rsa(static_cast<const unsigned char *>(key.value), sig) != static_cast<int>(k))
    return err_internal(func, "NiBO_rsa", NiBO_errno);
  return kOk;
}

// Returns a mismatch without recording it, which is left to check_signature.
int rsa_check_public(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
                     const unsigned char *sig, const char *func) {
  std::size_t k = static_cast<std::size_t>(info.signature_length);
  const auto *blob = static_cast<const unsigned char *>(key.value);
  // A block at or above the modulus is no signature; the RSA operation is
  // defined only below it.
  const unsigned char *modulus = blob + 3;
  // Both numbers are k bytes long with the high byte first, so comparing bytes compares their
  // values.
  if (std::memcmp(sig, modulus, k) >= 0)
    return kBadSignature;
  unsigned char block[kMaxSignature];
  unsigned char expected[kMaxSignature];
  // NiBO_rsa overwrites its input, and the caller's signature must stay as it is.
  std::memcpy(block, sig, k);
  if (NiBO_rsa(blob, block) != static_cast<int>(k))
    return err_internal(func, "NiBO_rsa", NiBO_errno);
  int rc = rsa_block(data, length, k, expected, func);
  if (rc != kOk)
    return rc;
  // Compares the whole block, padding and prefix included, not just the digest.
  return equal_bytes(block, expected, k) ? kOk : kBadSignature;
}

}  // namespace

int make_signature(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
                   unsigned char *sig, const char *func) {
  switch (info.code) {
    case SEC_C_KEYTYPE_DES_CBC:
      return des_cbc_mac(key, data, length, sig, func);
    case SEC_C_KEYTYPE_DES_MD5:
    case SEC_C_KEYTYPE_3DES_MD5:
    case SEC_C_KEYTYPE_AES256_MD5:
      return md5_then_cipher(key, data, length, sig, func);
    // Takes every other code as RSA, so a new symmetric type needs its own case above.
    default:
      return rsa_sign(key, info, data, length, sig, func);
  }
}

int check_signature(const sec_key_s &key, const KeyTypeInfo &info, const unsigned char *data, std::size_t length,
                    const unsigned char *sig, std::size_t siglen, const char *func) {
  int rc = kBadSignature;
  // A wrong length keeps the initial kBadSignature and no cryptographic call is made; it also
  // keeps the comparison below within both buffers.
  if (siglen == static_cast<std::size_t>(info.signature_length)) {
    if (info.asymmetric && !is_private_rsa(key)) {
      rc = rsa_check_public(key, info, data, length, sig, func);
    } else {
      unsigned char mine[kMaxSignature];
      rc = make_signature(key, info, data, length, mine, func);
      if (rc == kOk)
        rc = equal_bytes(mine, sig, siglen) ? kOk : kBadSignature;
      // These bytes are the valid signature for the data, even when the caller's did not match, so
      // they do not stay on the stack.
      wipe(mine, sizeof(mine));
    }
  }
  // Other failures were recorded where they arose and pass through unchanged.
  if (rc == kBadSignature)
    return err_bad_signature(static_cast<int>(siglen), static_cast<int>(length), key.type, key.version);
  return rc;
}

}  // namespace mss
