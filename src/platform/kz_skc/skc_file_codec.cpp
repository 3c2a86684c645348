/*
 * Converts between a header with a run of keys and the bytes of a cache file. encode_cache lays
 * out the header, the zero-padded keys and the check value, and encrypts the keys when a
 * pre-encryption key is given. decode_cache tests the header, the size, the pre-encryption key and
 * the check value in that order before it decrypts, so each step can rely on the ones before. Both
 * get their derived keys from derive_keys, which keeps the two directions in step.
 */
#include "platform/kz_skc/skc_file_codec.h"

#include <cstring>

#include "crypto/cipher/aes.h"
#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_skc/skc_file_format.h"

namespace skc {

namespace {

// Big-endian on any host: the bytes 00 01 02 02 give 0x00010202.
std::uint32_t load32(const unsigned char *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void store32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Rounds up to whole blocks. With a block of 16, five 8-byte keys make 40 bytes and a body of 48;
// an exact multiple stays as it is.
std::size_t padded(std::size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

bool key_length_ok(std::uint32_t type, std::uint32_t length) {
  switch (type) {
    case 0x00010202u: return length == 8;
    case 0x00020203u: return length == 24;
    case 0x00030204u: return length == 32;
    default: return false;
  }
}

// SHA-1 of a label byte, a label and the key bytes.
void derive(unsigned char label, const char *text, const SecretBytes &key, std::uint8_t out[20]) {
  kzsec::Sha1Stream s;
  s.update(&label, 1);
  s.update(text, std::strlen(text));
  s.update(key.data(), key.size());
  s.finish(out);
}

// The destructor wipes both keys on every return from a function that holds them.
struct DerivedKeys {
  unsigned char encrypt[32];
  unsigned char check[20];
  ~DerivedKeys() {
    explicit_bzero(encrypt, sizeof encrypt);
    explicit_bzero(check, sizeof check);
  }
};

void derive_keys(const SecretBytes &prekey, DerivedKeys *k) {
  // One SHA-1 gives 20 bytes and AES-256 needs 32, so the key is the whole first digest and 12
  // bytes of the second. The label bytes 1, 2 and 3 keep the three digests apart.
  std::uint8_t a[20], b[20];
  derive(1, "key cache encryption", prekey, a);
  derive(2, "key cache encryption", prekey, b);
  std::memcpy(k->encrypt, a, 20);
  std::memcpy(k->encrypt + 20, b, 12);
  derive(3, "key cache check", prekey, k->check);
  explicit_bzero(a, sizeof a);
  explicit_bzero(b, sizeof b);
}

// AES-256-CBC over data in place.
void aes_cbc(bool decrypt, const unsigned char key[32], const unsigned char iv[16], unsigned char *data,
             std::size_t n) {
  alignas(16) unsigned char schedule[NiBO_AES_MAX_SCHEDULE_BYTES];
  unsigned char chain[16];
  // Chaining works on a copy, so the caller's iv stays as it is; when decoding, it lies inside the
  // image. n must be whole AES blocks, and both callers pass a padded length.
  std::memcpy(chain, iv, 16);
  NiBO_aesKey(key, 32, reinterpret_cast<std::uint32_t *>(schedule), 16);
  NiBO_aes(decrypt ? 1 : 0, reinterpret_cast<std::uint32_t *>(schedule), chain, data, data, n);
  explicit_bzero(schedule, sizeof schedule);
  explicit_bzero(chain, sizeof chain);
}

// Without derived keys this is a plain SHA-1 digest that shows damage; with them the value also
// depends on the pre-encryption key.
void check_value(const unsigned char *data, std::size_t n, const DerivedKeys *k, std::uint8_t out[20]) {
  if (k != nullptr) {
    kzsec::HmacSha1 mac(k->check, sizeof k->check);
    mac.update(data, n);
    mac.finish(out);
  } else {
    kzsec::Sha1Stream s;
    s.update(data, n);
    s.finish(out);
  }
}

}  // namespace

bool decode_header(const unsigned char *bytes, std::size_t size, CacheHeader *h, std::string *why) {
  if (size < kHeaderSize) {
    *why = "shorter than its header";
    return false;
  }
  if (load32(bytes + kOffMagic) != kMagic) {
    *why = "no key cache file";
    return false;
  }
  // *h is filled before its values are tested, so a caller must not use it when the result is
  // false.
  h->format = load32(bytes + kOffFormat);
  h->read_count = load32(bytes + kOffReadCount);
  h->key_type = load32(bytes + kOffKeyType);
  h->key_count = load32(bytes + kOffKeyCount);
  h->flags = load32(bytes + kOffFlags);
  h->key_length = load32(bytes + kOffKeyLength);
  h->prekey_type = load32(bytes + kOffPreKeyType);
  if (h->format != kFormat) {
    *why = "a format this library does not read";
    return false;
  }
  // These limits also bound the product of count and length in decode_cache, at 65536 * 32 =
  // 2,097,152.
  if (h->key_count < 1 || h->key_count > 65536 || !key_length_ok(h->key_type, h->key_length)) {
    *why = "a key type, count or length out of range";
    return false;
  }
  if ((h->flags & kFlagPreEncrypted) != 0 && h->prekey_type == 0) {
    *why = "encrypted without a pre-encryption key type";
    return false;
  }
  return true;
}

std::vector<unsigned char> encode_cache(const CacheHeader &header, const SecretBytes &keys,
                                        const SecretBytes *prekey, const unsigned char iv[16]) {
  const std::size_t body = padded(keys.size());
  // The zero fill also supplies the padding after the last key.
  std::vector<unsigned char> out(kHeaderSize + body + kCheckSize, 0);
  store32(&out[kOffMagic], kMagic);
  store32(&out[kOffFormat], kFormat);
  store32(&out[kOffReadCount], header.read_count);
  store32(&out[kOffKeyType], header.key_type);
  store32(&out[kOffKeyCount], header.key_count);
  store32(&out[kOffFlags], prekey ? kFlagPreEncrypted : 0);
  store32(&out[kOffKeyLength], header.key_length);
  store32(&out[kOffPreKeyType], prekey ? header.prekey_type : 0);
  std::memcpy(&out[kHeaderSize], keys.data(), keys.size());
  DerivedKeys k;
  if (prekey) {
    derive_keys(*prekey, &k);
    std::memcpy(&out[kOffIv], iv, kIvSize);
    aes_cbc(false, k.encrypt, iv, &out[kHeaderSize], body);
  }
  std::uint8_t check[20];
  // The check value is taken after the encryption, over header and body as stored, because
  // decode_cache tests it before decrypting.
  check_value(out.data(), kHeaderSize + body, prekey ? &k : nullptr, check);
  std::memcpy(&out[kHeaderSize + body], check, kCheckSize);
  return out;
}

bool decode_cache(const std::vector<unsigned char> &image, const SecretBytes *prekey, std::uint32_t prekey_type,
                  CacheHeader *h, SecretBytes *keys, std::string *why) {
  if (!decode_header(image.data(), image.size(), h, why))
    return false;
  const std::size_t plain = std::size_t{h->key_count} * h->key_length, body = padded(plain);
  // An exact match keeps the reads of the body and the check value below inside the image.
  if (image.size() != kHeaderSize + body + kCheckSize) {
    *why = "not of the size its header announces";
    return false;
  }
  const bool encrypted = (h->flags & kFlagPreEncrypted) != 0;
  // A plain file is refused when a pre-encryption key is given, and an encrypted one when none is.
  if (encrypted != (prekey != nullptr) || (encrypted && h->prekey_type != prekey_type)) {
    *why = "written with another pre-encryption key";
    return false;
  }
  DerivedKeys k;
  if (encrypted)
    derive_keys(*prekey, &k);
  std::uint8_t check[20];
  check_value(image.data(), kHeaderSize + body, encrypted ? &k : nullptr, check);
  if (!kzsec::equal_in_constant_time(check, &image[kHeaderSize + body], kCheckSize)) {
    *why = encrypted ? "damaged, or written with another pre-encryption key" : "damaged";
    return false;
  }
  SecretBytes data(image.begin() + static_cast<long>(kHeaderSize),
                   image.begin() + static_cast<long>(kHeaderSize + body));
  if (encrypted)
    aes_cbc(true, k.encrypt, &image[kOffIv], data.data(), body);
  // Cuts off the padding; five 8-byte keys in a 48-byte body leave 40 bytes.
  data.resize(plain);
  *keys = std::move(data);
  return true;
}

}  // namespace skc
