/*
 * Computes SHA-1 and HMAC-SHA1 over data arriving in pieces, holding back a partial 64-byte block
 * until it fills or the message ends. HmacSha1 primes its inner stream with the padded key at
 * construction and makes the outer one in finish. Neither finish starts the state again, so an
 * object yields one digest.
 */
#include "platform/kz_sec/hmac_sha1.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash/sha1.h"
#include "crypto/util/wipe.h"

namespace kzsec {

Sha1Stream::Sha1Stream() { NiBO_shaInit(state_); }

Sha1Stream::~Sha1Stream() {
  ha::crypto::wipe(state_, sizeof state_);
  ha::crypto::wipe(block_, sizeof block_);
}

void Sha1Stream::update(const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (filled_) {
    // With 60 bytes held and 100 arriving, 4 complete the block, 64 are hashed straight from the
    // input and 32 are kept.
    std::size_t take = std::min(length, sizeof block_ - filled_);
    std::memcpy(block_ + filled_, p, take);
    filled_ += take;
    p += take;
    length -= take;
    if (filled_ < sizeof block_) return;
    NiBO_sha(state_, block_, sizeof block_, nullptr);
    filled_ = 0;
  }
  std::size_t whole = length & ~std::size_t{63};
  if (whole) NiBO_sha(state_, p, whole, nullptr);
  std::memcpy(block_, p + whole, length - whole);
  filled_ = length - whole;
}

void Sha1Stream::finish(std::uint8_t digest[kHmacSha1Size]) {
  NiBO_sha(state_, block_, filled_, digest);
  filled_ = 0;
}

HmacSha1::HmacSha1(const std::uint8_t* key, std::size_t key_length) {
  std::uint8_t k[64] = {};
  // A key over 64 bytes is replaced by its 20-byte digest; the rest of k stays zero.
  if (key_length > sizeof k) {
    Sha1Stream s;
    s.update(key, key_length);
    s.finish(k);
  } else if (key_length) {
    std::memcpy(k, key, key_length);
  }
  std::uint8_t ipad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    pad_[i] = k[i] ^ 0x5c;
  }
  inner_.update(ipad, sizeof ipad);
  ha::crypto::wipe(k, sizeof k);
  ha::crypto::wipe(ipad, sizeof ipad);
}

HmacSha1::~HmacSha1() { ha::crypto::wipe(pad_, sizeof pad_); }

void HmacSha1::finish(std::uint8_t mac[kHmacSha1Size]) {
  std::uint8_t inner[kHmacSha1Size];
  inner_.finish(inner);
  Sha1Stream outer;
  outer.update(pad_, sizeof pad_);
  outer.update(inner, sizeof inner);
  outer.finish(mac);
  ha::crypto::wipe(inner, sizeof inner);
}

bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint8_t d = 0;
  // Differences are gathered without an early exit, so the time taken does not tell where the
  // first mismatch lies.
  for (std::size_t i = 0; i < n; ++i) d |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace kzsec
